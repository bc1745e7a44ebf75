/*
 * Handles the page's commands on stored sessions: transcripts, projects, ratings, direct SQL and
 * clearing. Transcript requests go through read_data_file, which confines paths to the data folder
 * and checks the text, and the single and the batch command share read_session_file so that their
 * errors read alike. The other handlers call the database layer and shape its records into JSON.
 * An absent project or rating is answered with null, whereas a failed query is an error. Both
 * clearing commands report their counts through announce.
 */
#include "commands/session_commands.h"

#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "commands/commands_log.h"
#include "database/clear_sessions.h"
#include "database/projects.h"
#include "database/ratings.h"
#include "database/raw_sql.h"
#include "logs/logging.h"
#include "platform/json_read.h"
#include "platform/regular_file.h"

namespace sessalink::commands {
namespace {

namespace fs = std::filesystem;
using json = CommandValue;

json project_summary(const database::ProjectRecord& project) {
    return {
        {"createdAt", project.created_at},
        {"cwd", project.cwd},
        {"githubRepo", project.github_repo ? json(*project.github_repo) : json(nullptr)},
        {"id", project.id},
        {"name", project.name},
        {"sessionCount", project.session_count},
        {"type", project.type},
        {"updatedAt", project.updated_at},
    };
}

// Reports the cleared counts the way both clearing commands do.
std::string announce(std::string message, std::string_view log_source) {
    (void)write_provider_log(log_source, "INFO", message);
    fmt::print("{}\n", message);
    // Standard output is usually buffered in full when it goes to a pipe or a file, so without the
    // flush the line could appear much later.
    std::fflush(stdout);
    return message;
}

}  // namespace

Result<std::string> read_data_file(const fs::path& path) {
    // The path comes from the page, so it is tested before anything is opened; a path outside the
    // data folder ends here.
    if (!lies_in_data_dir(path)) return fail(fmt::format("{} is not inside the data folder", path.string()));
    auto file = open_data_file(path);
    if (!file) return std::unexpected(file.error());
    // A transcript may be far longer than its longest line: the copy is read whole, whatever its size.
    auto text = platform::read_open_file(*file, std::numeric_limits<std::size_t>::max());
    if (!text) return text;
    // The text is sent on as a JSON string, which has to be valid UTF-8; nlohmann's dump throws by
    // default on other bytes, so the error is returned here instead.
    if (auto utf8 = platform::json::check_utf8(*text); !utf8) return std::unexpected(utf8.error());
    return text;
}

Result<json> execute_sql(const CommandCall& call) {
    // The conversion throws if params is not an array; run_call in the router catches that and
    // answers with an error.
    const auto params = call.args.value("params").get<std::vector<nlohmann::json>>();
    // Filled in place by run_sql_into, and returned only if the statement succeeded; otherwise the
    // rows gathered so far are discarded.
    json rows;
    if (auto ran = database::run_sql_into(call.args.text("sql"), params, rows); !ran)
        return std::unexpected(ran.error());
    return rows;
}

namespace {

// A session's transcript under the data folder, or why it cannot be read.
Result<std::string> read_session_file(const std::string& file_path, std::string_view session_id) {
    auto text = read_data_file(file_path);
    if (!text) return fail(fmt::format("Failed to read session file for {}: {}", session_id, text.error()));
    return text;
}

}  // namespace

Result<json> get_session_content(const CommandCall& call) {
    const std::string provider = call.args.text("provider");
    const std::string file_path = call.args.text("filePath");
    auto text = read_session_file(file_path, call.args.text("sessionId"));
    if (!text) return std::unexpected(std::move(text.error()));
    // Taken before the text is moved into the reply, and counted in bytes, not characters.
    const std::string length = std::to_string(text->size());
    commands_log.debug("Loaded session content",
                       {{"provider", provider}, {"path", file_path}, {"content_length", length, false}});
    return json(std::move(*text));
}

// The same text or failure as get_session_content gives for each session, in order, in one reply:
// a call costs the page a few milliseconds however small the transcript, and most are small.
Result<json> get_session_contents(const CommandCall& call) {
    const auto file_paths = call.args.text_list("filePaths");
    const auto session_ids = call.args.text_list("sessionIds");
    // Paths and ids are paired by position, so lists of different length are refused as a whole
    // before a file is read; 3 paths with 2 ids give an error and no contents.
    if (file_paths.size() != session_ids.size())
        return fail(fmt::format("get_session_contents: {} file paths for {} session ids", file_paths.size(),
                                session_ids.size()));
    json contents = json::array();
    for (std::size_t at = 0; at < file_paths.size(); ++at) {
        auto text = read_session_file(file_paths[at], session_ids[at]);
        // A file that fails takes its place in the array as an error object, so the reply has one
        // element per request and the page can match them by position.
        if (text) contents.push_back({{"content", std::move(*text)}});
        else contents.push_back({{"error", std::move(text.error())}});
    }
    return contents;
}

Result<json> get_all_projects(const CommandCall&) {
    auto projects = database::list_projects();
    // The database's reason is kept behind a prefix that names the step that failed.
    if (!projects) return fail("Failed to get projects: " + projects.error());
    json reply = json::array();
    for (const auto& project : *projects) reply.push_back(project_summary(project));
    return reply;
}

Result<json> get_project_by_id(const CommandCall& call) {
    auto project = database::get_project(call.args.text("projectId"));
    if (!project) return fail("Failed to get project: " + project.error());
    // Two levels are tested: the outer result says whether the query ran, the inner one whether a
    // project was found. An unknown id is thus null and not an error.
    if (!*project) return json(nullptr);
    return project_summary(**project);
}

Result<json> quick_rate_session(const CommandCall& call) {
    auto saved = database::save_quick_rating(call.args.text("sessionId"), call.args.text("rating"));
    if (!saved) return fail("Failed to save rating: " + saved.error());
    return json(nullptr);
}

Result<json> get_session_rating(const CommandCall& call) {
    auto rating = database::query_session_rating(call.args.text("sessionId"));
    if (!rating) return fail("Failed to get rating: " + rating.error());
    // As with projects, a session without a rating gives null, and an error is kept for a query
    // that failed.
    return *rating ? json(**rating) : json(nullptr);
}

Result<json> clear_all_sessions(const CommandCall&) {
    auto cleared = database::clear_all_sessions();
    // Returns before announce, so a clearing that failed is neither logged nor printed as done.
    if (!cleared) return std::unexpected(cleared.error());
    return json(announce(
        fmt::format("Cleared {} session metrics and {} sessions from database", cleared->metrics, cleared->sessions),
        "system"));
}

Result<json> clear_provider_sessions(const CommandCall& call) {
    const std::string provider_id = call.args.text("providerId");
    auto cleared = database::clear_provider_sessions(provider_id);
    if (!cleared) return std::unexpected(cleared.error());
    // The provider id is also the log source, so the line goes to that provider's log, while
    // clearing everything is logged under "system".
    return json(announce(fmt::format("Cleared {} session metrics and {} sessions for provider '{}'", cleared->metrics,
                                     cleared->sessions, provider_id),
                         provider_id));
}

}  // namespace sessalink::commands
