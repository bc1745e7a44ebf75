/*
 * Finds OpenCode's data folder and turns the JSON files below it into project, session and message
 * records. The listing and lookup functions take the storage folder that find_opencode_storage_dir
 * returns, and keep no state between calls. Text goes from read_utf8_file through a parse function
 * and json::decode_text into one of the record readers, which share read_opencode_time. An id is
 * checked as a path component before it is joined to a path here. In the project listing and the
 * part-file lookup, a file that does not read or parse is passed over and the work goes on with
 * the next.
 */
#include "providers/opencode/storage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "platform/json_read.h"
#include "platform/known_folders.h"
#include "platform/path_component.h"
#include "platform/utf8_text.h"
#include "providers/common/provider_lists.h"
#include "providers/opencode/json_fields.h"

namespace sessalink::providers::opencode {
namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

// The case numbers are positions in the name list given to the RecordReader, and so are the
// numbers given to require; a name inserted in the middle means renumbering both. `vcs` (3) is not
// required, so a project without it loads with `vcs` unset.
OpenCodeProject read_project(json::Reader& in) {
    OpenCodeProject project;
    json::RecordReader fields(in, "struct OpenCodeProject", {"id", "time", "worktree", "vcs"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: project.id = in.read_string(); break;
            case 1: project.time = read_opencode_time(in); break;
            case 2: project.worktree = in.read_string(); break;
            case 3: project.vcs = in.read_optional_string(); break;
        }
    }
    fields.require({0, 1, 2});
    return project;
}

// Only `id` (0) and `time` (3) must be present. The other four stay unset when their key is
// absent, so code using `project_id` or `directory` has to allow for none.
OpenCodeSession read_session(json::Reader& in) {
    OpenCodeSession session;
    json::RecordReader fields(in, "struct OpenCodeSession", {"id", "version", "title", "time", "projectID", "directory"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: session.id = in.read_string(); break;
            case 1: session.version = in.read_optional_string(); break;
            case 2: session.title = in.read_optional_string(); break;
            case 3: session.time = read_opencode_time(in); break;
            case 4: session.project_id = in.read_optional_string(); break;
            case 5: session.directory = in.read_optional_string(); break;
        }
    }
    fields.require({0, 3});
    return session;
}

// All four keys are required, `sessionID` among them, because the session lookups below return it
// from whichever message they parse.
OpenCodeMessage read_message(json::Reader& in) {
    OpenCodeMessage message;
    json::RecordReader fields(in, "struct OpenCodeMessage", {"id", "role", "time", "sessionID"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: message.id = in.read_string(); break;
            case 1: message.role = in.read_string(); break;
            case 2: message.time = read_opencode_time(in); break;
            case 3: message.session_id = in.read_string(); break;
        }
    }
    fields.require({0, 1, 2, 3});
    return message;
}

// Path components as the comparison of candidate folders sees them: either separator, no empty
// or "." steps, so "a/b/", "a\\b" and "a//b" are one folder.
std::vector<std::string> comparable_components(const fs::path& path) {
    std::vector<std::string> parts;
    const std::string& text = path.native();
    std::size_t start = 0;
    // For "a//b" the steps are "a" (0 to 1), an empty part at 2 that is dropped, and "b" (3 to 4);
    // then start becomes 5, past the size of 4, and the loop ends. The last part always sets end
    // to the size, so start passes it, for an empty text too. ".." is kept as an ordinary
    // component and not resolved.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

void add_candidate(std::vector<fs::path>& candidates, fs::path candidate) {
    const auto key = comparable_components(candidate);
    const bool absolute = candidate.is_absolute();
    for (const fs::path& existing : candidates) {
        // The components lose a leading separator, so "/a" and "a" both give just "a"; comparing
        // is_absolute as well keeps them apart. On a match the earlier candidate stays, with its
        // spelling and its place in the order.
        if (existing.is_absolute() == absolute && comparable_components(existing) == key) return;
    }
    candidates.push_back(std::move(candidate));
}

// The home folder without trailing separators, so that its last component is its own name.
fs::path without_trailing_separators(std::string text) {
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    // "/x/.opencode/" arrives here as "/x/.opencode", whose filename() is ".opencode" and not
    // empty. A lone "/" is kept, since the loop stops at one character.
    return fs::path(std::move(text));
}

// The id names folders and files later on; one that would step outside is unusable.
std::optional<std::string> usable_session_id(std::string session_id) {
    if (!platform::check_path_component(session_id, "session id")) return std::nullopt;
    return session_id;
}

}  // namespace

// There is no require call: each of the four times may be absent, and an empty object gives a time
// with nothing set.
OpenCodeTime read_opencode_time(json::Reader& in) {
    OpenCodeTime time;
    json::RecordReader fields(in, "struct OpenCodeTime", {"created", "initialized", "updated", "completed"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: time.created = optional_of(in, read_i64); break;
            case 1: time.initialized = optional_of(in, read_i64); break;
            case 2: time.updated = optional_of(in, read_i64); break;
            case 3: time.completed = optional_of(in, read_i64); break;
        }
    }
    return time;
}

Result<OpenCodeProject> parse_opencode_project_json(std::string_view text) {
    return json::decode_text(text, read_project);
}
Result<OpenCodeSession> parse_opencode_session_json(std::string_view text) {
    return json::decode_text(text, read_session);
}
Result<OpenCodeMessage> parse_opencode_message_json(std::string_view text) {
    return json::decode_text(text, read_message);
}

bool path_exists(const fs::path& path) {
    struct stat info {};
    // stat follows symbolic links, so a link whose target is gone counts as missing, and so does a
    // path below a folder that may not be searched.
    return ::stat(path.c_str(), &info) == 0;
}

Result<std::vector<fs::path>> list_json_files(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error) return fail(error.message());
    std::vector<fs::path> files;
    // Only a failure to open the folder is returned as an error. When stepping fails, the loop
    // ends and the files gathered so far are the result.
    for (fs::directory_iterator end; listing != end; listing.increment(error)) {
        if (error) break;
        // This reference belongs to the iterator's current entry, so the path is copied into the
        // list before the next step.
        const fs::path& path = listing->path();
        if (path.extension() == ".json") files.push_back(path);
    }
    return files;
}

