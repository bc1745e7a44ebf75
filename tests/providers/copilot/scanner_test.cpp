/*
 * Checks a whole scan: finding session files under a Copilot home, placing each in a project,
 * writing a cached copy and returning one row per session. The tests lay out files in a temporary
 * home, scan it, and compare the rows, the copies on disk and the log lines. Scans of the same
 * home build on each other, because copies and log entries stay between calls.
 */
#include "providers/copilot/scanner.h"

#include <gtest/gtest.h>

#include "providers/copilot/copilot_home.h"

namespace sessalink::providers::copilot {
namespace {
namespace fs = std::filesystem;
using sessalink::testing::logged_lines;

// Sorted so that the comparison does not depend on the order in which the scan finds the files.
std::vector<std::string> ids_of(const std::vector<SessionInfo>& sessions) {
    std::vector<std::string> ids;
    for (const SessionInfo& session : sessions) ids.push_back(session.session_id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(CopilotScannerTest, CachesFlatFilesAndSessionFolders) {
    testing::CopilotHome copilot;
    copilot.trust_project();
    write_text_file(copilot.session_state / "a.jsonl", copilot.events());
    write_text_file(copilot.session_state / "b" / "events.jsonl", copilot.events());
    // Another file beside events.jsonl must not turn into a session or upset the folder's own.
    write_text_file(copilot.session_state / "b" / "workspace.yaml", "cwd: x");
    // All four files hold valid events, so only their names can keep them out: a different
    // extension, a leading dot, an upper-case extension, and an events file one level too deep.
    for (const char* ignored : {"notes.txt", ".a.jsonl", "A.JSONL", "c/checkpoints/events.jsonl"}) {
        write_text_file(copilot.session_state / ignored, copilot.events());
    }
    fs::create_directories(copilot.session_state / ".session-operation-locks");

    auto sessions = scan_copilot_sessions(copilot.copilot, std::nullopt);
    ASSERT_TRUE(sessions) << sessions.error();
    EXPECT_EQ(ids_of(*sessions), (std::vector<std::string>{"a", "b"}));
    for (const SessionInfo& session : *sessions) {
        EXPECT_EQ(session.provider, "github-copilot");
        EXPECT_EQ(session.project_name, "shop");
        EXPECT_EQ(session.cwd, copilot.project.string());
        // The row points to the cached copy and not to Copilot's own file. For "a" that is
        // `sessions/github-copilot/shop/a.jsonl` in the data folder, and the flat file and the
        // session folder are stored the same way.
        EXPECT_EQ(session.file_path, copilot.copy_of(session.session_id));
        EXPECT_EQ(session.file_name, session.session_id + ".jsonl");
        // The size is that of the copy, which differs from the source because the events have been
        // converted.
        EXPECT_EQ(session.file_size, fs::file_size(session.file_path));
        EXPECT_EQ(session.duration_ms, 5500);
        // A scan does not carry the transcript in the row; readers get it from the copy.
        EXPECT_FALSE(session.content);
        EXPECT_FALSE(session.project_hash);
    }
    const auto lines = logged_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO 📊 Found 2 GitHub Copilot sessions"), lines.end());
}

// A session filed under its recorded folder while no trusted folder matched moves once one does,
// and its first copy goes: no copy is left without its row.
TEST(CopilotScannerTest, ASessionThatMovesLeavesNoCopyBehind) {
    testing::CopilotHome copilot;
    const fs::path recorded = copilot.home.path() / "work" / "recorded";
    write_text_file(recorded / "package.json", R"({"name": "recorded"})");
    std::string events = copilot.events("m");
    const std::string start = R"("startTime":"2025-01-01T10:00:00Z")";
    // Adds a recorded working folder to the session.start data. The tool command still names the
    // "shop" project, so the session has two possible homes, and the settings decide between them.
    events.replace(events.find(start), start.size(), start + R"(,"context":{"cwd":")" + recorded.string() + R"("})");
    write_text_file(copilot.session_state / "m.jsonl", events);

    // No settings file exists yet, so the recorded folder is all there is to go by.
    auto first = scan_copilot_sessions(copilot.copilot, std::nullopt);
    ASSERT_TRUE(first && first->size() == 1u);
    EXPECT_EQ((*first)[0].file_path, copilot.copy_of("m", "recorded"));
    // The session file itself is untouched. Only the settings change, and that alone must be
    // enough for the next scan to file the session anew.
    copilot.trust_project();
    auto moved = scan_copilot_sessions(copilot.copilot, std::nullopt);
    ASSERT_TRUE(moved && moved->size() == 1u);
    EXPECT_EQ((*moved)[0].file_path, copilot.copy_of("m"));
    EXPECT_TRUE(fs::exists(copilot.copy_of("m")));
    EXPECT_FALSE(fs::exists(copilot.copy_of("m", "recorded")));
}

TEST(CopilotScannerTest, SelectionAndFailuresLeaveSessionsOut) {
    testing::CopilotHome copilot;
    // A home that does not exist gives an empty list, not an error, and leaves the log empty,
    // without even the usual line with the number found.
    EXPECT_TRUE(scan_copilot_sessions(copilot.home.path() / "nowhere", std::nullopt)->empty());
    EXPECT_TRUE(logged_lines().empty());

    copilot.trust_project();
    write_text_file(copilot.session_state / "a.jsonl", copilot.events());
    // The line is a valid event, but the file has no session.start, so the parse of the whole file
    // fails.
    write_text_file(copilot.session_state / "broken.jsonl", R"({"id":"e","timestamp":"t","type":"x","data":{}})");
    // The selection goes by project name: "other" matches nothing, while "shop" keeps a.jsonl. The
    // broken file is left out without failing the scan.
    EXPECT_EQ(scan_copilot_sessions(copilot.copilot, std::vector<std::string>{"other"})->size(), 0u);
    EXPECT_EQ(scan_copilot_sessions(copilot.copilot, std::vector<std::string>{"shop"})->size(), 1u);

    copilot.trust("[]");  // no trusted folder, no recorded working folder: nowhere to cache it
    EXPECT_TRUE(scan_copilot_sessions(copilot.copilot, std::nullopt)->empty());
    // Read after the last scan, so it holds the entries of all the scans above.
    const auto lines = logged_lines();
    // Looks for a warning that names exactly this file and has the given text somewhere in the
    // same line.
    auto warned = [&](const std::string& file, const std::string& text) {
        const std::string prefix = "WARN Failed to parse Copilot session " + (copilot.session_state / file).string() +
                                   ": ";
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with(prefix) && line.find(text) != std::string::npos;
        });
    };
    EXPECT_TRUE(warned("broken.jsonl", "No session.start event found"));
    // This file parses well but has no folder to be placed in, and the failure is reported under
    // the same wording as a failed parse.
    EXPECT_TRUE(warned("a.jsonl", "Failed to get canonical path: "));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO 📊 Found 0 GitHub Copilot sessions"), lines.end());
}

}  // namespace
}  // namespace sessalink::providers::copilot
