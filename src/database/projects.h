#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace sessalink::database {

// One project with the number of sessions linked to it.
struct ProjectRecord {
    std::string id;
    std::string name;
    std::optional<std::string> github_repo;
    std::string cwd;
    std::string type;
    int64_t created_at = 0;
    int64_t updated_at = 0;
    int64_t session_count = 0;
    bool operator==(const ProjectRecord&) const = default;
};

// Every project, the most recently updated first.
Result<std::vector<ProjectRecord>> list_projects();

// The project of that id, or none (also when the query fails); fails only without a connection.
Result<std::optional<ProjectRecord>> get_project(std::string_view project_id);

}  // namespace sessalink::database