// Candidates are added in order of preference, because the first one with a storage folder wins.
// With "~/.opencode" and a user home of "/home/u" the list begins "/home/u/.opencode",
// "/home/u/.local/share/opencode"; the user home then yields the second path again, and
// add_candidate drops it.
std::optional<fs::path> find_opencode_storage_dir(std::string_view home_directory) {
    const fs::path home = without_trailing_separators(expand_tilde(home_directory));
    std::vector<fs::path> candidates;
    add_candidate(candidates, home);
    if (home.has_parent_path() && home.filename() == ".opencode") {
        add_candidate(candidates, home.parent_path() / ".local/share/opencode");
    }
    if (auto user_home = platform::home_folder()) add_candidate(candidates, *user_home / ".local/share/opencode");
    if (auto roaming = platform::roaming_app_data_folder()) add_candidate(candidates, *roaming / "opencode");
    return join_storage_dirs(candidates);
}

// Reading and parsing fail with different prefixes, which list_opencode_projects prints after the
// file's path, so the line on standard error tells which step failed.
Result<OpenCodeProject> load_opencode_project(const fs::path& file) {
    auto text = platform::read_utf8_file(file);
    if (!text) return fail(fmt::format("Failed to read project file: {}", text.error()));
    auto project = parse_opencode_project_json(*text);
    if (!project) return fail(fmt::format("Failed to parse project JSON: {}", project.error()));
    return project;
}

