#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/result.h"
#include "project_files/context_files.h"

namespace sessalink {

// In sort order.
enum class ClaudeFileType { command, skill, config, other };

std::string_view claude_file_type_name(ClaudeFileType type);

struct SkillMetadata {
    std::optional<std::string> name;
    std::optional<std::string> description;
    bool operator==(const SkillMetadata&) const = default;
};

// One file of a project's .claude folder.
struct ClaudeFile {
    ContextFile file;  // name, canonical path, path relative to the project, text and size
    ClaudeFileType file_type = ClaudeFileType::other;
    std::optional<SkillMetadata> metadata;  // commands and skills only
    bool operator==(const ClaudeFile&) const = default;
};

// The commands, skills, JSON configuration and other Markdown files of `cwd`/.claude, sorted by
// kind, then relative path. A missing .claude gives an empty list.
Result<std::vector<ClaudeFile>> scan_claude_files_dir(const std::string& cwd);

Result<ClaudeFile> read_claude_file(const std::filesystem::path& path, const std::string& cwd, ClaudeFileType kind);

// The name and description of a front matter between two "---" lines; null without one.
std::optional<SkillMetadata> parse_front_matter(std::string_view content);

// Records as JSON objects with their fields in declared order.
nlohmann::ordered_json claude_files_json(std::span<const ClaudeFile> files);

}  // namespace sessalink
