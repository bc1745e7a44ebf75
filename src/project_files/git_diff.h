#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/result.h"

namespace sessalink {

struct DiffStats {
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;
    bool operator==(const DiffStats&) const = default;
};

// One changed file of a session's git diff.
struct FileDiff {
    std::string old_path;  // empty for an untracked file
    std::string new_path;
    std::string change_type;  // "added", "deleted", "modified" or "renamed"
    std::optional<std::string> language;
    std::vector<std::string> hunks;  // exactly one: the file's whole unified diff text
    DiffStats stats;
    bool is_binary = false;
    std::optional<std::string> old_content;
    std::optional<std::string> new_content;
    bool operator==(const FileDiff&) const = default;
};

// The changes of the repository whose top is `cwd` from the first to the latest commit and, for a
// live session (or when both commit texts are the same), the uncommitted work with the index.
// Untracked files come first. Errors are the texts the user interface shows.
Result<std::vector<FileDiff>> get_session_diff(const std::string& cwd, const std::string& first_commit,
                                               const std::string& latest_commit, bool is_active);

// The language named by the extension of the path's file name, compared case-sensitively.
std::optional<std::string> detect_language(std::string_view path);

// Records as JSON objects with their fields in declared order.
nlohmann::ordered_json file_diffs_json(std::span<const FileDiff> diffs);

}  // namespace sessalink
