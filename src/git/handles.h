#pragma once

#include <git2.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/result.h"

namespace sessalink::git {

// Owning handles for the libgit2 objects the core reads; each frees its object on every path.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* object) const { Free(object); }
};
template <typename T, void (*Free)(T*)>
using Handle = std::unique_ptr<T, Freer<T, Free>>;

using Repository = Handle<git_repository, git_repository_free>;
using Reference = Handle<git_reference, git_reference_free>;
using Object = Handle<git_object, git_object_free>;
using Commit = Handle<git_commit, git_commit_free>;
using Tree = Handle<git_tree, git_tree_free>;
using TreeEntry = Handle<git_tree_entry, git_tree_entry_free>;
using Blob = Handle<git_blob, git_blob_free>;
using Diff = Handle<git_diff, git_diff_free>;
using Config = Handle<git_config, git_config_free>;

// libgit2 opens the repository's files itself and would wait for good on a FIFO among them (an
// index, a reference, an ignore file): a thread that uses it keeps a platform::InterruptAfter of
// this long, so that such an open fails instead.
inline constexpr std::chrono::milliseconds kLongestFileWait{2000};

// Initialises libgit2 once per process; every operation of this namespace calls it.
void ensure_initialised();

// The library's message for the failure just reported on this thread.
std::string last_error();

// The repository whose working directory (or git directory) is exactly `path`; parents are not
// searched. The error is the library's message, or the configuration file that is not a regular one.
Result<Repository> open_repository(const std::string& path);

// The repository that holds `path`, searching its parents as git does; null when there is none or
// a configuration file is not a regular one.
Repository discover_repository(const std::string& path);

}  // namespace sessalink::git
