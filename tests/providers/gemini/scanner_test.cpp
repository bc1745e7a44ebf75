#include "providers/gemini/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "logs/logging.h"
#include "platform/time_format.h"
#include "providers/gemini/gemini_home.h"

namespace sessalink::providers::gemini {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> log_messages() {
    std::vector<std::string> messages;
    auto entries = read_provider_logs("gemini-code");
    if (!entries) return messages;
    for (const LogEntry& entry : *entries) messages.push_back(entry.level + " " + entry.message);
    std::reverse(messages.begin(), messages.end());  // oldest first
    return messages;
}

TEST(GeminiHistoricalScan, ConvertsEveryChatFileOfTheChosenProjects) {
    testing::GeminiHome gemini;
    gemini.write_chat("session-a.json", gemini.chat("", "a"));
    std::string late = gemini.chat("", "b");
    late.replace(late.find("2025-01-01T10:05:30.250Z"), 24, "yesterday");
    gemini.write_chat("session-b.json", late);
    gemini.write_chat("notes.json", gemini.chat());
    gemini.write_chat("session-c.JSON", gemini.chat());
    const fs::path broken = gemini.write_chat("session-d.json", R"({"sessionId":"d","projectHash":"h","startTime":"a",
        "lastUpdated":"b"})");
    const fs::path lost = gemini.write_chat("session-e.json",
                                            R"({"sessionId":"e","projectHash":")" + gemini.hash +
                                                R"(","startTime":"a","lastUpdated":"b","messages":[]})");
    write_text_file(gemini.gemini / "tmp" / "bin" / "chats" / "session-x.json", gemini.chat());
    write_text_file(gemini.gemini / "tmp" / "stray.json", "x");

    auto found = scan_gemini_sessions(gemini.gemini, std::nullopt);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 2u);
    std::sort(found->begin(), found->end(), [](const auto& x, const auto& y) { return x.session_id < y.session_id; });
    const SessionInfo& a = (*found)[0];
    EXPECT_EQ(a.provider, "gemini-code");
    EXPECT_EQ(a.project_name, "shop");
    EXPECT_EQ(a.session_id, "session-a");
    EXPECT_EQ(a.file_name, "session-a.jsonl");
    EXPECT_EQ(a.file_path, gemini.copy_of("session-a"));
    EXPECT_EQ(a.file_size, fs::file_size(a.file_path));
    EXPECT_EQ(a.session_start_time, *platform::parse_rfc3339("2025-01-01T10:00:00Z"));
    EXPECT_EQ(a.duration_ms, 330250);
    EXPECT_EQ(a.cwd, gemini.project.string());
    EXPECT_EQ(a.project_hash, gemini.hash);
    EXPECT_FALSE(a.content);
    const SessionInfo& b = (*found)[1];
    EXPECT_TRUE(b.session_start_time);
    EXPECT_FALSE(b.session_end_time || b.duration_ms);

    const auto logged = log_messages();
    auto has = [&](const std::string& text) {
        return std::any_of(logged.begin(), logged.end(), [&](const std::string& line) { return line.starts_with(text); });
    };
    EXPECT_TRUE(has("WARN Failed to parse Gemini session " + broken.string() +
                    ": Failed to parse Gemini session JSON: missing field `messages`"));
    EXPECT_TRUE(has("WARN Failed to parse Gemini session " + lost.string() +
                    ": Failed to convert to canonical format: Failed to get canonical path: No CWD available"));
    EXPECT_EQ(logged.back(), "INFO 📊 Found 2 Gemini sessions");
}

TEST(GeminiHistoricalScan, SelectionAndMissingFolders) {
    testing::GeminiHome gemini;
    EXPECT_TRUE(scan_gemini_sessions(gemini.gemini, std::nullopt)->empty());
    EXPECT_TRUE(log_messages().empty());

    gemini.write_chat("session-a.json", gemini.chat());
    fs::create_directories(gemini.gemini / "tmp" / "other");
    EXPECT_TRUE(scan_gemini_sessions(gemini.gemini, std::vector<std::string>{})->empty());
    EXPECT_EQ(log_messages().back(), "INFO 📊 Found 0 Gemini sessions");
    EXPECT_TRUE(scan_gemini_sessions(gemini.gemini, std::vector<std::string>{"other"})->empty());
    EXPECT_EQ(scan_gemini_sessions(gemini.gemini, std::vector<std::string>{"other", gemini.hash})->size(), 1u);
}

}  // namespace
}  // namespace sessalink::providers::gemini
