#include "database/git_state.h"

#include <git2.h>

#include <memory>

#include "database/utf8.h"

namespace sessalink::database {

namespace {

struct RepositoryCloser {
    void operator()(git_repository* repository) const { git_repository_free(repository); }
};
struct ReferenceCloser {
    void operator()(git_reference* reference) const { git_reference_free(reference); }
};
using Repository = std::unique_ptr<git_repository, RepositoryCloser>;
using Reference = std::unique_ptr<git_reference, ReferenceCloser>;

void ensure_libgit2() {
    static const int initialised = git_libgit2_init();
    (void)initialised;
}

Reference open_head(const std::string& cwd, Repository& repository) {
    git_repository* raw_repository = nullptr;
    if (git_repository_open(&raw_repository, cwd.c_str()) != 0) return nullptr;
    repository.reset(raw_repository);
    git_reference* raw_head = nullptr;
    if (git_repository_head(&raw_head, raw_repository) != 0) return nullptr;
    return Reference(raw_head);
}

std::optional<std::string> head_branch(const std::string& cwd) {
    Repository repository;
    auto head = open_head(cwd, repository);
    if (!head) return std::nullopt;
    const char* name = git_reference_shorthand(head.get());
    if (!name) return std::nullopt;
    std::string branch = name;
    if (to_valid_utf8(branch) != branch) return std::nullopt;
    return branch;
}

std::optional<std::string> head_commit(const std::string& cwd) {
    Repository repository;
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
    ensure_libgit2();
    auto commit = head_commit(cwd);
    return {head_branch(cwd), commit, commit};
}

}  // namespace sessalink::database
