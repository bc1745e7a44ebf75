// Chat files written by released Gemini CLI versions convert without losing a message.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/digest.h"
#include "platform/utf8_text.h"
#include "providers/gemini/converter.h"
#include "providers/gemini/projects.h"
#include "providers/gemini/scanner.h"
#include "support/real_scenarios.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::gemini {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

fs::path scenarios_folder() { return real_scenarios_folder("gemini-code"); }

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, as an empty text is found at every position and the loop would
// not end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Where a scenario ended up in the test's home. `cwd` is the moved working folder and `hash` its
// SHA-256, so the two belong together; `chats` holds the paths of the installed files, not of the
// fixtures.
struct Installed {
    fs::path gemini;
    std::string cwd;
    std::string hash;
    std::vector<fs::path> chats;  // single-document chat files
};

// Copies a scenario's home into the test's, moving its working folder (and so its hash) there.
Installed install_scenario(const fs::path& scenario, const fs::path& home) {
    const json about = json::parse(read_text_file(scenario / "scenario.json"));
    const std::string old_cwd = about["cwd"];
    std::string cwd = old_cwd;
    // `/home/dev/projects/proj` becomes `<home>/projects/proj`. A scenario's cwd must lie below
    // that prefix; otherwise it stays as recorded, and the package.json below would be written
    // outside the temporary home.
    replace_all(cwd, "/home/dev/projects/", (home / "projects").string() + "/");
    const std::string old_hash = platform::sha256_hex(old_cwd);
    Installed installed{home / ".gemini", cwd, platform::sha256_hex(cwd), {}};
    for (const auto& entry : fs::recursive_directory_iterator(scenario / ".gemini")) {
        if (!entry.is_regular_file()) continue;
        std::string text = read_text_file(entry.path());
        // Folder and hash have to move together: the hash is taken over the path, so a text with
        // the new path and the old hash would no longer match its own project.
        replace_all(text, old_cwd, cwd);
        replace_all(text, old_hash, installed.hash);
        std::string relative = fs::relative(entry.path(), scenario / ".gemini").string();
        // The hash is also a folder name below tmp, so the file's place changes along with its
        // text.
        replace_all(relative, old_hash, installed.hash);
        write_text_file(installed.gemini / relative, text);
        // extension() gives the whole last suffix, so `.jsonl` files are installed too but not
        // listed as chats.
        if (entry.path().extension() == ".json" && entry.path().filename().string().starts_with("session-")) {
            installed.chats.push_back(installed.gemini / relative);
        }
    }
    // The name differs from the `proj` that the scan is expected to report, so a project name
    // taken from this file would be noticed.
    write_text_file(fs::path(cwd) / "package.json", R"({"name": "demo"})");
    return installed;
}

// Compares a chat with its converted copy in two passes: the copy's lines are checked one by one
// and indexed by uuid, then each source message and tool call is looked up in that index. The ids
// of the source must therefore survive as uuids.
void expect_faithful_copy(const fs::path& chat, const fs::path& copy, const std::string& cwd) {
    static const std::regex canonical_time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    const json source = json::parse(read_text_file(chat));
    std::map<std::string, json> by_uuid;
    std::set<std::string> tool_uses;
    for (const json& line : json_lines(copy)) {
        // emplace refuses a key that is already there, so a repeated uuid fails here.
        EXPECT_TRUE(by_uuid.emplace(line["uuid"], line).second) << line["uuid"];
        EXPECT_EQ(line["sessionId"], source["sessionId"]);
        EXPECT_EQ(line["cwd"], cwd);
        EXPECT_TRUE(std::regex_match(line["timestamp"].get<std::string>(), canonical_time)) << line["timestamp"];
        // Content may also be a plain string, which has no blocks; the empty array then skips the
        // loop.
        for (const json& block : line["message"]["content"].is_array() ? line["message"]["content"] : json::array()) {
            if (block["type"] == "tool_use") tool_uses.insert(block["id"]);
            if (block["type"] == "tool_result") {
                // tool_uses is filled while the lines are read in order, so this also demands that
                // a result comes after the call it answers.
                EXPECT_TRUE(tool_uses.contains(block["tool_use_id"]));
            }
        }
    }
    for (const json& message : source["messages"]) {
        // A message with neither text nor thoughts may have no line of its own; its tool calls are
        // still checked in the last loop.
        if (message["content"] == "" && !message.contains("thoughts")) continue;
        // A failed ASSERT leaves only this helper, and the calling test goes on with the next
        // chat. The check has to come first, as operator[] below would insert an empty entry for
        // an unknown id.
        ASSERT_TRUE(by_uuid.contains(message["id"])) << message["id"];
        const json& line = by_uuid[message["id"]];
        EXPECT_EQ(line["type"], message["type"] == "user" ? "user" : "assistant");
        if (!message.contains("tokens")) continue;
        const json& tokens = message["tokens"];
        const json& usage = line["message"]["usage"];
        // The source counts cached tokens as part of the input, the copy apart from it: input 10
        // with cached 2 must give 8 and 2. Output sums three counts, so 5 with thoughts 3 and tool
        // 1 must give 9.
        EXPECT_EQ(usage["input_tokens"], tokens["input"].get<int>() - tokens["cached"].get<int>());
        EXPECT_EQ(usage["output_tokens"],
                  tokens["output"].get<int>() + tokens["thoughts"].get<int>() + tokens["tool"].get<int>());
        EXPECT_EQ(usage["cache_read_input_tokens"], tokens["cached"]);
        EXPECT_FALSE(usage.contains("cache_creation_input_tokens"));
    }
    for (const json& message : source["messages"]) {
        for (const json& call : message.value("toolCalls", json::array())) {
            EXPECT_TRUE(by_uuid.contains(call["id"]));
            if (call.contains("result")) {
                // If the result line is missing, operator[] yields a null value whose parentUuid
                // is null too, so the comparison fails instead of crashing.
                EXPECT_EQ(by_uuid[call["id"].get<std::string>() + "_result"]["parentUuid"], call["id"]);
            }
        }
    }
}

