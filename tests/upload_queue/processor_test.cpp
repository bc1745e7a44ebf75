/*
 * Drives the running upload queue from end to end: a test adds a session row and its file, the
 * processor polls the database, checks the content hash with the fake service, uploads, and
 * records the result in the row. Tests script the service's replies in advance and then watch four
 * places: the requests received, the row, the emitted events and the log. The processor works on
 * other threads, so results are awaited with eventually(); events and log lines may follow the
 * change of the row and need a wait of their own. The last test covers the rule that decides
 * whether an error is retried.
 */
#include "upload_queue/processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "database/upload_state.h"
#include "platform/base64.h"
#include "platform/gzip.h"
#include "upload_fixture.h"
#include "upload_queue/content.h"

namespace sessalink::testing {
namespace {

using nlohmann::json;

const std::string kUserTranscript = "{\"timestamp\":\"2024-01-01T00:00:00.000Z\",\"type\":\"user\"}\n";

class ProcessorTest : public UploadTest {
protected:
    // The base class must set up first, since the sync mode is stored in the home it prepares.
    void SetUp() override {
        UploadTest::SetUp();
        set_sync_mode("claude-code", "Transcript and Metrics");
    }
    bool synced(const std::string& id) { return row(id)["synced_to_server"] == 1; }
    // The reason stays null while retries are still to come, so this turns true only when the
    // upload is given up.
    bool failed(const std::string& id) { return !row(id)["sync_failed_reason"].is_null(); }
};

TEST_F(ProcessorTest, UploadsAReadySessionOnceAndSkipsTheContentTheServiceHolds) {
    add_session("s1", kUserTranscript);
    start_queue();
    ASSERT_TRUE(eventually([&] { return synced("s1"); }));

    const auto checks = service_.requests("/api/agent-sessions/check-hash");
    ASSERT_EQ(checks.size(), 1u);
    // The hash in the query is that of the plain transcript, not of the compressed form sent
    // later.
    EXPECT_EQ(checks[0]["query"], "sessionId=s1&fileHash=" + hash_content(kUserTranscript));
    EXPECT_EQ(checks[0]["headers"]["authorization"], "Bearer K");
    const auto uploads = service_.requests("/api/agent-sessions/upload-v2");
    ASSERT_EQ(uploads.size(), 1u);
    const std::string body = uploads[0]["body"];
    const json document = json::parse(body);
    // The JSON library keeps object members sorted and dumps without spaces, so parsing and
    // dumping gives back the same text only if the body was already written that way.
    EXPECT_EQ(document.dump(), body) << "members in byte order, compact";
    EXPECT_EQ(document["contentEncoding"], "gzip");
    EXPECT_EQ(platform::gzip_decompress(platform::base64_decode(document["content"].get<std::string>()).value()).value(),
              kUserTranscript);
    // The transcript's own timestamp is in 2024, so these times do not come from the content. The
    // start falls on a whole second and is written without a fraction.
    EXPECT_EQ(document["sessionEndTime"], "2023-11-14T22:14:20.123+00:00");
    EXPECT_EQ(document["sessionStartTime"], "2023-11-14T22:13:20+00:00");
    // No metrics row was added for this session, and the member is then left out, not sent as
    // null.
    EXPECT_FALSE(document.contains("metrics"));
    EXPECT_EQ(uploads[0]["headers"]["content-type"], "application/json");

    EXPECT_TRUE(eventually([&] { return handle_->names() == std::vector<std::string>{"session-synced"}; }));
    EXPECT_EQ(handle_->events()[0].second, "s1");
    EXPECT_TRUE(eventually([&] {
        return logged(fmt::format("INFO ✓ Upload successful: s1.jsonl (size: {} bytes)", kUserTranscript.size()));
    }));

    // A changed row goes again; the service already holds the same bytes.
    sql("UPDATE agent_sessions SET synced_to_server = 0, uploaded_at = 6");
    // The flag was cleared by the statement above before this wait begins, so a true answer can
    // only come from the second upload.
    ASSERT_TRUE(eventually([&] { return synced("s1"); }));
    const auto second = service_.requests("/api/agent-sessions/upload-v2");
    ASSERT_EQ(second.size(), 2u);
    EXPECT_FALSE(json::parse(second[1]["body"].get<std::string>()).contains("content"));
    EXPECT_TRUE(logged("INFO ⚡ File hash matches, skipping content upload for s1"));
}

TEST_F(ProcessorTest, RetriesServerErrorsTwiceThenRecordsTheFailure) {
    add_session("s1", kUserTranscript);
    // Three replies cover the first attempt and both retries. With one fewer, the last attempt
    // would get the service's normal answer and the session would not fail.
    service_.script("/api/agent-sessions/check-hash", std::vector<json>(3, {{"status", 503}, {"body", "busy"}}));
    start_queue();
    ASSERT_TRUE(eventually([&] { return failed("s1"); }));
    const std::string reason = "Hash check failed with status 503 Service Unavailable: busy";
    EXPECT_EQ(row("s1")["sync_failed_reason"], reason);
    EXPECT_TRUE(eventually([&] { return handle_->names() == std::vector<std::string>{"session-sync-failed"}; }));
    EXPECT_TRUE(eventually([&] { return logged("ERROR ✗ Upload failed permanently: s1.jsonl (after 3 attempts)"); }));
    // The announced delay doubles from 2 s to 4 s, and there is no third one because the third
    // attempt is the last.
    EXPECT_TRUE(logged("WARN ⚠ Upload failed, retrying s1.jsonl in 2s: " + reason));
    EXPECT_TRUE(logged("WARN ⚠ Upload failed, retrying s1.jsonl in 4s: " + reason));
    EXPECT_TRUE(logged("INFO 📤 Uploading s1.jsonl to server (attempt 3)"));
    EXPECT_EQ(service_.requests("/api/agent-sessions/check-hash").size(), 3u);
    EXPECT_TRUE(service_.requests("/api/agent-sessions/upload-v2").empty());
}

TEST_F(ProcessorTest, ClientErrorsFailAtOnce) {
    add_session("s1", kUserTranscript);
    service_.script("/api/agent-sessions/upload-v2", {{{"status", 401}, {"body", "bad key"}}});
    start_queue();
    ASSERT_TRUE(eventually([&] { return failed("s1"); }));
    EXPECT_EQ(row("s1")["sync_failed_reason"], "Upload v2 failed with status 401 Unauthorized: bad key");
    // A single request shows that a 401 was not retried, unlike the 503 in the test above.
    EXPECT_EQ(service_.requests("/api/agent-sessions/upload-v2").size(), 1u);
    EXPECT_TRUE(eventually([&] {
        return logged("ERROR ✗ Upload failed (invalid input, will not retry): s1.jsonl - Error: Upload v2 failed with "
                      "status 401 Unauthorized: bad key");
    }));
}

// A service that moved answers with a redirect. It is not followed, so the API key never reaches the
// address it names, and the failure names that address so that the server's can be corrected.
TEST_F(ProcessorTest, ARedirectIsNotFollowedAndTheFailureNamesWhereItPoints) {
    // Stands in for the address the redirects point to; a request that reached it would show that
    // a redirect was followed.
    FakeWebService moved;
    struct Case {
        std::string session, path;
        int status;
        std::string failure;
    };
    const std::vector<Case> cases{
        {"s1", "/api/agent-sessions/check-hash", 308, "Hash check failed with status 308 Permanent Redirect"},
        {"s2", "/api/agent-sessions/upload-v2", 307, "Upload v2 failed with status 307 Temporary Redirect"},
    };
    start_queue();
    for (const auto& c : cases) {
        const std::string target = moved.url() + c.path;
        // The queue is already running, so the replies must be in place before the session is
        // added. A redirect is retried, and three copies last for all three attempts; none is left
        // to answer the next session's hash check in place of the normal reply.
        service_.script(c.path, std::vector<json>(3, {{"status", c.status}, {"headers", {{"Location", target}}}}));
        add_session(c.session, kUserTranscript);
        ASSERT_TRUE(eventually([&] { return failed(c.session); })) << c.path;
        // The scripted replies have no body, so the message ends right after the colon and space.
        EXPECT_EQ(row(c.session)["sync_failed_reason"], c.failure + " (redirected to " + target + "): ") << c.path;
    }
    EXPECT_TRUE(moved.requests().empty());
}

TEST_F(ProcessorTest, AServiceThatNeverAnswersOrDropsTheConnectionIsRetried) {
    add_session("s1", kUserTranscript);
    // The first attempt gets no answer and the second loses its connection. The third finds no
    // script left and succeeds, which makes two retries.
    service_.script("/api/agent-sessions/check-hash", {{{"action", "silence"}}, {{"action", "drop"}}});
    start_queue();
    ASSERT_TRUE(eventually([&] { return synced("s1"); }));
    const auto messages = log_messages();
    const auto retries = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
        return m.starts_with("WARN ⚠ Upload failed, retrying s1.jsonl") &&
               m.find("Failed to check hash: ") != std::string::npos;
    });
    EXPECT_EQ(retries, 2);
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("timed out") != std::string::npos; }));
    // The slot of an upload must be given back after failed attempts as well; a count that stayed
    // up would use up the limit on uploads at once.
    EXPECT_TRUE(eventually([&] { return queue_->processing() == 0; }));
}