Result<std::vector<OpenCodeProject>> list_opencode_projects(const fs::path& storage) {
    const fs::path folder = storage / "project";
    // Tested before listing, because list_json_files would report an absent folder as an error,
    // while here it means that there are no projects yet.
    if (!path_exists(folder)) return std::vector<OpenCodeProject>{};
    auto files = list_json_files(folder);
    if (!files) return fail(fmt::format("Failed to read project directory: {}", files.error()));
    std::vector<OpenCodeProject> projects;
    for (const fs::path& file : *files) {
        auto project = load_opencode_project(file);
        if (!project) {
            std::fprintf(stderr, "Failed to load project from %s: %s\n", file.c_str(), project.error().c_str());
            continue;
        }
        projects.push_back(std::move(*project));
    }
    return projects;
}

Result<std::vector<std::string>> list_opencode_sessions(const fs::path& storage, std::string_view project_id) {
    // The check has to come before the join: joining an absolute path with `/` replaces everything
    // on the left, and ".." would lead out of the session folder.
    if (auto checked = platform::check_path_component(project_id, "project id"); !checked) {
        return std::unexpected(checked.error());
    }
    const fs::path folder = storage / "session" / std::string(project_id);
    if (!path_exists(folder)) return std::vector<std::string>{};
    auto files = list_json_files(folder);
    if (!files) return std::unexpected(std::move(files.error()));
    std::vector<std::string> ids;
    for (const fs::path& file : *files) {
        // The id is the name less its last extension, so "a.b.json" gives "a.b". A name that is
        // not valid UTF-8 is left out without a report.
        std::string stem = file.stem().string();
        if (platform::is_valid_utf8(stem)) ids.push_back(std::move(stem));
    }
    return ids;
}

// A part's path names its message but not its session, so each session folder under `message` is
// probed for "<message id>.json". That costs one stat per session folder until a file is found
// that parses.
std::optional<std::string> session_id_for_part_file(const fs::path& storage, const fs::path& part_file) {
    if (!part_file.has_parent_path()) return std::nullopt;
    const std::string message_id = part_file.parent_path().filename().string();
    if (message_id.empty() || !platform::is_valid_utf8(message_id)) return std::nullopt;
    if (!platform::check_path_component(message_id, "message id")) return std::nullopt;

    std::error_code error;
    fs::directory_iterator listing(storage / "message", error);
    if (error) return std::nullopt;
    for (fs::directory_iterator end; listing != end; listing.increment(error)) {
        if (error) break;
        std::error_code type_error;
        // An entry whose type cannot be read counts as no folder and is passed over without ending
        // the search.
        if (!listing->is_directory(type_error)) continue;
        const fs::path candidate = listing->path() / (message_id + ".json");
        if (!path_exists(candidate)) continue;
        auto text = platform::read_utf8_file(candidate);
        if (!text) continue;
        auto message = parse_opencode_message_json(*text);
        if (!message) continue;
        // The first message that parses settles the answer, and the id comes from its `sessionID`,
        // not from the name of the folder it lies in. If that id is unusable the result is none;
        // later folders are not tried.
        return usable_session_id(std::move(message->session_id));
    }
    return std::nullopt;
}

std::optional<std::string> session_id_of_message_file(const fs::path& message_file) {
    auto text = platform::read_utf8_file(message_file);
    if (!text) return std::nullopt;
    auto message = parse_opencode_message_json(*text);
    if (!message) return std::nullopt;
    return usable_session_id(std::move(message->session_id));
}

std::optional<std::string> opencode_worktree_name(std::string_view worktree) {
    auto name = platform::last_path_component(worktree);
    if (!name || !platform::is_valid_utf8(*name)) return std::nullopt;
    return std::string(*name);
}

std::set<std::string> collect_opencode_project_name_set(const std::vector<OpenCodeProject>& projects) {
    std::set<std::string> names;
    for (const OpenCodeProject& project : projects) {
        // Worktrees "/a/app" and "/b/app" both give "app" and share one entry, so the set can be
        // smaller than the list of projects.
        if (auto name = opencode_worktree_name(project.worktree)) names.insert(std::move(*name));
    }
    return names;
}

}  // namespace sessalink::providers::opencode
