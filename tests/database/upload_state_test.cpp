/*
 * Checks which sessions are due for upload and how they move between waiting, synced and failed.
 * Provider settings files written by the fixture decide eligibility together with a session's end
 * time and metrics status. A candidate carries a stamp of its row, and marking it synced succeeds
 * only while the row still matches, so changes made during an upload aren't lost. A failure reason
 * takes a session out of the queue until it is retried or deleted.
 */
#include "database/upload_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "database_fixture.h"

namespace sessalink::database {
namespace {

using nlohmann::json;
using testing::error_text;

class UploadStateTest : public testing::DatabaseTest {
protected:
    // `text` is the settings file, or its "syncMode" member alone for a file that is otherwise
    // complete.
    void set_sync_mode(const std::string& provider, std::string text) {
        const auto folder = home_.data_dir() / "providers";
        std::filesystem::create_directories(folder);
        // Position 1 is just behind the opening brace, so the added members come before
        // "syncMode". Text that begins otherwise, such as "{ not json", is written unchanged.
        if (text.starts_with(R"({"syncMode")"))
            text.insert(1,
                        R"("enabled": true, "homeDirectory": "", "projectSelection": "ALL", "selectedProjects": [], )");
        std::ofstream(folder / (provider + ".json")) << text;
    }
    // A finished, unsynced session; `created_at` orders the lists.
    void add_session(const std::string& id, const std::string& provider, int64_t created_at,
                     const char* core_metrics_status = "pending", bool finished = true) {
        // The session id is "s-" plus the row id; some calls below take one and some the other. An
        // unfinished session has a NULL end time, and a null status pointer stores NULL.
        sql("INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, file_size, "
            "session_start_time, session_end_time, core_metrics_status, created_at, uploaded_at) "
            "VALUES (?, ?, 'p', ?, 'f.jsonl', '/f.jsonl', 10, 1, ?, ?, ?, 5)",
            {id, provider, "s-" + id, finished ? json(2) : json(),
             core_metrics_status ? json(core_metrics_status) : json(), created_at});
    }
    std::vector<std::string> ready_ids() {
        auto ready = get_sessions_ready_for_upload();
        EXPECT_TRUE(ready) << ready.error();
        std::vector<std::string> ids;
        // On a failed read the check above reports it and the list is just empty.
        for (const auto& s : ready.value_or(std::vector<UploadCandidate>{})) ids.push_back(s.id);
        return ids;
    }
};

TEST_F(UploadStateTest, SyncModeDecidesWhatIsReady) {
    set_sync_mode("codex", R"({"syncMode": "Transcript and Metrics"})");
    set_sync_mode("cursor", R"({"syncMode": "Metrics Only"})");
    // Differs from the cursor setting only in its capitals, which is enough for it not to count as
    // that mode.
    set_sync_mode("opencode", R"({"syncMode": "metrics only"})");
    set_sync_mode("gemini-code", "{ not json");
    add_session("c1", "codex", 3);
    add_session("c0", "codex", 1, nullptr);
    add_session("c-open", "codex", 2, "pending", false);
    add_session("m-pending", "cursor", 4);
    add_session("m-null", "cursor", 5, nullptr);
    add_session("m-done", "cursor", 6, "completed");
    add_session("o", "opencode", 7, "completed");
    add_session("g", "gemini-code", 8, "completed");
    add_session("no-settings", "github-copilot", 9, "completed");
    // Oldest first, by created_at 1, 3 and 6. With transcripts on, finished codex sessions are
    // ready whatever their metrics status, and "c-open" has no end. With metrics only, cursor
    // sessions need "completed". The others have a mode that isn't recognised, a settings file
    // that can't be parsed, or no file at all.
    EXPECT_EQ(ready_ids(), (std::vector<std::string>{"c0", "c1", "m-done"}));

    sql("UPDATE agent_sessions SET sync_failed_reason = 'boom' WHERE id IN ('c1', 'g')");
    auto counts = get_upload_status(2);
    // "c0" and "m-done" are left. "g" counts as failed although its provider's settings are
    // unreadable, and the processing count is the number passed in.
    EXPECT_EQ(counts.pending, 2u);
    EXPECT_EQ(counts.processing, 2u);
    EXPECT_EQ(counts.failed, 2u);

    auto listing = list_upload_queue_items();
    ASSERT_EQ(listing.pending.size(), 2u);
    EXPECT_EQ(listing.pending[0].retry_count, 0u);
    ASSERT_EQ(listing.failed.size(), 2u);
    EXPECT_EQ(listing.failed[0].id, "g");  // newest first
    for (const auto& item : listing.failed) {
        // No retry count was seeded: failed items report 3 and waiting ones 0.
        EXPECT_EQ(item.retry_count, 3u);
        EXPECT_EQ(item.last_error, "boom");
    }
}

TEST_F(UploadStateTest, RowChangedAfterTheItemWasBuiltIsNotMarkedSynced) {
    set_sync_mode("codex", R"({"syncMode": "Transcript and Metrics"})");
    add_session("a", "codex", 1);
    add_session("b", "codex", 2);
    // The stamps are taken at this moment; oldest first puts "a" at index 0 and "b" at index 1.
    auto ready = get_sessions_ready_for_upload();
    ASSERT_TRUE(ready && ready->size() == 2);

    // Metrics stored for "b" while its upload was in flight.
    sql("UPDATE agent_sessions SET core_metrics_status = 'completed', core_metrics_processed_at = 99, "
        "synced_to_server = 0 WHERE id = 'b'");
    EXPECT_EQ(mark_session_synced("s-a", std::nullopt, (*ready)[0].stamp), true);
    // A stale stamp is a normal answer of false, not an error. The row stays unsynced, so "b"
    // comes up for upload again with its new metrics.
    EXPECT_EQ(mark_session_synced("s-b", std::nullopt, (*ready)[1].stamp), false);
    EXPECT_EQ(sql("SELECT id, synced_to_server AS s FROM agent_sessions ORDER BY id"),
              (std::vector<json>{{{"id", "a"}, {"s", 1}}, {{"id", "b"}, {"s", 0}}}));
    EXPECT_EQ(ready_ids(), std::vector<std::string>{"b"});
}

TEST_F(UploadStateTest, FailedSessionsStayOutUntilRetried) {
    set_sync_mode("codex", R"({"syncMode": "Transcript and Metrics"})");
    add_session("a", "codex", 1);
    add_session("b", "codex", 2);
    // Failures are recorded under the session id, while retrying and removing below go by the row
    // id.
    ASSERT_TRUE(set_sync_failed_reason("s-a", "server said no"));
    EXPECT_EQ(ready_ids(), std::vector<std::string>{"b"});

    // "b" exists but hasn't failed, and gets the same message as an id that doesn't exist.
    EXPECT_EQ(error_text(retry_failed_session("b")), "Item not found or not in failed state");
    EXPECT_EQ(error_text(retry_failed_session("nobody")), "Item not found or not in failed state");
    EXPECT_TRUE(retry_failed_session("a"));
    EXPECT_EQ(ready_ids(), (std::vector<std::string>{"a", "b"}));

    EXPECT_EQ(error_text(remove_session("nobody")), "Item not found in database");
    EXPECT_TRUE(remove_session("b"));
    ASSERT_TRUE(set_sync_failed_reason("s-a", "again"));
    // Deletes the failed rows themselves, not just their reasons: "b" was removed before and "a"
    // goes here, which leaves none.
    EXPECT_TRUE(clear_failed_sessions());
    EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM agent_sessions").at(0)["n"], 0);
}

TEST(UploadStateWithoutConnection, FailuresAreReported) {
    close_database();
    EXPECT_EQ(error_text(retry_all_failed_sessions()), "Failed to retry failed sessions: Query is not read-only");
    EXPECT_EQ(error_text(clear_failed_sessions()), "Failed to clear failed sessions: Query is not read-only");
    EXPECT_EQ(error_text(retry_failed_session("x")), "Failed to retry item: Query is not read-only");
    EXPECT_EQ(error_text(remove_session("x")), "Failed to remove item: Query is not read-only");
    EXPECT_EQ(error_text(get_sessions_ready_for_upload()), "Query is not read-only");
    // The status and the listing have no way to report an error, so without a connection they come
    // back as zeros and empty lists.
    auto counts = get_upload_status(1);
    EXPECT_EQ(counts.pending + counts.failed, 0u);
    auto listing = list_upload_queue_items();
    EXPECT_TRUE(listing.pending.empty() && listing.failed.empty());
}

}  // namespace
}  // namespace sessalink::database