TEST_F(ProcessorTest, AtMostThreeUploadsRunAndASessionIsNeverUploadedTwiceAtOnce) {
    for (const char* id : {"a", "b", "c", "d"}) add_session(id, kUserTranscript);
    // The first three checks are answered only once all three are in flight, 300 ms later; polls
    // come every 20 ms meanwhile, and each sees every session unsynced.
    const json held = {{"status", 200}, {"body", R"({"needsUpload":true})"}, {"gate", 3}, {"delay_ms", 300}};
    // The fourth reply has no gate: that check comes when the others have been answered, and would
    // wait for two companions that never arrive.
    service_.script("/api/agent-sessions/check-hash",
                    {held, held, held, {{"status", 200}, {"body", R"({"needsUpload":true})"}}});
    start_queue();
    ASSERT_TRUE(eventually([&] { return synced("a") && synced("b") && synced("c") && synced("d"); }));

    const auto checks = service_.requests("/api/agent-sessions/check-hash");
    std::multiset<std::string> sessions;
    // Eleven characters are "sessionId=" plus the one-letter id. The multiset keeps repeats, so a
    // session checked twice would count 2.
    for (const auto& check : checks) sessions.insert(check["query"].get<std::string>().substr(0, 11));
    for (const char* id : {"a", "b", "c", "d"}) EXPECT_EQ(sessions.count(std::string("sessionId=") + id), 1u) << id;
    // Three at once, and the fourth only after one of them has been answered.
    std::vector<int> in_flight;
    // The service notes with each request how many it was handling at that moment. A highest value
    // of 3 shows both that uploads run side by side and that a fourth was held back.
    for (const auto& check : checks) in_flight.push_back(check["in_flight"]);
    ASSERT_EQ(in_flight.size(), 4u);
    EXPECT_EQ(*std::max_element(in_flight.begin(), in_flight.end()), 3) << ::testing::PrintToString(in_flight);
}

