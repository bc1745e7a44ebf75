/*
 * Checks how lines of a codex.log file become log entries. The test writes the file under a
 * temporary home, reads it through read_provider_logs with the Codex provider's line reader, and
 * compares the messages, which come out from the last line to the first. Incomplete records still
 * give an entry with a fallback text, while a line that is not JSON gives none.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "logs/log_entry.h"
#include "platform/time_format.h"
#include "providers/codex/provider.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::codex {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

std::vector<std::string> messages_of(const std::vector<LogEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.message);
    return out;
}

// The distance is taken as an absolute value, so a time slightly ahead of the clock passes too.
// Text that is no RFC 3339 time fails.
bool is_recent_time(const std::string& timestamp) {
    auto parsed = platform::parse_rfc3339(timestamp);
    return parsed && std::chrono::abs(platform::now_utc() - *parsed) < std::chrono::minutes(5);
}

TEST(CodexLogLines, ReadsCodexRecords) {
    TempHome home;
    write_text_file(home.data_dir() / "logs" / "codex.log",
                    R"({"type":"session_meta","timestamp":"2024-05-01T10:00:00Z","payload":{"id":"abc","cwd":"/w"}})"
                    "\n"
                    R"({"type":"session_meta","payload":{"id":7}})"
                    "\n"
                    R"({"type":"response_item","payload":{"role":"assistant"}})"
                    "\n"
                    R"({"type":"response_item"})"
                    "\n"
                    R"({"type":"turn_context"})"
                    "\n"
                    R"({"payload":{}})"
                    "\n"
                    "not json\n"
                    R"({"type":"session_meta"})"
                    "\n");
    auto entries = read_provider_logs("codex", std::nullopt, provider.read_log_line);
    ASSERT_TRUE(entries);
    // Eight lines give seven entries, as "not json" is dropped. A numeric id and a missing cwd
    // both read as "unknown".
    EXPECT_THAT(messages_of(*entries), ElementsAre("Session metadata", "Codex event: unknown",
                                                   "Codex event: turn_context", "Response item", "Message from assistant",
                                                   "Session started: unknown in unknown", "Session started: abc in /w"));
    // The front entry is the file's last line, which has no timestamp and so gets the time of
    // reading.
    const auto& meta = entries->front();
    EXPECT_TRUE(is_recent_time(meta.timestamp)) << meta.timestamp;
    EXPECT_EQ(meta.level, "INFO");
    EXPECT_EQ(meta.provider, "codex");
    // The details hold the parsed record as it stood, without the time that was filled in.
    EXPECT_EQ(meta.details, nlohmann::json::parse(R"({"type":"session_meta"})"));
    EXPECT_EQ(entries->back().timestamp, "2024-05-01T10:00:00Z");
}

}  // namespace
}  // namespace sessalink::providers::codex
