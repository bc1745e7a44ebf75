/*
 * Reads project records with their session counts through one shared SELECT, which the list and
 * the single lookup each finish with their own clauses while holding the connection lock.
 */
#include "database/projects.h"

#include "database/connection.h"

namespace sessalink::database {

namespace {

// The LEFT JOIN keeps projects without sessions, and COUNT(s.id) skips the NULL such a project
// gets: three sessions count as 3, none as 0, where COUNT(*) would say 1.
constexpr std::string_view kSelectProjects =
    "SELECT p.id, p.name, p.github_repo, p.cwd, p.type, p.created_at, p.updated_at, COUNT(s.id) AS session_count "
    "FROM main.projects p LEFT JOIN main.agent_sessions s ON p.id = s.project_id ";

Result<ProjectRecord> read_project(const Statement& statement) {
    ProjectRecord project;
    // The fields stand in the order of the SELECT list; change both together.
    auto read = ColumnReader(statement).read(project.id, project.name, project.github_repo, project.cwd, project.type,
                                             project.created_at, project.updated_at, project.session_count);
    if (!read) return std::unexpected(read.error());
    return project;
}

}  // namespace

Result<std::vector<ProjectRecord>> list_projects() {
    auto lock = lock_connection();
    if (!lock) return std::unexpected(lock.error());
    auto statement = lock->connection().prepare(std::string(kSelectProjects) + "GROUP BY p.id ORDER BY p.updated_at DESC");
    if (!statement) return std::unexpected(statement.error());
    std::vector<ProjectRecord> projects;
    for (;;) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return projects;
        auto project = read_project(*statement);
        // One unreadable row fails the whole list.
        if (!project) return std::unexpected(project.error());
        projects.push_back(std::move(*project));
    }
}

Result<std::optional<ProjectRecord>> get_project(std::string_view project_id) {
    auto lock = lock_connection();
    if (!lock) return std::unexpected(lock.error());
    // GROUP BY makes an unknown id yield no row; the bare aggregate would return one row of NULLs
    // with a count of 0.
    auto row = query_first_row(lock->connection(), std::string(kSelectProjects) + "WHERE p.id = ? GROUP BY p.id",
                               project_id);
    if (!row) return std::optional<ProjectRecord>();
    auto project = read_project(*row);
    return project ? std::optional(std::move(*project)) : std::nullopt;
}

}  // namespace sessalink::database
