/*
 * Runs session uploads against a fake web service and compares the JSON it received with the
 * metrics row in the database. In "Metrics Only" mode the queue sends session details first and
 * metrics second, as two requests; upload_session_v2 puts the metrics inside the transcript's own
 * request. add_metrics() writes the row, and item_for() builds the queue item for tests that call
 * the upload functions directly, without the processor. Direct calls return the first failure, so
 * no retry hides it.
 */
#include "upload_queue/upload/metrics.h"

#include <gtest/gtest.h>

#include "upload_fixture.h"
#include "upload_queue/upload/v2.h"

namespace sessalink::testing {
namespace {

using nlohmann::json;

const std::string kTimestampTranscript = "{\"timestamp\":\"2024-01-01T00:00:00.000Z\"}\n";

class MetricsUploadTest : public UploadTest {
protected:
    // Fills three list columns in three formats: error types split by commas with a blank piece
    // between, tips split by lines, and context tips as a JSON array. The plan mode flag is 2, to
    // show that a value other than 1 still reads as true. The row id is fixed, so call this once
    // per test.
    void add_metrics(const std::string& session_id) {
        sql("INSERT INTO session_metrics (id, session_id, provider, timestamp, created_at, error_types, "
            "improvement_tips, context_improvement_tips, used_plan_mode, total_input_tokens) "
            "VALUES ('m1', ?, 'claude-code', 1, 1, 'syntax, , runtime', ?, ?, 2, 40)",
            {session_id, "Write tests first, then code\nKeep commits small, and often\n",
             R"(["Trim context, then continue", "Start fresh"])"});
    }
    // Sets neither a content hash nor a sync stamp; the tests pass the hash to upload_session_v2
    // as its own argument.
    UploadQueueItem item_for(const std::string& session_id) {
        UploadQueueItem item;
        item.id = "row-" + session_id;
        item.provider = "claude-code";
        item.project_name = "proj";
        item.file_name = session_id + ".jsonl";
        item.file_path = home_.data_dir() / "sessions" / "claude-code" / "proj" / (session_id + ".jsonl");
        item.session_id = session_id;
        return item;
    }
};

TEST_F(MetricsUploadTest, MetricsOnlySendsTheDetailsThenTheMetricsWithWholeTips) {
    set_sync_mode("claude-code", "Metrics Only");
    add_session("s1", kTimestampTranscript);
    add_metrics("s1");
    start_queue();
    ASSERT_TRUE(eventually([&] { return row("s1")["synced_to_server"] == 1; }));

    const auto requests = service_.requests();
    // Two requests in all: this mode makes no hash check, as there is no content to compare.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], "/api/agent-sessions/upload");
    EXPECT_EQ(requests[1]["path"], "/api/session-metrics/upload");
    const json details = json::parse(requests[0]["body"].get<std::string>());
    EXPECT_EQ(details["sessionId"], "s1");
    EXPECT_EQ(details["projectName"], "proj");
    EXPECT_FALSE(details.contains("content"));
    EXPECT_FALSE(details.contains("filePath"));
    const json metrics = json::parse(requests[1]["body"].get<std::string>())["metrics"].at(0);
    // Tips are split at line ends, so their commas survive, and the final line end adds no empty
    // tip.
    EXPECT_EQ(metrics["improvementTips"], json({"Write tests first, then code", "Keep commits small, and often"}));
    // The blank piece between the two commas is trimmed to an empty string but keeps its place in
    // the list.
    EXPECT_EQ(metrics["errorTypes"], json({"syntax", "", "runtime"}));
    EXPECT_EQ(metrics["usedPlanMode"], true);
    // The row holds 40 input tokens, but this request leaves them out; the transcript upload below
    // does carry them.
    EXPECT_FALSE(metrics.contains("totalInputTokens"));
    // The insert names ten columns, so a count of 42 shows that fields without a value are sent as
    // well.
    EXPECT_EQ(metrics.size(), 42u);
    EXPECT_TRUE(logged("INFO ✓ Uploaded metrics for session s1"));
}

// A fraction in an integer column is no metrics: the session still goes, without them, and is
// not retried as if the read could pass another time.
TEST_F(MetricsUploadTest, AnUnreadableMetricsRowUploadsTheSessionWithoutMetrics) {
    set_sync_mode("claude-code", "Metrics Only");
    add_session("s1", kTimestampTranscript);
    add_metrics("s1");
    sql("UPDATE session_metrics SET error_count = 1.5");
    start_queue();
    ASSERT_TRUE(eventually([&] { return row("s1")["synced_to_server"] == 1; }));
    EXPECT_TRUE(logged("WARN ⚠ No metrics found for session s1"));
    EXPECT_TRUE(service_.requests("/api/session-metrics/upload").empty());
    EXPECT_EQ(service_.requests("/api/agent-sessions/upload").size(), 1u);

    // The service now reports the content of hash "h" as known, so the made-up hash need not match
    // the file. The call below checks that the transcript request copes with the bad row too.
    service_.add_known_hash("h");
    ASSERT_TRUE(upload::upload_session_v2(account(), item_for("s1"), "s1", "h", fast_timings()));
    // The queue ran in "Metrics Only" mode and used the other address, so the first request here
    // is the direct call's.
    const json body = json::parse(service_.requests("/api/agent-sessions/upload-v2").at(0)["body"].get<std::string>());
    EXPECT_FALSE(body.contains("metrics"));
    EXPECT_EQ(body["sessionId"], "s1");
}

TEST_F(MetricsUploadTest, TranscriptUploadCarriesContextTipsAsTheirOwnList) {
    add_session("s1", kTimestampTranscript);
    add_metrics("s1");
    service_.add_known_hash("h");
    ASSERT_TRUE(upload::upload_session_v2(account(), item_for("s1"), "s1", "h", fast_timings()));
    const json body = json::parse(service_.requests("/api/agent-sessions/upload-v2").at(0)["body"].get<std::string>());
    EXPECT_EQ(body["metrics"]["contextImprovementTips"], json({"Trim context, then continue", "Start fresh"}));
    EXPECT_EQ(body["metrics"]["totalInputTokens"], 40);
    // A column the insert left unset is sent as null.
    EXPECT_EQ(body["metrics"]["compactEventSteps"], nullptr);
    EXPECT_EQ(body["fileHash"], "h");
}

TEST_F(MetricsUploadTest, FailuresNameTheRequestAndTheStatus) {
    add_session("s1", kTimestampTranscript);
    add_metrics("s1");
    struct Case {
        const char* path;
        json reply;
        std::string error;
    };
    // The 401 stops the work at the first request, the 500 at the second. Status 299 is within the
    // 2xx range and so counts as success, with an empty expected error. Status 599 has no standard
    // phrase, which is where the placeholder text comes from.
    const std::vector<Case> cases{
        {"/api/agent-sessions/upload",
         {{"status", 401}, {"body", "who?"}},
         "Session metadata upload failed (metrics-only mode) with status 401 Unauthorized: who?"},
        {"/api/session-metrics/upload",
         {{"status", 500}, {"body", "oops"}},
         "Session metrics upload failed with status 500 Internal Server Error: oops"},
        {"/api/agent-sessions/upload", {{"status", 299}, {"body", ""}}, ""},
        {"/api/session-metrics/upload",
         {{"status", 599}, {"body", "x"}},
         "Session metrics upload failed with status 599 <unknown status code>: x"},
    };
    for (const Case& c : cases) {
        // One scripted reply per case is enough, because a direct call makes each request once;
        // one left over would answer a later case.
        service_.script(c.path, {c.reply});
        auto result = upload::upload_session_metadata(account(), item_for("s1"), fast_timings());
        EXPECT_EQ(error_text(result), c.error) << c.path;
    }
    auto missing = item_for("gone");
    EXPECT_EQ(error_text(upload::upload_session_metadata(account(), missing, fast_timings())),
              "Session gone not found in database");
    // Works on a copy of the account, so that the missing key is the sole difference from the
    // calls above.
    SessalinkConfig no_key = account();
    no_key.apiKey.reset();
    EXPECT_EQ(error_text(upload::upload_session_metadata(no_key, item_for("s1"), fast_timings())),
              "No API key configured");
}

}  // namespace
}  // namespace sessalink::testing
