#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/result.h"

namespace sessalink {

// One instruction file found under a working folder.
struct ContextFile {
    std::string file_name;      // as spelled on disk
    std::string file_path;      // canonical absolute path
    std::string relative_path;  // relative to the scanned folder
    std::string content;
    std::uint64_t size = 0;
    bool operator==(const ContextFile&) const = default;
};

// Every file named CLAUDE.md, AGENTS.md or GEMINI.md (any letter case) under `cwd` that the ignore
// files do not exclude, sorted by relative path. Only a missing or non-folder `cwd` fails; a file
// that cannot be read is left out with one line on standard error.
Result<std::vector<ContextFile>> scan_context_files_dir(const std::string& cwd);

// Reads a file below `cwd` into a record: its text, size, path relative to `cwd` (which `path`
// must begin with), name and canonical path, stopping at the first failure.
Result<ContextFile> read_project_file(const std::filesystem::path& path, const std::string& cwd);

// Records as JSON objects with their fields in declared order.
nlohmann::ordered_json context_files_json(std::span<const ContextFile> files);
void add_project_file_fields(nlohmann::ordered_json& object, const ContextFile& file);

}  // namespace sessalink