TEST_F(ProcessorTest, ASessionChangedDuringItsUploadIsUploadedAgain) {
    add_session("s1", kUserTranscript);
    // The delayed reply keeps the first upload open long enough for the row to change under it.
    service_.script("/api/agent-sessions/upload-v2", {{{"status", 200}, {"body", "{}"}, {"delay_ms", 300}}});
    start_queue();
    ASSERT_TRUE(eventually([&] { return service_.requests("/api/agent-sessions/upload-v2").size() == 1; }));
    // The first upload was made for the older state of the row, so its success must not mark the
    // new state as synced; the row stays open and the poll sends it again.
    sql("UPDATE agent_sessions SET uploaded_at = 7, file_size = 99 WHERE session_id = 's1'");
    ASSERT_TRUE(eventually([&] { return service_.requests("/api/agent-sessions/upload-v2").size() == 2; }));
    ASSERT_TRUE(eventually([&] { return synced("s1"); }));
    // Two uploads but one event: the outdated one is not announced.
    EXPECT_TRUE(eventually([&] { return handle_->names() == std::vector<std::string>{"session-synced"}; }));
}

TEST_F(ProcessorTest, AnItemWhoseRowWasSyncedSinceItWasQueuedIsNotUploaded) {
    add_session("s1", kUserTranscript);
    // Marked before the queue starts, so that the poll cannot pick the session up by itself.
    sql("UPDATE agent_sessions SET synced_to_server = 1 WHERE session_id = 's1'");
    start_queue();
    UploadQueueItem stale;
    stale.id = "row-s1";
    stale.provider = "claude-code";
    stale.file_name = "s1.jsonl";
    stale.session_id = "s1";
    // The stamp is the row's current one, so the item is not outdated by a change; the synced flag
    // alone makes the processor skip it.
    stale.sync_stamp = database::get_sync_stamp("s1").value();
    queue_->append(stale);
    ASSERT_TRUE(eventually([&] { return logged("DEBUG Skipping s1.jsonl: synced or changed since it was queued"); }));
    EXPECT_TRUE(service_.requests("/api/agent-sessions/check-hash").empty());
    EXPECT_TRUE(handle_->names().empty());
}

