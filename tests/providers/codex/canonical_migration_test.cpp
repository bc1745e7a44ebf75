/*
 * Converts small Codex session files into a target folder and checks the session id and, for a
 * file that yields no entries, the empty copy.
 */
#include "providers/codex/canonical_migration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::codex {
namespace {
namespace fs = std::filesystem;

// Adds no newline, so a caller that writes more lines has to join them itself.
std::string session_meta(std::string_view id) {
    return R"({"timestamp":"2025-01-01T10:00:00.000Z","type":"session_meta","payload":{"id":")" + std::string(id) +
           R"(","timestamp":"p","cwd":"/w","originator":"cli"}})";
}

TEST(CodexSessionFileConversionTest, AFileWhoseLinesAllGiveNothingIsWrittenEmpty) {
    TempHome home;
    const fs::path file = home.path() / "quiet.jsonl";
    write_text_file(file, R"({"timestamp":"t","type":"event_msg","payload":{"type":"agent_message"}})");
    const fs::path target = home.path() / "out";
    fs::create_directories(target);
    auto converted = convert_session_file_to_canonical(file, target, false);
    ASSERT_TRUE(converted) << converted.error();
    // With no session_meta line the id comes from the file's name. The second file has one, so its
    // id is "i" and not "invalid".
    EXPECT_EQ(converted->session_id, "quiet");
    EXPECT_TRUE(fs::exists(target / "quiet.jsonl"));
    EXPECT_EQ(read_text_file(target / "quiet.jsonl"), "");

    const fs::path invalid = home.path() / "invalid.jsonl";
    // The byte 0xFF occurs in no valid UTF-8 text. It stands in an ordinary literal because a raw
    // one would keep the backslash and letters as they are.
    write_text_file(invalid, session_meta("i") + "\n" + R"({"timestamp":"t","type":"world_state","payload":{"x":")" +
                                 "\xff" + R"("}})");
    // Text that is not UTF-8 reads with U+FFFD in its place: it fails no file.
    auto repaired = convert_session_file_to_canonical(invalid, target, true);
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(repaired->session_id, "i");
}

}  // namespace
}  // namespace sessalink::providers::codex
