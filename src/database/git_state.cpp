/*
 * Reads the branch name and commit of a folder's HEAD through libgit2. The two are looked up
 * separately, each lookup opening the repository anew.
 */
#include "database/git_state.h"

#include "git/handles.h"
#include "platform/interrupt_after.h"
#include "platform/utf8_text.h"

namespace sessalink::database {

namespace {

// The repository goes to the caller because the reference needs it open; callers declare it first
// so that it is destroyed last. A HEAD with no commit yet gives null.
git::Reference open_head(const std::string& cwd, git::Repository& repository) {
    auto opened = git::open_repository(cwd);
    if (!opened) return nullptr;
    repository = std::move(*opened);
    git_reference* raw_head = nullptr;
    if (git_repository_head(&raw_head, repository.get()) != 0) return nullptr;
    return git::Reference(raw_head);
}

// With a detached HEAD the name is "HEAD".
std::optional<std::string> head_branch(const std::string& cwd) {
    git::Repository repository;
    auto head = open_head(cwd, repository);
    if (!head) return std::nullopt;
    const char* name = git_reference_shorthand(head.get());
    if (!name) return std::nullopt;
    std::string branch = name;
    // A name that is not valid UTF-8 is left out rather than altered.
    if (platform::to_valid_utf8(branch) != branch) return std::nullopt;
    return branch;
}

std::optional<std::string> head_commit(const std::string& cwd) {
    git::Repository repository;
    auto head = open_head(cwd, repository);
    if (!head) return std::nullopt;
    const git_oid* target = git_reference_target(head.get());
    if (!target) return std::nullopt;
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, target);
    return std::string(text);
}

}  // namespace

SessionGitState read_git_state(const std::string& cwd) {
    const platform::InterruptAfter limit(git::kLongestFileWait);
    auto commit = head_commit(cwd);
    return {head_branch(cwd), commit, commit};
}

}  // namespace sessalink::database
