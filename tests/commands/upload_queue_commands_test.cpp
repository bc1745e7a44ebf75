/*
 * Calls the upload queue's command handlers directly, without a router, and compares their answers
 * with the database, the in-memory queue and the stored sync progress. A historical sync takes the
 * sessions of the last scan, queues those that pass validation, and reports progress until no row
 * is pending. The queue's worker stays off until a test starts it, so queued items can be counted
 * first. Answers keep their member order, and several checks rely on it.
 */
#include "commands/upload_queue_commands.h"

#include <gtest/gtest.h>

#include "../upload_queue/upload_fixture.h"
#include "commands/sync_progress.h"
#include "settings/sessalink_config.h"
#include "support/test_app_state.h"

namespace sessalink::testing {
namespace {

using nlohmann::json;

// Sessions made from this line have identical bytes and so one content hash, which the duplicate
// checks rely on.
const std::string kLine = "{\"timestamp\":\"2024-01-01T00:00:00Z\"}\n";

class UploadCommandsTest : public UploadTest {
protected:
    // The base fixture goes first, and the state must get the same queue the tests inspect. Sync
    // progress lives outside the fixture, so it is reset here or an earlier test's values would
    // remain.
    void SetUp() override {
        UploadTest::SetUp();
        queue_ = create_upload_queue(fast_timings());
        state_ = test_app_state(queue_);
        sync_progress::reset("claude-code");
    }
    // The answer as the page gets it: members in the order they were written.
    Result<CommandValue> call(const commands::CommandHandler& handler, json args = json::object()) {
        // The arguments are kept in a member so that they outlive the CommandArgs made from them.
        // The next call replaces them.
        args_ = std::move(args);
        return handler(commands::CommandCall{"test", commands::CommandArgs(args_), state_, nullptr});
    }
    SessionInfo scanned(const std::string& id) {
        SessionInfo session;
        session.provider = "claude-code";
        session.project_name = "proj";
        session.session_id = id;
        session.file_name = id + ".jsonl";
        // This also creates the session's row in the database, so a scanned session counts as
        // unsynced there as well.
        session.file_path = add_session(id, kLine);
        return session;
    }
    AppStatePtr state_;
    json args_;
};

// The first `count` member names of a record, in the order the page receives them.
std::vector<std::string> leading_members(const CommandValue& record, std::size_t count) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items())
        if (keys.size() < count) keys.push_back(key);
    return keys;
}

const json kProvider = {{"providerId", "claude-code"}};

TEST_F(UploadCommandsTest, HistoricalSyncQueuesTheScanAndReportsProgressToTheEnd) {
    set_sync_mode("claude-code", "Metrics Only");
    EXPECT_EQ(error_text(call(commands::sync_historical_sessions, kProvider)),
              "Sync mode is set to 'Metrics Only'. Please change it to 'Transcript and Metrics' in provider settings "
              "to enable synchronization.");
    // The refusal comes before any progress is recorded, so the default value is still there.
    EXPECT_EQ(sync_progress::get("claude-code"), SyncProgress{});

    set_sync_mode("claude-code", "Transcript and Metrics");
    ASSERT_TRUE(save_config(account()));
    EXPECT_EQ(error_text(call(commands::sync_historical_sessions, kProvider)),
              "No sessions found to sync. Run scan first.");
    // A sync that ends early has to clear its flag, or the page would show it as running. The
    // saved account has reached the queue even so.
    EXPECT_FALSE(sync_progress::get("claude-code").is_syncing);
    EXPECT_TRUE(queue_->has_upload_credentials());

    auto broken = scanned("broken");
    // Only the scan record points to a missing file. The database row keeps its real path, so the
    // session fails validation yet still counts as pending.
    broken.file_path = "/nowhere/broken.jsonl";
    sync_progress::scan_finished("claude-code", {scanned("a"), broken, scanned("b")});
    ASSERT_TRUE(call(commands::sync_historical_sessions, kProvider));
    EXPECT_EQ(queue_->waiting_items().size(), 2u);
    const auto stored = sync_progress::get("claude-code");
    EXPECT_TRUE(stored.is_uploading);
    EXPECT_EQ(stored.initial_queue_size, 3u);  // every unsynced row counts as pending
    ASSERT_EQ(stored.errors.size(), 1u);
    EXPECT_TRUE(stored.errors[0].starts_with("Failed to queue broken.jsonl: Validation error: "));
    auto provider_log = read_provider_logs("claude-code").value();
    EXPECT_EQ(provider_log.at(1).message, "✓ Queued 2/3 sessions (1 errors)");

    // The broken session was not queued, so its row would stay pending and the wait below would
    // run out.
    sql("DELETE FROM agent_sessions WHERE session_id = 'broken'");
    ASSERT_TRUE(start_upload_queue(queue_));
    // The progress is computed from the database on each call: check the answer that said complete.
    CommandValue progress;
    ASSERT_TRUE(eventually([&] {
        progress = *call(commands::get_session_sync_progress, kProvider);
        return progress.at("is_complete") == true;
    }));
    // The count is 3 although only two files were uploaded: three rows were pending at the start
    // and none is now.
    EXPECT_EQ(progress["synced_sessions"], 3);
    EXPECT_EQ(progress["is_uploading"], false);
    EXPECT_EQ(progress["sessions_found"].size(), 3u);
    EXPECT_EQ(leading_members(progress, 6),
              (std::vector<std::string>{"is_scanning", "is_syncing", "total_sessions", "synced_sessions",
                                        "current_provider", "current_project"}));
    EXPECT_EQ(queue_->uploaded_hashes().size(), 1u);  // both files hold the same bytes

    // A second sync finds the hash uploaded in this run.
    ASSERT_TRUE(call(commands::sync_historical_sessions, kProvider));
    EXPECT_TRUE(logged("INFO ⚡ Skipping duplicate historical upload: a.jsonl (already uploaded)"));
    ASSERT_TRUE(call(commands::reset_session_sync_progress, kProvider));
    // The reset also forgets the uploaded hashes, so the same content is no longer skipped as a
    // duplicate.
    EXPECT_TRUE(queue_->uploaded_hashes().empty());
    EXPECT_EQ(call(commands::get_session_sync_progress, kProvider)->at("initial_queue_size"), nullptr);
}