TEST_F(ProcessorTest, ADatabaseErrorBeforeAHistoricalUploadIsReportedAndRetried) {
    const auto file = add_session("s1", kUserTranscript);
    database::close_database();  // the poll fails too: only the item below uploads the session
    start_queue();
    UploadQueueItem historical;  // built from a scan: no stamp of the row
    historical.id = "row-s1";
    historical.provider = "claude-code";
    historical.file_name = "s1.jsonl";
    historical.file_path = file.string();
    historical.session_id = "s1";
    // Without a stamp the processor has to ask the database about the row first. That read fails
    // while the database is closed and counts as a failed attempt, to be retried.
    queue_->append(historical);
    ASSERT_TRUE(
        eventually([&] { return logged("WARN ⚠ Upload failed, retrying s1.jsonl in 2s: Query is not read-only"); }));
    EXPECT_TRUE(service_.requests("/api/agent-sessions/check-hash").empty()) << "nothing is sent without the row";

    ASSERT_TRUE(database::init_database());
    ASSERT_TRUE(eventually([&] { return synced("s1"); }));
    // Once the database is back, the poll can find the unsynced row as well. One upload is still
    // expected, because a session already waiting or in flight is not queued a second time.
    EXPECT_EQ(service_.requests("/api/agent-sessions/upload-v2").size(), 1u);
}

TEST(RetryableErrorTest, ClientErrorTextsAreFinal) {
    struct Case {
        const char* error;
        bool retryable;
    };
    // The rule looks at the whole text, the service's reply included: the 500 is final because its
    // body says "Not Found". "status 4000" is final too, so the match on a 4xx status does not
    // check where the number ends. The 500 in the timeout message is a duration and does no harm.
    for (const Case& c : std::vector<Case>{
             {"Hash check failed with status 503 Service Unavailable: busy", true},
             {"Upload v2 failed with status 500 Internal Server Error: Not Found here", false},
             {"Upload v2 failed with status 403 Forbidden: no", false},
             {"Session metrics upload failed with status 422 Unprocessable Entity: validation failed", false},
             {"Failed to check hash: Operation timed out after 500 milliseconds", true},
             {"Sync mode is 'Nothing', skipping upload (expected 'Metrics Only' or 'Transcript and Metrics')", true},
             {"status 4000", false},
         })
        EXPECT_EQ(is_retryable_error(c.error), c.retryable) << c.error;
}

}  // namespace
}  // namespace sessalink::testing
