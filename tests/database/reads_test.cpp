/*
 * Runs the reading calls for ratings, projects, session details and metrics against rows seeded by
 * raw SQL, along with the quick rating write that the rating reads depend on. A lookup that finds
 * no row is a success holding an empty optional, so tests unwrap the result first and then look at
 * the optional. A stored value of the wrong type makes project and session reads fail, while a
 * metrics row with one counts as absent. The fixture supplies the database and records the
 * announced events; the last test does without it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/projects.h"
#include "database/ratings.h"
#include "database/session_reads.h"
#include "database_fixture.h"
#include "logs/log_entry.h"
#include "logs/logging.h"

namespace sessalink::database {
namespace {

using nlohmann::json;
using testing::error_text;

class ReadsTest : public testing::DatabaseTest {
protected:
    // The row id is "row-" plus the session id, so a query that confuses the two finds nothing.
    // The row starts as synced, which lets a test see a later write reset the flag to 0.
    void add_session(const std::string& session_id, const json& project_id = nullptr) {
        sql("INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, file_size, "
            "project_id, synced_to_server, created_at, uploaded_at) VALUES (?, 'codex', 'p', ?, 'f', '/f', 3, ?, 1, 1, 1)",
            {"row-" + session_id, session_id, project_id});
    }
    // Only updated_at differs in time between projects; created_at stays 1, so the order of a list
    // can't come from it.
    void add_project(const std::string& id, int64_t updated_at, const json& repo = nullptr) {
        sql("INSERT INTO projects (id, name, github_repo, cwd, type, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, 'generic', 1, ?)",
            {id, "name-" + id, repo, "/work/" + id, updated_at});
    }
};

TEST_F(ReadsTest, QuickRatingKeepsOneAssessmentAndMarksTheSession) {
    add_session("s1");
    ASSERT_TRUE(save_quick_rating("s1", "thumbs_up"));
    // The second rating has to replace the first in the same row; a plain insert would leave two
    // assessments.
    ASSERT_TRUE(save_quick_rating("s1", "meh"));
    auto assessments = sql("SELECT provider, responses, rating FROM session_assessments");
    EXPECT_EQ(assessments, (std::vector<json>{{{"provider", "codex"}, {"responses", "{}"}, {"rating", "meh"}}}));
    auto session = sql("SELECT assessment_status, synced_to_server FROM agent_sessions").at(0);
    EXPECT_EQ(session, (json{{"assessment_status", "rating_only"}, {"synced_to_server", 0}}));
    EXPECT_EQ(handle_->names(), (std::vector<std::string>{"session-updated", "session-updated"}));
    EXPECT_EQ(query_session_rating("s1").value(), "meh");
    // The log shows which way each save went: the first found no assessment, the second found the
    // row written by the first.
    std::vector<std::string> lookups;
    const auto entries = read_provider_logs("database");
    for (const LogEntry& entry : entries.value())
        if (entry.message.starts_with("Existing assessment: ")) lookups.push_back(entry.level + " " + entry.message);
    const std::string id = sql("SELECT id FROM session_assessments").at(0)["id"];
    EXPECT_THAT(lookups, ::testing::UnorderedElementsAre("DEBUG Existing assessment: None",
                                                         "DEBUG Existing assessment: Some(\"" + id + "\")"));

    // Rating an unknown session is an error and stores nothing, so the count stays at 1, while
    // reading its rating is a success without a value.
    EXPECT_EQ(error_text(save_quick_rating("unknown", "meh")), "Query returned no rows");
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM session_assessments").at(0)["n"], 1);
    EXPECT_EQ(query_session_rating("unknown").value(), std::nullopt);
}

TEST_F(ReadsTest, ProjectsComeNewestFirstWithTheirSessionCounts) {
    EXPECT_TRUE(list_projects().value().empty());
    add_project("old", 1, "https://example.com/r");
    add_project("new", 3);
    add_project("empty", 2);
    add_session("a", "old");
    add_session("b", "old");
    add_session("c", "new");
    // Belongs to no project, so it must not raise any count.
    add_session("d");
    auto projects = list_projects();
    ASSERT_TRUE(projects);
    std::vector<std::pair<std::string, int64_t>> counts;
    for (const auto& p : *projects) counts.emplace_back(p.id, p.session_count);
    // Sorted by updated_at 3, 2, 1. A project without sessions stays in the list with 0.
    EXPECT_EQ(counts, (std::vector<std::pair<std::string, int64_t>>{{"new", 1}, {"empty", 0}, {"old", 2}}));

    auto old = get_project("old").value();
    ASSERT_TRUE(old);
    EXPECT_EQ(*old, (ProjectRecord{"old", "name-old", "https://example.com/r", "/work/old", "generic", 1, 1, 2}));
    EXPECT_EQ(get_project("new").value()->github_repo, std::nullopt);
    EXPECT_EQ(get_project("missing").value(), std::nullopt);

    // Written natively: the page cannot leave such a row.
    ASSERT_TRUE(execute_locked("UPDATE projects SET created_at = 'soon' WHERE id = 'empty'"));
    // One row with text in place of a time fails the whole list; it isn't skipped.
    EXPECT_FALSE(list_projects());
}

TEST_F(ReadsTest, DetailsAreReadStrictlyAndAnUnreadableMetricsRowIsNone) {
    add_session("s1");
    // A NULL metrics status is read as "pending", unlike the NULL processing status further down,
    // which makes the read fail.
    sql("UPDATE agent_sessions SET core_metrics_status = NULL, ai_model_quality_score = 80 WHERE session_id = 's1'");
    auto details = get_session_details("s1").value();
    ASSERT_TRUE(details);
    EXPECT_EQ(details->core_metrics_status, "pending");
    EXPECT_EQ(details->ai_model_quality_score, 80);
    EXPECT_EQ(details->file_size, 3);
    EXPECT_EQ(get_session_details("missing").value(), std::nullopt);
    ASSERT_TRUE(execute_locked("UPDATE agent_sessions SET processing_status = NULL WHERE session_id = 's1'"));
    EXPECT_FALSE(get_session_details("s1"));

    EXPECT_EQ(get_latest_metrics("s1").value(), std::nullopt);
    sql("INSERT INTO session_metrics (id, session_id, provider, timestamp, created_at, response_latency_ms, "
        "error_count, quality_improvement_tips, context_length) VALUES ('m', 's1', 'codex', 1, 1, 12, 4, 'q', 7)");
    auto metrics = get_latest_metrics("s1").value();
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->response_latency_ms, 12.0);
    EXPECT_EQ(metrics->error_count, 4);
    EXPECT_EQ(metrics->context_length, 7);

    // The second change also sets error_count to NULL, so the 1.5 left by the first can't be what
    // makes the row unreadable.
    const char* unreadable[] = {"UPDATE session_metrics SET error_count = 1.5",
                                "UPDATE session_metrics SET error_count = NULL, response_latency_ms = 'fast'"};
    for (const char* change : unreadable) {
        sql(change);
        EXPECT_EQ(get_latest_metrics("s1").value(), std::nullopt) << change;
    }
}

TEST(ReadsWithoutConnection, OnlyTheMissingConnectionIsAnError) {
    // Drops a connection that an earlier test in the same process may have left open.
    close_database();
    EXPECT_EQ(error_text(get_session_details("s")), "Query is not read-only");
    EXPECT_EQ(error_text(get_latest_metrics("s")), "Query is not read-only");
    EXPECT_EQ(error_text(get_project("p")), "Query is not read-only");
    EXPECT_EQ(error_text(list_projects()), "Query is not read-only");
    EXPECT_EQ(error_text(query_session_rating("s")), "Query is not read-only");
    EXPECT_EQ(error_text(save_quick_rating("s", "meh")), "Query is not read-only");
}

}  // namespace
}  // namespace sessalink::database
