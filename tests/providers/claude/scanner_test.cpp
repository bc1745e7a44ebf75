/*
 * Builds small Claude homes in a temporary folder and checks what listing their projects and
 * scanning their sessions give back. The fixture makes a project with a package.json named "demo"
 * and builds entry lines whose working folder points to it. Tests write their files first and then
 * scan; a scan also converts, so its results lead to copies under the data folder. Because the
 * order of the sessions found is not relied on, tests sort them or look them up by id. Files the
 * scan leaves out are checked through the warnings in the provider log.
 */
#include "providers/claude/scanner.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include "logs/log_entry.h"
#include "logs/logging.h"
#include "platform/time_format.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::claude {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sets access and modification time alike. A failed assertion leaves only this helper, and the
// calling test runs on.
void set_mtime(const fs::path& path, std::time_t seconds) {
    const struct utimbuf times {
        seconds, seconds
    };
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

class ClaudeScannerTest : public ::testing::Test {
protected:
    // The package name "demo", not the folder name "proj", becomes the folder of the copies.
    void SetUp() override {
        write_text_file(project_ / "package.json", R"({"name": "demo"})");
        fs::create_directories(projects());
    }

    fs::path projects() const { return home_.path() / ".claude" / "projects"; }

    // Returns one entry without a line end, so the caller decides what parts the lines. The uuid
    // is "u-" plus the timestamp: two entries with the same time share a uuid.
    std::string line(std::string_view session, std::string_view timestamp, bool with_cwd = true) const {
        std::string text = R"({"type":"user","uuid":"u-)" + std::string(timestamp) + R"(","timestamp":")" +
                           std::string(timestamp) + R"(","sessionId":")" + std::string(session) + "\"";
        if (with_cwd) text += R"(,"cwd":")" + project_.string() + "\"";
        return text + R"(,"message":{"role":"user","content":"hi"}})";
    }

    // The warnings of files left out (damaged lines of the sessions scanned are warnings too).
    std::vector<std::string> warnings() const {
        std::vector<std::string> found;
        if (auto entries = read_provider_logs("claude-code")) {
            for (const LogEntry& entry : *entries) {
                if (entry.level == "WARN" && entry.message.starts_with("Failed to parse session "))
                    found.push_back(entry.message);
            }
        }
        return found;
    }

    // Must stay declared before project_, whose initial value is built from it.
    TempHome home_;
    fs::path project_ = home_.path() / "proj";
};

