// Files that are no plain session files, and folders that cannot be read, in the homes of all
// six assistants: the scan answers, imports the good session beside them and names what it skipped.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "logs/log_entry.h"
#include "logs/logging.h"
#include "platform/digest.h"
#include "providers/claude/scanner.h"
#include "providers/codex/scanner.h"
#include "providers/copilot/scanner.h"
#include "providers/cursor/cursor_store.h"
#include "providers/cursor/scanner.h"
#include "providers/gemini/scanner.h"
#include "providers/opencode/scanner.h"
#include "providers/opencode/storage_tree.h"
#include "support/app_log_capture.h"
#include "support/temp_home.h"
#include "support/text_files.h"
#include "support/unreadable_folder.h"

namespace sessalink {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

using Scan = std::function<Result<std::vector<SessionInfo>>(const fs::path& home)>;

// One assistant: `prepare` writes one good session below the home and returns where an odd
// session file goes (its folder made, the file not); the odd file's folder to lock is
// `locked(odd)`, and a warning about a skipped file or folder names `named(path)`.
struct Assistant {
    // Names the test instance and shows up in failure output, so it must be unique among the
    // assistants and fit for a test name.
    std::string name;
    // The key under which the provider's log is read. The value "cursor" makes warnings() read the
    // application log instead.
    std::string log_name;
    std::function<fs::path(const fs::path& home)> prepare;
    Scan scan;
    // The default suits an assistant whose session file lies directly in the folder that the scan
    // lists. Cursor replaces it, as its store lies one level deeper.
    std::function<fs::path(const fs::path& odd)> locked = [](const fs::path& odd) { return odd.parent_path(); };
    // By default a warning is expected to show the full path of what was skipped. Cursor and
    // OpenCode name the chat or session instead.
    std::function<std::string(const fs::path& skipped)> named = [](const fs::path& skipped) { return skipped.string(); };
    // The folder that holds the good session, to be reached again through a link beside it.
    std::function<fs::path(const fs::path& home)> good_folder;
};

// Makes a project folder with a package.json in it and returns its path. Calling it again with the
// same name writes the same file, so the factories call it whenever they need the path. The path
// goes into JSON texts without escaping, so it must not hold quotes or backslashes.
std::string project(const fs::path& home, std::string_view name = "shop") {
    const fs::path folder = home / "home" / "dev" / std::string(name);
    write_text_file(folder / "package.json", R"({"name": ")" + std::string(name) + R"("})");
    return folder.string();
}

// The good and the odd session lie in two folders below projects, so locking the odd one leaves
// the good one readable. The cwd in the session line is what ties it to the shop project.
Assistant claude() {
    const auto session = [](const fs::path& home, std::string_view id) {
        return R"({"type":"user","uuid":"u1","timestamp":"2025-01-01T00:00:00Z","sessionId":")" + std::string(id) +
               R"(","cwd":")" + project(home) + R"(","message":{"role":"user","content":"hi"}})";
    };
    // The values fill the members in the order of their declaration. The defaults of locked and
    // named are written out again because good_folder comes after them. The lambdas capture by
    // copy, as they are called long after this function has returned.
    return {"claude",
            "claude-code",
            [=](const fs::path& home) {
                const fs::path projects = home / ".claude" / "projects";
                write_text_file(projects / "good" / "good.jsonl", session(home, "good"));
                // Makes the folder and leaves the file out, because each test puts something
                // different at that path.
                fs::create_directories(projects / "odd");
                return projects / "odd" / "odd.jsonl";
            },
            [](const fs::path& home) { return providers::claude::scan_claude_sessions(home / ".claude", std::nullopt); },
            [](const fs::path& odd) { return odd.parent_path(); },
            [](const fs::path& skipped) { return skipped.string(); },
            [](const fs::path& home) { return home / ".claude" / "projects" / "good"; }};
}

// A rollout has two lines: the session_meta with the id and the cwd, and one user message. The
// good and the odd file lie in different day folders, 01 and 02, so that one day can be locked
// without the other.
Assistant codex() {
    const auto rollout = [](const fs::path& home, std::string_view id) {
        return R"({"timestamp":"2025-01-01T10:00:00Z","type":"session_meta","payload":{"id":")" + std::string(id) +
               R"(","timestamp":"p","cwd":")" + project(home) +
               R"(","originator":"cli"}})"
               "\n"
               R"({"timestamp":"2025-01-01T10:00:01Z","type":"response_item","payload":{"type":"message","role":"user","content":"hi"}})";
    };
    return {"codex",
            "codex",
            [=](const fs::path& home) {
                const fs::path month = home / ".codex" / "sessions" / "2026" / "12";
                write_text_file(month / "01" / "rollout-good.jsonl", rollout(home, "good"));
                fs::create_directories(month / "02");
                return month / "02" / "rollout-odd.jsonl";
            },
            [](const fs::path& home) { return providers::codex::scan_codex_sessions(home / ".codex", std::nullopt); },
            [](const fs::path& odd) { return odd.parent_path(); },
            [](const fs::path& skipped) { return skipped.string(); },
            [](const fs::path& home) { return home / ".codex" / "sessions" / "2026" / "12" / "01"; }};
}

