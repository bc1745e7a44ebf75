/*
 * Checks how scanned sessions become queue items: the timestamp check judges the text of a
 * transcript, and create_historical_upload_item adds checks of size, path and earlier uploads. The
 * tests build a SessionInfo with scanned(), pass it in and read the outcome from the waiting items
 * and the log. A skipped session still returns success and leaves a log line, while a refused path
 * returns an error. No processor runs on this queue, so items stay until a test takes them.
 */
#include "upload_queue/historical.h"

#include <gtest/gtest.h>

#include "upload_fixture.h"
#include "upload_queue/content.h"
#include "upload_queue/timestamps.h"
#include "upload_queue/upload/v2.h"

namespace sessalink::testing {
namespace {

TEST(TimestampsTest, ValidOnceALineHasATimestampMember) {
    TempHome home;
    struct Case {
        std::string content;
        std::optional<std::string> reason;
    };
    // A null timestamp counts, since the member's presence decides and not its value. Valid JSON
    // that is no object, such as [] or "t", counts as an entry but cannot hold the member.
    for (const Case& c : std::vector<Case>{
             {"{\"timestamp\":null}\n", std::nullopt},
             {"x\n{\"type\":1}\r\n{\"timestamp\":\"t\"}", std::nullopt},
             {"{}\n[]\n\"t\"\n", "No timestamp field found in any of 3 lines (3 valid JSON entries)"},
             {"a\nb\n{}\n{}\n", "No timestamp field found in any of 4 lines (2 valid JSON entries)"},
             {"a\nb\nc\nd\ne\n", "No valid JSON lines found (5 parse errors)"},
             {" \n\n\t\n", "File is empty or contains only whitespace"},
         }) {
        auto verdict = validate_session_timestamps(c.content);
        EXPECT_EQ(verdict.is_valid, !c.reason) << c.content;
        EXPECT_EQ(verdict.reason, c.reason) << c.content;
    }
    auto logs = read_provider_logs("upload-queue").value();
    EXPECT_EQ(logs.front().message, "  Line 3 failed to parse as JSON: c");
}

TEST(TimestampsTest, LongLinesAreLoggedUpToACharacterBoundary) {
    TempHome home;
    // The é takes bytes 100 and 101, so a cut after 100 bytes would split it; the logged text has
    // to stop at 99.
    std::string line = std::string(99, 'x') + "é" + std::string(49, 'y');
    validate_session_timestamps(line);
    EXPECT_EQ(read_provider_logs("upload-queue").value().front().message,
              "  Line 1 failed to parse as JSON: " + std::string(99, 'x'));
}

class HistoricalTest : public UploadTest {
protected:
    // Without content the item is built from the file at file_path, so a test that expects it to
    // be queued adds that file first.
    SessionInfo scanned(const std::string& id, std::optional<std::string> content = std::nullopt) {
        SessionInfo session;
        session.provider = "claude-code";
        session.project_name = "-home-dev-proj";
        session.session_id = id;
        session.file_name = id + ".jsonl";
        session.file_path = home_.data_dir() / "sessions" / "claude-code" / "proj" / (id + ".jsonl");
        session.content = std::move(content);
        return session;
    }
    UploadQueue queue_{fast_timings()};
};

const std::string kLine = "{\"timestamp\":\"2024-01-01T00:00:00Z\"}\n";

TEST_F(HistoricalTest, QueuesCheckedSessionsAndSkipsTheRest) {
    add_session("file", kLine);
    ASSERT_TRUE(create_historical_upload_item(queue_, scanned("file")));
    ASSERT_TRUE(create_historical_upload_item(queue_, scanned("inline", kLine)));
    ASSERT_TRUE(create_historical_upload_item(queue_, scanned("empty", "\n")));
    // Three calls succeeded but two items wait. The two share one hash, so equal content that is
    // merely waiting is no duplicate.
    const auto items = queue_.waiting_items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].file_hash, hash_content(kLine));
    EXPECT_EQ(items[0].file_size, kLine.size());
    // A session read from its file is queued without the text; inline content travels with the
    // item.
    EXPECT_EQ(items[0].content, std::nullopt);
    EXPECT_EQ(items[0].project_name, "-home-dev-proj");
    EXPECT_EQ(items[0].id.size(), 36u);
    EXPECT_EQ(items[1].content, kLine);
    EXPECT_TRUE(logged("WARN ⚠ Skipping historical upload: empty.jsonl (File is empty or contains only whitespace)"));
    EXPECT_TRUE(logged("WARN ⚠ No CWD available for session file - cannot extract project metadata, using Claude "
                       "folder name"));

    // From here on the same bytes count as uploaded, which turns the next call into a skip.
    queue_.record_uploaded_hash(hash_content(kLine));
    ASSERT_TRUE(create_historical_upload_item(queue_, scanned("inline", kLine)));
    EXPECT_EQ(queue_.waiting_items().size(), 2u);
    EXPECT_TRUE(logged("INFO ⚡ Skipping duplicate historical upload: inline.jsonl (already uploaded)"));

    // One byte over the limit. The text is also blank, yet the reason logged is the size, so that
    // check comes first.
    std::string big(kMaxHistoricalContentBytes + 1, ' ');
    ASSERT_TRUE(create_historical_upload_item(queue_, scanned("big", big)));
    EXPECT_TRUE(logged("WARN ⚠ Skipping historical upload: big.jsonl (content size (104857601 bytes) exceeds maximum "
                       "(104857600 bytes))"));

    auto outside = scanned("outside");
    outside.file_path = "/etc/../etc/passwd";
    EXPECT_EQ(error_text(create_historical_upload_item(queue_, outside)),
              "Validation error: Path contains '..' component: /etc/../etc/passwd");
    EXPECT_EQ(queue_.waiting_items().size(), 2u);
}

TEST_F(HistoricalTest, TheProjectNameComesFromTheWorkingFolder) {
    TempDir work;
    // The temporary stream closes at the end of the statement, so package.json is complete before
    // the item is built.
    std::ofstream(work.path() / "package.json") << R"({"name": "web-app"})";
    auto session = scanned("s", kLine);
    session.cwd = work.path().string();
    ASSERT_TRUE(create_historical_upload_item(queue_, session));
    EXPECT_EQ(queue_.waiting_items().at(0).project_name, "web-app");
    EXPECT_EQ(queue_.waiting_items().at(0).cwd, work.path().string());
}

TEST_F(HistoricalTest, AQueuedFileIsCheckedAgainBeforeItIsSent) {
    set_sync_mode("claude-code", "Transcript and Metrics");
    const auto file = add_session("s1", kLine);
    sql("UPDATE agent_sessions SET synced_to_server = 1");
    ASSERT_TRUE(create_historical_upload_item(queue_, scanned("s1")));
    // Between queueing and upload the file turns into a link out of the allowed folders.
    TempDir elsewhere;
    // The link's target holds the same valid bytes, so the refusal can come only from where the
    // path leads.
    std::ofstream(elsewhere.path() / "secret") << kLine;
    std::filesystem::remove(file);
    std::filesystem::create_symlink(elsewhere.path() / "secret", file);
    auto item = queue_.next_item().value();
    auto result = upload::upload_session_v2(account(), item, "s1", *item.file_hash, fast_timings());
    EXPECT_TRUE(error_text(result).starts_with("Validation error: Path is outside allowed directories: "))
        << error_text(result);
    EXPECT_TRUE(service_.requests("/api/agent-sessions/upload-v2").empty());
}

}  // namespace
}  // namespace sessalink::testing