TEST_F(ClaudeScannerTest, ProjectsAreListedNewestFirstFromTheConfiguredHomeOrTheDefault) {
    for (const char* name : {"old", "new-a", "new-b"}) fs::create_directories(projects() / name);
    // A plain file among the project folders must not be listed; the count of three below depends
    // on that.
    write_text_file(projects() / "not-a-project.jsonl", "");
    // Times are set once the folders exist, and nothing is written into them afterwards, since a
    // new entry would move a folder's time.
    set_mtime(projects() / "old", 1'700'000'000);
    set_mtime(projects() / "new-a", 1'800'000'000);
    set_mtime(projects() / "new-b", 1'800'000'000);

    // An empty setting and a path that does not exist both fall back to the .claude folder of the
    // home, so all three give the same list.
    for (const char* configured : {"~/.claude", "", "/does/not/exist"}) {
        auto listed = get_claude_projects(configured);
        ASSERT_TRUE(listed) << listed.error();
        ASSERT_EQ(listed->size(), 3u) << configured;
        // new-a and new-b have the same time, so only the place of the oldest is certain.
        EXPECT_EQ(listed->back().name, "old");
        // 1,700,000,000 seconds after the epoch, written in UTC.
        EXPECT_EQ(listed->back().lastModified, "2023-11-14T22:13:20+00:00");
        EXPECT_EQ(listed->back().path, (projects() / "old").string());
    }
    // With the default folder gone too there is nothing to fall back on, and the error quotes the
    // setting as it was given.
    fs::remove_all(home_.path() / ".claude");
    auto missing = get_claude_projects("~/nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Claude home directory not found. Tried: ~/nowhere");

    // A Claude home without a projects folder is a valid, empty one and no error.
    fs::create_directories(home_.path() / ".claude");
    auto empty = get_claude_projects("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(ClaudeScannerTest, ScanReadsIdsAndTimesFromTheFirstAndLastLines) {
    const fs::path folder = projects() / "p";
    // Blank lines before, between and after the entries are not taken for the first or last one.
    // The times 0 s and 1.250 s give the duration of 1250 ms checked below.
    write_text_file(folder / "a.jsonl", "\n" + line("sid-a", "2025-01-01T00:00:00Z") + "\n\n" +
                                            line("sid-a", "2025-01-01T00:00:01.250Z") + "\n  \n");
    // No id on the first line: the last one's; neither: the file name.
    write_text_file(folder / "b.jsonl", R"({"type":"summary","timestamp":"not a time"})"
                                        "\n" +
                                            line("sid-b", "2025-01-01T00:00:05Z"));
    // This entry has neither id nor time, so the id "c" can only come from the file name.
    write_text_file(folder / "c.jsonl", R"({"type":"user","cwd":")" + project_.string() + "\"}");
    auto scanned = scan_claude_sessions(home_.path() / ".claude", std::nullopt);
    ASSERT_TRUE(scanned) << scanned.error();
    ASSERT_EQ(scanned->size(), 3u);
    std::sort(scanned->begin(), scanned->end(), [](auto& x, auto& y) { return x.file_name < y.file_name; });

    const SessionInfo& a = (*scanned)[0];
    EXPECT_EQ(a.session_id, "sid-a");
    // The project name is that of the Claude folder, "p", while the copy lies under the package
    // name, "demo".
    EXPECT_EQ(a.project_name, "p");
    EXPECT_EQ(a.duration_ms, 1250);
    EXPECT_EQ(a.cwd, project_.string());
    EXPECT_EQ(a.file_path, home_.data_dir() / "sessions" / "claude-code" / "demo" / "sid-a.jsonl");
    // The size is that of the converted copy, not of the source file.
    EXPECT_EQ(a.file_size, fs::file_size(a.file_path));

    const SessionInfo& b = (*scanned)[1];
    EXPECT_EQ(b.session_id, "sid-b");
    EXPECT_FALSE(b.session_start_time);
    EXPECT_EQ(b.session_end_time, platform::parse_rfc3339("2025-01-01T00:00:05Z").value());
    // The first line's time cannot be read, so there is an end but no start, and a duration needs
    // both.
    EXPECT_FALSE(b.duration_ms);

    const SessionInfo& c = (*scanned)[2];
    EXPECT_EQ(c.session_id, "c");
    EXPECT_FALSE(c.session_start_time);
    EXPECT_EQ(c.file_size, 0u);  // an empty copy: no entry made a line
}

// The line that gives a session's start gives its end too when nothing but blank lines follows
// it, however it is surrounded, a huge line as well; a first line the strict reader refuses is
// passed over even where its document reads.
TEST_F(ClaudeScannerTest, ASessionOfOneEntryStartsAndEndsWithIt) {
    struct Case {
        std::string id;
        std::string text;
        std::string time;  // the session's start and end
    };
    const std::string time = "2025-01-01T00:00:02Z";
    const auto entry = [&](std::string_view id) { return line(id, time); };
    std::string huge = entry("huge");
    // Replaces the four characters of "hi" with its quotes by 3,145,728 letters in quotes, so the
    // line stays valid JSON.
    huge.replace(huge.find(R"("hi")"), 4, '"' + std::string(3 * 1024 * 1024, 'w') + '"');
    // The timestamp is given twice with the same value, so it is the repetition that gets the line
    // refused. Start and working folder must then come from the second line, at second 03 and not
    // 09.
    const std::string repeated_key = R"({"type":"user","timestamp":"2025-01-01T00:00:09Z","sessionId":"repeated",)"
                                     R"("timestamp":"2025-01-01T00:00:09Z"})";
    const std::vector<Case> cases{
        {"alone", entry("alone"), time},
        {"fed", entry("fed") + "\n", time},
        {"padded", "\n \n" + entry("padded") + "\r\n\n  \n", time},
        {"after-damage", "not json\n" + entry("after-damage"), time},
        {"marked", "\xEF\xBB\xBF" + entry("marked") + "\n", time},
        {"huge", huge, time},
        {"repeated", repeated_key + "\n" + line("repeated", "2025-01-01T00:00:03Z"), "2025-01-01T00:00:03Z"},
    };
    for (const Case& c : cases) write_text_file(projects() / "p" / (c.id + ".jsonl"), c.text);
    // An id that is a number leaves the whole file out. It is not among the cases, so the count
    // below also proves that it is missing.
    write_text_file(projects() / "p" / "typed.jsonl",
                    R"({"type":"user","uuid":"u","timestamp":"2025-01-01T00:00:02Z","sessionId":7})"
                    "\n");

    auto scanned = scan_claude_sessions(home_.path() / ".claude", std::nullopt);
    ASSERT_TRUE(scanned) << scanned.error();
    ASSERT_EQ(scanned->size(), cases.size());
    for (const Case& c : cases) {
        const auto found = std::find_if(scanned->begin(), scanned->end(),
                                        [&](const SessionInfo& info) { return info.session_id == c.id; });
        ASSERT_NE(found, scanned->end()) << c.id;
        const auto expected = platform::parse_rfc3339(c.time).value();
        EXPECT_EQ(found->session_start_time, expected) << c.id;
        EXPECT_EQ(found->session_end_time, expected) << c.id;
        // One entry gives a duration of zero, not a missing one.
        EXPECT_EQ(found->duration_ms, 0) << c.id;
        EXPECT_EQ(found->cwd, project_.string()) << c.id;
        EXPECT_EQ(found->file_size, fs::file_size(found->file_path)) << c.id;
        const std::string copy = read_text_file(found->file_path);
        // The copy's single line has no newline after it. Files of two lines reach zero as well,
        // since their first line adds nothing.
        EXPECT_EQ(std::count(copy.begin(), copy.end(), '\n'), 0) << c.id;  // one canonical line
        EXPECT_THAT(copy, HasSubstr(R"("sessionId":")" + c.id + "\"")) << c.id;
    }
    // Exactly one warning: the damaged and refused first lines of the cases above cost no file.
    EXPECT_THAT(warnings(), ElementsAre(HasSubstr("typed.jsonl: Failed to parse first line: invalid type")));
}

// A first line of megabytes is read without a document, its entry and its working folder in one
// pass where that reads them: it gives what the same line gives short, with a working folder
// written twice or as no string, or an id given twice, which the strict reader refuses, as well.
TEST_F(ClaudeScannerTest, AHugeFirstLineGivesTheHeadOfAShortOne) {
    struct Case {
        std::string id;
        std::string members;  // of the first line, after its id
        std::string start;
        std::string cwd;
    };
    const std::string first = "2025-01-01T00:00:01Z";
    const std::string second = "2025-01-01T00:00:02Z";
    const fs::path other = home_.path() / "other";
    write_text_file(other / "package.json", R"({"name": "other"})");
    const std::string in_other = R"("cwd":")" + other.string() + "\"";
    const std::vector<Case> cases{
        {"plain", in_other, first, other.string()},
        {"twice", in_other + R"(,"cwd":"/elsewhere")", first, other.string()},
        {"number", R"("cwd":5)", first, project_.string()},
        {"null", R"("cwd":null)", first, project_.string()},
        {"refused", R"("sessionId":"again",)" + in_other, second, other.string()},
    };
    const auto id_of = [](const Case& c, std::size_t size) { return c.id + (size > 2 ? "-huge" : "-short"); };
    // The short text has 2 bytes and the huge one 3,145,728; id_of tells them apart by the size.
    const std::size_t sizes[] = {2, std::size_t{3} << 20};
    for (const Case& c : cases) {
        for (const std::size_t size : sizes) {
            const std::string id = id_of(c, size);
            // Only the first line varies. The second carries the later time and the fixture's
            // project folder, so a value taken from there is easy to tell from one of the first
            // line.
            const std::string head = R"({"type":"user","uuid":"u","timestamp":")" + first + R"(","sessionId":")" + id +
                                     "\"," + c.members + R"(,"message":{"role":"user","content":")" +
                                     std::string(size, 'w') + "\"}}";
            write_text_file(projects() / "p" / (id + ".jsonl"), head + "\n" + line(id, second));
        }
    }
    auto scanned = scan_claude_sessions(home_.path() / ".claude", std::nullopt);
    ASSERT_TRUE(scanned) << scanned.error();
    // Five cases in two sizes make ten sessions, each with an id of its own.
    ASSERT_EQ(scanned->size(), 2 * cases.size());
    for (const Case& c : cases) {
        for (const std::size_t size : sizes) {
            const std::string id = id_of(c, size);
            const auto found = std::find_if(scanned->begin(), scanned->end(),
                                            [&](const SessionInfo& info) { return info.session_id == id; });
            ASSERT_NE(found, scanned->end()) << id;
            EXPECT_EQ(found->session_start_time, platform::parse_rfc3339(c.start).value()) << id;
            EXPECT_EQ(found->cwd, c.cwd) << id;
        }
    }
}