// Gemini's folders are named by the SHA-256 of the project path, so the hash in the chat and the
// folder name are worked out from the same string. The message mentions a README.md below the
// project, which lets the scan get from the hash back to the folder.
Assistant gemini() {
    const auto chat = [](const std::string& folder, std::string_view id) {
        return R"({"sessionId":")" + std::string(id) + R"(","projectHash":")" + platform::sha256_hex(folder) +
               R"(","startTime":"2025-01-01T10:00:00Z","lastUpdated":"2025-01-01T10:05:00Z","messages":[)"
               R"({"id":"u1","timestamp":"2025-01-01T10:00:00Z","type":"user","content":"see )" +
               folder + R"(/README.md"}]})";
    };
    return {"gemini",
            "gemini-code",
            [=](const fs::path& home) {
                const fs::path tmp = home / ".gemini" / "tmp";
                // The odd chat belongs to a second project, so its chats folder can be locked
                // while the one of shop stays readable.
                const std::string shop = project(home), site = project(home, "site");
                write_text_file(tmp / platform::sha256_hex(shop) / "chats" / "session-good.json", chat(shop, "good"));
                const fs::path odd_chats = tmp / platform::sha256_hex(site) / "chats";
                fs::create_directories(odd_chats);
                return odd_chats / "session-odd.json";
            },
            [](const fs::path& home) { return providers::gemini::scan_gemini_sessions(home / ".gemini", std::nullopt); },
            [](const fs::path& odd) { return odd.parent_path(); },
            [](const fs::path& skipped) { return skipped.string(); },
            [](const fs::path& home) {
                // Gives the hash folder above chats, worked out again from the project path
                // without writing anything. The path must match the one that project() builds, or
                // the alias test stops at its is_directory check.
                return home / ".gemini" / "tmp" / platform::sha256_hex((home / "home" / "dev" / "shop").string());
            }};
}

Assistant copilot() {
    // A session that reads a file of the trusted project, which places it there.
    const auto events = [](std::string_view id, const std::string& folder) {
        // Three lines: the start of the session, a user message and a shell command that reads the
        // project's README.md. The start event holds no folder, so that command is the one place
        // where the project appears.
        return R"({"id":"e1","timestamp":"2025-01-01T10:00:00Z","type":"session.start","data":{"sessionId":")" +
               std::string(id) +
               R"(","version":1,"producer":"copilot-agent","copilotVersion":"1.0.0","startTime":"2025-01-01T10:00:00Z"}})"
               "\n"
               R"({"id":"e2","timestamp":"2025-01-01T10:00:01Z","type":"user.message","data":{"content":"hi"}})"
               "\n"
               R"({"id":"e3","timestamp":"2025-01-01T10:00:02Z","type":"tool.execution_start","data":{"toolCallId":"c1","toolName":"bash","arguments":{"command":"cat )" +
               folder +
               R"(/README.md"}}})"
               "\n";
    };
    return {
        "copilot",
        "github-copilot",
        [=](const fs::path& home) {
            const fs::path state = home / ".copilot" / "session-state";
            const std::string shop = project(home);
            // The trusted folder must be the same path that the command mentions, since the
            // session is placed by matching the two.
            write_text_file(home / ".copilot" / "config.json", R"({"trusted_folders": [")" + shop + R"("]})");
            write_text_file(state / "good" / "events.jsonl", events("good", shop));
            // Each session has a folder of its own with an events.jsonl in it, so the file name is
            // the same for both and the folder tells them apart.
            fs::create_directories(state / "odd");
            return state / "odd" / "events.jsonl";
        },
        [](const fs::path& home) { return providers::copilot::scan_copilot_sessions(home / ".copilot", std::nullopt); },
        [](const fs::path& odd) { return odd.parent_path(); },
        [](const fs::path& skipped) { return skipped.string(); },
        [](const fs::path& home) { return home / ".copilot" / "session-state" / "good"; }};
}

