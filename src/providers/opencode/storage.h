#pragma once

// OpenCode's storage tree: `storage/project/<id>.json`, `storage/session/<project id>/<id>.json`,
// `storage/message/<session id>/<id>.json` and `storage/part/<message id>/<id>.json`, one JSON
// object per file. Everything here only reads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_strict.h"
#include "platform/result.h"

namespace sessalink::providers::opencode {

// Milliseconds since the Unix epoch.
struct OpenCodeTime {
    std::optional<std::int64_t> created;
    std::optional<std::int64_t> initialized;
    std::optional<std::int64_t> updated;
    std::optional<std::int64_t> completed;

    bool operator==(const OpenCodeTime&) const = default;
};

struct OpenCodeProject {
    std::string id;
    OpenCodeTime time;
    std::string worktree;
    std::optional<std::string> vcs;

    bool operator==(const OpenCodeProject&) const = default;
};

struct OpenCodeSession {
    std::string id;
    std::optional<std::string> version;
    std::optional<std::string> title;
    OpenCodeTime time;
    std::optional<std::string> project_id;
    std::optional<std::string> directory;
};

struct OpenCodeMessage {
    std::string id;
    std::string role;
    OpenCodeTime time;
    std::string session_id;
};

// The whole text of one file; anything but white space after the object fails.
Result<OpenCodeProject> parse_opencode_project_json(std::string_view text);
Result<OpenCodeSession> parse_opencode_session_json(std::string_view text);
Result<OpenCodeMessage> parse_opencode_message_json(std::string_view text);
// The `time` object of any of the three records.
OpenCodeTime read_opencode_time(platform::json::Reader& in);

// The storage folder of the first candidate data folder that has one: the configured home
// ("~" expanded), "<parent>/.local/share/opencode" when the home is a ".opencode" folder,
// "~/.local/share/opencode", then "<roaming app data>/opencode".
std::optional<std::filesystem::path> find_opencode_storage_dir(std::string_view home_directory);

// The project files in listing order; a file that does not load is reported on standard error
// and left out. No `project` folder lists nothing.
Result<std::vector<OpenCodeProject>> list_opencode_projects(const std::filesystem::path& storage);
Result<OpenCodeProject> load_opencode_project(const std::filesystem::path& file);

// The session ids (file stems) of one project's session folder, without opening the files; the
// error is the system's reason when the folder cannot be listed.
Result<std::vector<std::string>> list_opencode_sessions(const std::filesystem::path& storage,
                                                        std::string_view project_id);

// The `sessionID` of the message that holds a part file (the part's folder names the message),
// looked up in every session's message folder; none when no usable message file is found.
std::optional<std::string> session_id_for_part_file(const std::filesystem::path& storage,
                                                    const std::filesystem::path& part_file);

// The `sessionID` of one message file; none when it cannot be read or names an unusable id.
std::optional<std::string> session_id_of_message_file(const std::filesystem::path& message_file);

// The last component of the worktree; none for a root, a path ending in "..", or a name that is
// not valid UTF-8.
std::optional<std::string> opencode_worktree_name(std::string_view worktree);

// The projects' names; projects without one add nothing.
std::set<std::string> collect_opencode_project_name_set(const std::vector<OpenCodeProject>& projects);

// A folder's "*.json" entries (exact lower-case extension) in listing order; unreadable entries
// are skipped. Fails with the system's reason when the folder cannot be listed.
Result<std::vector<std::filesystem::path>> list_json_files(const std::filesystem::path& folder);

// Whether the folder's metadata can be read (it exists).
bool path_exists(const std::filesystem::path& path);

}  // namespace sessalink::providers::opencode