TEST_F(UploadCommandsTest, QueueViewsMatchTheDatabaseAndBulkActionsReportFailures) {
    set_sync_mode("claude-code", "Transcript and Metrics");
    add_session("p", kLine);
    add_session("f", kLine);
    // A failure reason on the row is what moves a session from pending to failed.
    sql("UPDATE agent_sessions SET sync_failed_reason = 'boom' WHERE session_id = 'f'");
    // Comparing the dumped text also checks the order of the members, which a comparison of JSON
    // values could miss.
    EXPECT_EQ(call(commands::get_upload_queue_status)->dump(),
              R"({"pending":1,"processing":0,"failed":1,"recent_uploads":[]})");
    const CommandValue items = *call(commands::get_upload_queue_items);
    EXPECT_EQ(items.begin().key(), "pending");
    EXPECT_EQ(leading_members(items["pending"].at(0), 7),
              (std::vector<std::string>{"id", "provider", "project_name", "file_path", "file_name", "queued_at",
                                        "retry_count"}));
    EXPECT_EQ(items["pending"].at(0)["id"], "row-p");
    EXPECT_EQ(items["pending"].at(0)["retry_count"], 0);
    EXPECT_EQ(items["failed"].at(0)["last_error"], "boom");
    // The test set only the reason, yet a failed row is reported with 3 retries.
    EXPECT_EQ(items["failed"].at(0)["retry_count"], 3);

    EXPECT_EQ(error_text(call(commands::retry_single_upload, {{"itemId", "row-p"}})),
              "Item not found or not in failed state");
    ASSERT_TRUE(call(commands::retry_failed_uploads));
    // The failed session joins the one already pending, 1 + 1 = 2.
    EXPECT_EQ(call(commands::get_upload_queue_status)->at("pending"), 2);
    // The item now exists in memory as well as in the database, so one removal has to clear both.
    // The second removal then finds no row.
    queue_->append(UploadQueueItem{.id = "row-p", .session_id = "p"});
    ASSERT_TRUE(call(commands::remove_queue_item, {{"itemId", "row-p"}}));
    EXPECT_TRUE(queue_->waiting_items().empty());
    EXPECT_EQ(error_text(call(commands::remove_queue_item, {{"itemId", "row-p"}})), "Item not found in database");

    // With the database closed, the commands that change rows return an error, while the status
    // still answers and counts 0.
    database::close_database();
    EXPECT_EQ(error_text(call(commands::retry_failed_uploads)),
              "Failed to retry failed sessions: Query is not read-only");
    EXPECT_EQ(error_text(call(commands::clear_failed_uploads)),
              "Failed to clear failed sessions: Query is not read-only");
    EXPECT_EQ(call(commands::get_upload_queue_status)->at("pending"), 0);
}

}  // namespace
}  // namespace sessalink::testing