Assistant cursor() {
    using namespace providers::cursor::testing;
    // Builds a complete chat store: the workspace folder, its entry in the Cursor home and a store
    // with metadata and one user message. It returns a value, so a failed make_store is reported
    // with EXPECT_TRUE, as ASSERT_TRUE needs a function that returns void.
    const auto store = [](const fs::path& home, const std::string& workspace, std::string_view id) {
        fs::create_directories(workspace);
        make_project_entry(home / ".cursor", workspace);
        fs::path file = chat_store(home / ".cursor", workspace, id);
        const nlohmann::json blobs = nlohmann::json::array(
            {{{"id", "m1"}, {"json", {{"id", "m1"}, {"role", "user"}, {"content", "hello"}}}}});
        EXPECT_TRUE(make_store(file, {{"meta", chat_metadata("chat", 1700000000123)}, {"blobs", blobs}}));
        return file;
    };
    // Sets the first four members and keeps the defaults for the rest, which are then replaced one
    // by one below.
    Assistant cursor{
        "cursor", "cursor",
        [=](const fs::path& home) {
            store(home, project(home), "good");
            // The odd store is built in full and then removed. That leaves its folders and the
            // project entry in place with the path itself free, so the scan has a reason to look
            // there.
            fs::path odd = store(home, project(home, "site"), "odd");
            fs::remove(odd);
            return odd;
        },
        [](const fs::path& home) { return providers::cursor::scan_cursor_sessions(home / ".cursor", std::nullopt); }};
    // A workspace folder holds the chat folders.
    cursor.locked = [](const fs::path& odd) { return odd.parent_path().parent_path(); };
    // A store is named by its chat's id.
    cursor.named = [](const fs::path& skipped) {
        // For .../odd/store.db this gives "odd". A locked workspace folder has another file name
        // and is looked for by its full path.
        return skipped.filename() == "store.db" ? skipped.parent_path().filename().string() : skipped.string();
    };
    cursor.good_folder = [](const fs::path& home) {
        // Two steps up from the good chat's store, which is the workspace folder and not the
        // folder of the single chat.
        return providers::cursor::testing::chat_store(home / ".cursor", (home / "home" / "dev" / "shop").string(), "good")
            .parent_path()
            .parent_path();
    };
    return cursor;
}

