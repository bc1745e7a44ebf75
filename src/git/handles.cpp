/*
 * Opens libgit2 repositories as owning handles, each only after check_repository_config has
 * accepted the path.
 */
#include "git/handles.h"

#include "git/config_files.h"

namespace sessalink::git {

// The function-local static makes concurrent first callers wait for a single initialisation.
void ensure_initialised() {
    // Never shut down: handles may outlive any scope that could own the library.
    static const int initialised = git_libgit2_init();
    (void)initialised;
}

std::string last_error() {
    const git_error* error = git_error_last();
    return error && error->message ? error->message : "unknown libgit2 error";
}

Result<Repository> open_repository(const std::string& path) {
    if (auto checked = check_repository_config(path); !checked) return std::unexpected(std::move(checked.error()));
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
        // Read straight after the failed call, as a later libgit2 call on this thread may replace
        // the message.
        return fail(last_error());
    }
    return Repository(raw);
}

Repository discover_repository(const std::string& path) {
    if (!check_repository_config(path)) return nullptr;
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, path.c_str(), 0, nullptr) != 0) return nullptr;
    return Repository(raw);
}

}  // namespace sessalink::git
