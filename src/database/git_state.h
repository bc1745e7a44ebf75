#pragma once

#include <optional>
#include <string>

namespace sessalink::database {

struct SessionGitState {
    std::optional<std::string> git_branch;
    std::optional<std::string> first_commit_hash;
    std::optional<std::string> latest_commit_hash;
    bool operator==(const SessionGitState&) const = default;
};

// HEAD's short name and commit of the repository whose top is exactly `cwd` (parents are not
// searched); what cannot be read stays absent. Both commit fields hold HEAD's commit.
SessionGitState read_git_state(const std::string& cwd);

}  // namespace sessalink::database