// One session is spread over project, session, message and part files, so an odd part spoils a
// session whose other files are fine. good_folder stays empty, which makes the alias test skip
// this assistant.
Assistant opencode() {
    const auto storage = [](const fs::path& home) { return home / ".local/share/opencode" / "storage"; };
    Assistant opencode{"opencode", "opencode",
                       [=](const fs::path& home) {
                           providers::opencode::testing::StorageTree tree(storage(home));
                           tree.project("p1", project(home));
                           // Both sessions get a user message, but just the good one gets a text
                           // part. The odd one has an empty part folder, where the test puts its
                           // odd file.
                           for (const std::string session : {"good", "odd"}) {
                               tree.session("p1", session);
                               tree.message(session, "m-" + session, "user", {{"created", 1}});
                           }
                           tree.part("m-good", "p-good", {{"type", "text"}, {"text", "hello"}});
                           fs::create_directories(storage(home) / "part" / "m-odd");
                           return storage(home) / "part" / "m-odd" / "p-odd.json";
                       },
                       [](const fs::path& home) {
                           return providers::opencode::scan_opencode_sessions(home / ".local/share/opencode",
                                                                              std::nullopt);
                       }};
    // A session is read from several folders: the warning names the session.
    opencode.named = [](const fs::path&) { return std::string("odd"); };
    return opencode;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Assistant. Without it a failure would print the raw bytes of the struct.
void PrintTo(const Assistant& assistant, std::ostream* out) { *out << assistant.name; }

// Building the list writes nothing to disk; files appear when a test calls prepare with its own
// home.
std::vector<Assistant> assistants() { return {claude(), codex(), gemini(), copilot(), cursor(), opencode()}; }

// The provider's log's warnings; Cursor warns in the application log.
std::vector<std::string> warnings(const std::string& log_name) {
    // Provider entries give the message alone, while Cursor gives whole log lines that contain
    // "WARN". The callers therefore look for parts of a line. A provider log that cannot be read
    // gives no warnings, which fails the check that expects one.
    std::vector<std::string> found;
    if (log_name == "cursor") {
        for (std::string& line : app_log_lines())
            if (line.find("WARN") != std::string::npos) found.push_back(std::move(line));
    } else if (auto entries = read_provider_logs(log_name)) {
        for (const LogEntry& entry : *entries)
            if (entry.level == "WARN") found.push_back(entry.message);
    }
    return found;
}

std::vector<std::string> session_ids(const std::vector<SessionInfo>& sessions) {
    std::vector<std::string> ids;
    for (const SessionInfo& session : sessions) ids.push_back(session.session_id);
    return ids;
}

// Runs each test once per assistant. The tests have the same shape: prepare the home, put
// something odd in it, scan and compare.
class OddFilesTest : public ::testing::TestWithParam<Assistant> {
protected:
    void SetUp() override { app_log_home(); }

    // The scan finds the good session alone and warns, in a line that names what it skipped, why.
    void expect_only_the_good_session(const fs::path& skipped, std::string_view reason) {
        // A scan that fails as a whole is an error here: one bad file or folder must not cost the
        // user the other sessions.
        auto sessions = GetParam().scan(home_.path());
        ASSERT_TRUE(sessions) << sessions.error();
        // ElementsAre with one matcher asks for exactly one session. The id is matched by a part
        // because its form differs: Gemini's, for instance, comes from the file name and is
        // "session-good".
        EXPECT_THAT(session_ids(*sessions), ::testing::ElementsAre(HasSubstr("good")));
        // The name and the reason have to be in the same warning; two lines with one of them each
        // would not do. Further warnings are allowed.
        EXPECT_THAT(warnings(GetParam().log_name),
                    ::testing::Contains(::testing::AllOf(HasSubstr(GetParam().named(skipped)), HasSubstr(reason))));
    }

    // A new home for each test, so files and links of one test do not reach the next.
    TempHome home_;
};

// Opening a FIFO for reading waits until someone opens it for writing, and nobody does here. A
// scan that opened the file before checking its kind would hang and not fail.
TEST_P(OddFilesTest, AFifoNamedLikeASessionIsSkippedWithoutBlocking) {
    const fs::path odd = GetParam().prepare(home_.path());
    // mkfifo fails when the path exists, which is why prepare must leave the odd file out.
    ASSERT_EQ(::mkfifo(odd.c_str(), 0644), 0);
    expect_only_the_good_session(odd, "not a regular file (a FIFO)");
}

// Reading /dev/zero gives bytes without end, so reading the file to its end would not finish. The
// expected reason names the device and not the link, so the check has to look at what the link
// leads to.
TEST_P(OddFilesTest, ALinkToAnEndlessDeviceIsSkippedWithoutReadingIt) {
    const fs::path odd = GetParam().prepare(home_.path());
    fs::create_symlink("/dev/zero", odd);
    expect_only_the_good_session(odd, "not a regular file (a character device)");
}

TEST_P(OddFilesTest, AnUnreadableFolderIsNamedAndTheRestImported) {
    const fs::path odd = GetParam().prepare(home_.path());
    // Puts a file in the folder, so that there is something the scan fails to reach.
    write_text_file(odd, "{}");
    const fs::path locked = GetParam().locked(odd);
    // Must come after the file has been written, since the folder cannot be used while it is
    // locked. The guard lives until the end of the test and so covers the scan.
    testing::UnreadableFolder unreadable(locked);
    expect_only_the_good_session(locked, "Permission denied");
}

// A folder reached twice, once through a link beside it, gives each real file once.
TEST_P(OddFilesTest, AFolderReachedAgainThroughALinkIsScannedOnce) {
    // Applies to OpenCode, the one assistant without a good_folder.
    if (!GetParam().good_folder) GTEST_SKIP() << "sessions are not found by their folders";
    (void)GetParam().prepare(home_.path());
    const fs::path good = GetParam().good_folder(home_.path());
    // Makes sure that good_folder gives the folder prepare has just made. With a wrong path the
    // link would lead nowhere and the test would pass without testing anything.
    ASSERT_TRUE(fs::is_directory(good)) << good;
    // The target is a bare name, which is resolved from the link's own folder, so the link points
    // to its neighbour. For Claude this is "0-alias-good" next to "good". In byte order the alias
    // comes before the real folder, so a scan in that order meets the link first.
    fs::create_directory_symlink(good.filename(), good.parent_path() / ("0-alias-" + good.filename().string()));
    auto sessions = GetParam().scan(home_.path());
    ASSERT_TRUE(sessions) << sessions.error();
    // Two entries here would mean that the same file was imported once by its real path and once
    // through the link.
    EXPECT_THAT(session_ids(*sessions), ::testing::ElementsAre(HasSubstr("good")));
}

// The last argument takes the instance name from the assistant, so a failure reads as ".../claude"
// and not as ".../0". Six assistants and four tests make 24 runs, one of which is skipped.
INSTANTIATE_TEST_SUITE_P(EveryAssistant, OddFilesTest, ::testing::ValuesIn(assistants()),
                         [](const auto& instance) { return instance.param.name; });

}  // namespace
}  // namespace sessalink