// A session of the same project that reads a file in it, as coding sessions do: the listing
// resolves the project from it and keeps the directory in the registry.
void add_session_naming_the_project(const Installed& installed) {
    // The content is empty, which leaves the tool call's path as the only hint to the folder. The
    // file is not added to `installed.chats`, so the loops over those do not check it.
    write_text_file(installed.gemini / "tmp" / installed.hash / "chats" / "session-seed.json",
                    R"({"sessionId":"seed","projectHash":")" + installed.hash +
                        R"(","startTime":"a","lastUpdated":"b","messages":[{"id":"m","timestamp":"t","type":"gemini",)"
                        R"("content":"","toolCalls":[{"id":"c","name":"read_file","args":{"absolute_path":")" +
                        installed.cwd + R"(/notes.txt"}}]}]})");
}

TEST(RealGeminiSessionsTest, EverySingleDocumentChatConvertsWithItsMessages) {
    const fs::path scenarios = scenarios_folder();
    SKIP_WITHOUT_REAL_FIXTURES(scenarios);
    int converted = 0;
    for (const auto& scenario : fs::directory_iterator(scenarios)) {
        SCOPED_TRACE(scenario.path().filename().string());
        // A new home for each scenario keeps copies and registry entries of one from reaching the
        // next.
        TempHome home;
        const Installed installed = install_scenario(scenario.path(), home.path());
        const fs::path unresolved_folder = home.data_dir() / "sessions" / "gemini-code" /
                                           ("gemini-" + installed.hash.substr(0, 8));
        for (const fs::path& chat : installed.chats) {
            // Before the project is known, a session whose own texts do not lead to its folder is
            // filed under the name the project listing shows.
            auto alone = convert_gemini_session(chat, chat.stem().string());
            ASSERT_TRUE(alone) << alone.error().message;
            // The added slash keeps a sibling folder from counting: with cwd ending in `proj`, a
            // path in `proj2` is no match.
            const bool names_its_folder = read_text_file(chat).find(installed.cwd + "/") != std::string::npos;
            // Holds in both directions: a chat that names its folder must not land under the
            // fallback name, and one that does not must.
            EXPECT_EQ(alone->parent_path() == unresolved_folder, !names_its_folder) << *alone;
        }
        add_session_naming_the_project(installed);
        ::testing::internal::CaptureStderr();
        // Has to run after the conversions above, which need an unknown project, and before the
        // scan, which needs the registry entry written here.
        ASSERT_TRUE(get_gemini_projects(installed.gemini.string()));
        ::testing::internal::GetCapturedStderr();

        auto found = scan_gemini_sessions(installed.gemini, std::nullopt);
        ASSERT_TRUE(found) << found.error();
        for (const fs::path& chat : installed.chats) {
            SCOPED_TRACE(chat.filename().string());
            // The session id is the file name without `.json`, the same stem that was passed to
            // the conversion, not the sessionId in the text.
            const auto info = std::find_if(found->begin(), found->end(),
                                           [&](const SessionInfo& s) { return s.session_id == chat.stem().string(); });
            ASSERT_NE(info, found->end());
            EXPECT_EQ(info->project_name, "proj");
            expect_faithful_copy(chat, info->file_path, installed.cwd);
            ++converted;
        }
        // The scan has to move the copies made before the project was known, not just write new
        // ones beside them.
        EXPECT_FALSE(fs::exists(unresolved_folder)) << "a copy stays under the unresolved project's name";
    }
    // Guards against loops that check nothing, as when no chat is picked up. A fixture with
    // further chats changes this number.
    EXPECT_EQ(converted, 4);
}

// The newest tool version writes JSON-lines chats ("session-….jsonl") in folders named by the
// project: nothing reads them as chat files, converts them, or changes them.
TEST(RealGeminiSessionsTest, JsonLinesChatsAreLeftAlone) {
    const fs::path scenario = scenarios_folder() / "plain";
    SKIP_WITHOUT_REAL_FIXTURES(scenario);
    TempHome home;
    const Installed installed = install_scenario(scenario, home.path());
    const fs::path chats = installed.gemini / "tmp" / "proj" / "chats";
    // Holds the content of each installed file, taken before the listing and the scan run.
    std::map<fs::path, std::string> before;
    for (const auto& entry : fs::recursive_directory_iterator(installed.gemini)) {
        if (entry.is_regular_file()) before[entry.path()] = read_text_file(entry.path());
    }
    ::testing::internal::CaptureStderr();
    auto listed = get_gemini_projects(installed.gemini.string());
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    // The folder name takes the place of a hash here; it is shorter than eight characters, so the
    // fallback name uses all of it.
    EXPECT_EQ(listed->front().name, "gemini-proj");
    auto found = scan_gemini_sessions(installed.gemini, std::nullopt);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    for (const auto& [path, text] : before) EXPECT_EQ(read_text_file(path), text) << path;
    // An empty scan result alone would not show this: no copy may have been written either.
    EXPECT_FALSE(fs::exists(home.data_dir() / "sessions" / "gemini-code"));
}

}  // namespace
}  // namespace sessalink::providers::gemini