TEST_F(ClaudeScannerTest, FilesThatFailAreLoggedAndLeftOutTheOthersAreScanned) {
    const fs::path folder = projects() / "p";
    // Blank lines alone count as an empty file.
    write_text_file(folder / "empty.jsonl", " \n\n");
    write_text_file(folder / "bad-first.jsonl", "not json\n" + line("x", "2025-01-01T00:00:00Z"));
    write_text_file(folder / "bad-last.jsonl", line("x", "2025-01-01T00:00:00Z") + "\n{");
    write_text_file(folder / "no-cwd.jsonl", line("nc", "2025-01-01T00:00:00Z", false));
    std::string late;
    for (int i = 0; i < 50; ++i) late += "\n";
    write_text_file(folder / "late-cwd.jsonl",
                    line("late", "2025-01-01T00:00:00Z", false) + late + line("late", "2025-01-01T00:00:00Z"));
    // All three hold broken JSON, which would be logged if they were read; the two warnings
    // expected below show that they were not. The suffix is matched with its case.
    for (const char* skipped : {"agent-3f.jsonl", "s.JSONL", "s.jsonl.tmp"}) write_text_file(folder / skipped, "{");
    // A leading dot does not hide a session file.
    write_text_file(folder / ".x.jsonl", line("hidden", "2025-01-01T00:00:00Z"));

    auto scanned = scan_claude_sessions(home_.path() / ".claude", std::nullopt);
    ASSERT_TRUE(scanned);
    // A damaged first line and a last line still being written are passed over: both files hold
    // session "x", which is kept once.
    ASSERT_EQ(scanned->size(), 3u);
    std::sort(scanned->begin(), scanned->end(), [](auto& x, auto& y) { return x.session_id < y.session_id; });
    EXPECT_EQ((*scanned)[0].session_id, "hidden");
    // The scan looks at 50 lines for the working directory; the conversion then finds it itself.
    EXPECT_EQ((*scanned)[1].session_id, "late");
    EXPECT_FALSE((*scanned)[1].cwd);
    EXPECT_EQ((*scanned)[2].session_id, "x");

    // Sorted because the order in which files fail is not part of what is tested.
    std::vector<std::string> seen = warnings();
    std::sort(seen.begin(), seen.end());
    const std::string prefix = "Failed to parse session " + folder.string() + "/";
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], prefix + "empty.jsonl: File is empty");
    EXPECT_EQ(seen[1], prefix + "no-cwd.jsonl: Failed to convert session: No CWD available - session will not "
                                "be cached until CWD is found");
}

