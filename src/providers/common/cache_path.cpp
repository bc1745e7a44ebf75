/*
 * Works out where a session's canonical copy belongs under the home folder, and clears out copies
 * of it filed elsewhere. A working directory is first turned into a project name, then the by-name
 * function validates each path part, creates the folder and checks it before returning the file's
 * path. Callers get an error instead of a path whenever a part is unusable, so a returned path
 * always has its folder in place. Removal works on its own and is best effort: it reports nothing.
 */
#include "providers/common/cache_path.h"

#include <system_error>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "platform/known_folders.h"
#include "platform/path_component.h"
#include "projects/project_metadata.h"
#include "providers/common/skipped_files.h"

namespace sessalink {
namespace {

// Ids come from file contents and file names: they must stay one component below their folder.
Status check_ids(std::string_view provider, std::string_view session_id) {
    if (auto checked = platform::check_path_component(provider, "provider id"); !checked) return checked;
    return platform::check_path_component(session_id, "session id");
}

}  // namespace

Result<std::filesystem::path> canonical_cache_path_in_project(std::string_view provider, std::string_view project_name,
                                                              std::string_view session_id) {
    auto home = platform::home_folder();
    if (!home) return fail("Failed to get home directory");
    if (auto checked = check_ids(provider, session_id); !checked) return std::unexpected(checked.error());
    std::filesystem::path provider_folder = *home / ".sessalink" / "sessions" / std::string(provider);

    // An empty name keeps the file directly in the provider folder; "." or ".." would leave it.
    std::string folder_name = project_folder_name(project_name);
    // An empty folder name skips the check because no component is added for it.
    if (!folder_name.empty()) {
        if (auto checked = platform::check_path_component(folder_name, "project folder name"); !checked) {
            return std::unexpected(checked.error());
        }
    }
    std::filesystem::path session_folder = folder_name.empty() ? provider_folder : provider_folder / folder_name;
    std::filesystem::path file = session_folder / fmt::format("{}.jsonl", session_id);
    // A second guard on the joined path: an id such as "a/b" would give the parent "<session
    // folder>/a", which differs from the session folder.
    if (file.parent_path() != session_folder) {
        return fail(fmt::format("Invalid session id \"{}\": must name a file in its project folder", session_id));
    }

    std::error_code error;
    std::filesystem::create_directories(session_folder, error);
    if (error) {
        note_unwritten_copy();
        return fail(error.message());
    }
    // In a link put in place of a session folder, the copies would be written wherever it points.
    if (auto own = check_own_folders(session_folder); !own)
        return fail(fmt::format("{}: the session is not cached", own.error()));
    return file;
}

Result<std::filesystem::path> canonical_cache_path(std::string_view provider, const std::optional<std::string>& cwd,
                                                   std::string_view session_id) {
    auto home = platform::home_folder();
    if (!home) return fail("Failed to get home directory");
    if (auto checked = check_ids(provider, session_id); !checked) return std::unexpected(checked.error());
    // Without a directory or project name this fails before any folder is created.
    if (!cwd) return fail("No CWD available - session will not be cached until CWD is found");
    auto metadata = extract_project_metadata(*cwd);
    if (!metadata) return fail("Cannot determine project name from CWD - session will not be cached");
    return canonical_cache_path_in_project(provider, metadata->project_name, session_id);
}

void remove_copies_in_other_projects(std::string_view provider, const std::filesystem::path& copy) {
    namespace fs = std::filesystem;
    auto home = platform::home_folder();
    if (!home) return;
    const fs::path provider_folder = *home / ".sessalink" / "sessions" / std::string(provider);
    std::error_code error;
    const auto remove_other = [&](const fs::path& other) {
        // symlink_status looks at the name itself, so a link or folder of that name is left alone.
        if (other != copy && fs::is_regular_file(fs::symlink_status(other, error))) fs::remove(other, error);
    };
    // Copies filed under an empty project name sit directly in the provider folder, which the loop
    // below does not cover.
    remove_other(provider_folder / copy.filename());
    // remove_other may leave a code in error, for instance for a missing file, but increment
    // resets it before the loop tests it again.
    for (fs::directory_iterator entry(provider_folder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code type_error;
        // is_directory follows links, hence the second test: a linked folder is skipped so that
        // nothing is removed from wherever it points.
        if (entry->is_directory(type_error) && !entry->is_symlink(type_error))
            remove_other(entry->path() / copy.filename());
    }
}

}  // namespace sessalink