// No selection means every folder, an empty one means none, and "alpha" does not match the folder
// "Alpha".
TEST_F(ClaudeScannerTest, SelectionNamesFoldersExactly) {
    write_text_file(projects() / "Alpha" / "a.jsonl", line("a", "2025-01-01T00:00:00Z"));
    write_text_file(projects() / "beta" / "b.jsonl", line("b", "2025-01-01T00:00:00Z"));
    auto names = [&](const std::optional<std::vector<std::string>>& selection) {
        std::vector<std::string> ids;
        // Kept in a variable because the loop runs over a list inside it; a temporary could be
        // gone before the first step.
        const auto scanned = scan_claude_sessions(home_.path() / ".claude", selection);
        for (const SessionInfo& s : scanned.value()) ids.push_back(s.session_id);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    EXPECT_THAT(names(std::nullopt), ElementsAre("a", "b"));
    EXPECT_THAT(names(std::vector<std::string>{"alpha", "beta"}), ElementsAre("b"));
    EXPECT_THAT(names(std::vector<std::string>{}), ElementsAre());

    // Without a projects folder the scan succeeds with nothing found.
    fs::remove_all(projects());
    EXPECT_TRUE(scan_claude_sessions(home_.path() / ".claude", std::nullopt).value().empty());
}

}  // namespace
}  // namespace sessalink::providers::claude
