/*
 * Checks the command table and the router: which names exist, how bad arguments are reported, and
 * how a handler's value reaches the caller. Most tests go through the fixture's call, which builds
 * a router over a given table, dispatches one command to the pool and blocks for the answer. Tests
 * that need to see what a handler receives take a copy of the table and replace handlers in it
 * before the router is built. Argument errors are tested with the table unchanged, since they must
 * be found before a handler does any work.
 */
#include "commands/router.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/task_pool.h"

namespace sessalink::commands {
namespace {

using nlohmann::json;

class RouterTest : public ::testing::Test {
protected:
    // Calls the router and waits for the answer; nullopt when the name is not in the table.
    std::optional<Result<json>> call(std::string name, json args, std::vector<CommandEntry> table = command_table()) {
        // Each call gets a router of its own, so a changed table passed by one test can't affect
        // another.
        CommandRouter router(pool_.get_executor(), std::move(table));
        std::promise<Result<json>> answer;
        auto future = answer.get_future();
        if (!router.dispatch(
                name, std::move(args), [&](Result<json> r) { answer.set_value(std::move(r)); }, nullptr, nullptr))
            return std::nullopt;
        // The result has two layers: the outer optional says whether the name was found, the inner
        // Result whether the command succeeded. A refused argument is therefore a filled optional
        // holding an error.
        return future.get();
    }

    // Two threads are the least that the concurrency test can finish with, as both of its handlers
    // block until the other has started.
    platform::TaskPool pool_{2};
};

// The table with every handler answering the optional count it was given.
std::vector<CommandEntry> counting_handlers() {
    auto table = command_table();
    for (auto& entry : table) {
        // Cleared so that the replacement below is the one handler left on an entry that was
        // deferred.
        entry.deferred = nullptr;
        entry.handler = [](const CommandCall& call) -> Result<json> {
            // Absent and null both become 0, so a test must pass some other number to prove that a
            // given count arrives.
            return json(call.args.optional_count("maxLines").value_or(0));
        };
    }
    return table;
}

TEST_F(RouterTest, TableHoldsTheFiftySevenCommandsOnce) {
    const auto table = command_table();
    // A set drops repeats, so a name entered twice would leave the table at 57 entries but the set
    // at 56; comparing both sizes catches it.
    std::set<std::string_view> names;
    for (const auto& entry : table) {
        names.insert(entry.name);
        EXPECT_GE(entry.name.size(), 11u) << entry.name;
        EXPECT_LE(entry.name.size(), 31u) << entry.name;
        // An entry may have either kind of handler; one with neither could be found by name but
        // never answered.
        EXPECT_TRUE(entry.handler || entry.deferred) << entry.name;
    }
    EXPECT_EQ(table.size(), 57u);
    EXPECT_EQ(names.size(), 57u);
    for (const char* name : {"load_config_command", "start_opencode_watcher", "get_cursor_watcher_status",
                             "migrate_to_canonical_command", "execute_sql", "open_folder_in_os"})
        EXPECT_TRUE(names.contains(name)) << name;
}

TEST_F(RouterTest, NamesMatchByteForByte) {
    for (const char* name : {"Load_config_command", "load_config_command ", " load_config_command", "nope", ""}) {
        // False here means an empty optional, so the name itself was not found. A command that was
        // found and then failed would count as true and break the test.
        EXPECT_FALSE(call(name, json::object())) << '"' << name << '"';
        EXPECT_EQ(command_not_found(name), fmt::format("Command {} not found", name));
    }
}

TEST_F(RouterTest, ArgumentErrorsNameKeyCommandAndReason) {
    struct Case {
        const char* command;
        json args;
        const char* error;
    };
    // The cases separate errors that look alike. For a count, -1 is an integer out of range and
    // gives an invalid value, while 2.5 is the wrong type. A missing key has its own wording, a
    // null for the required dryRun is a type error, and the string "1" is not converted to a
    // number. In the projects list the first element is fine and the second is reported, under the
    // key of the whole list.
    const std::vector<Case> cases{
        {"get_provider_logs", json::object(),
         "invalid args `provider` for command `get_provider_logs`: command get_provider_logs missing required key provider"},
        {"get_provider_logs",
         {{"provider", 5}},
         "invalid args `provider` for command `get_provider_logs`: invalid type: integer `5`, expected a string"},
        {"get_provider_logs",
         {{"provider", "app"}, {"maxLines", -1}},
         "invalid args `maxLines` for command `get_provider_logs`: invalid value: integer `-1`, expected u64"},
        {"get_provider_logs",
         {{"provider", "app"}, {"maxLines", 2.5}},
         "invalid args `maxLines` for command `get_provider_logs`: invalid type: floating point `2.5`, expected u64"},
        {"save_provider_config_command",
         {{"providerId", "codex"}, {"config", "x"}},
         "invalid args `config` for command `save_provider_config_command`: invalid type: string \"x\", expected struct "
         "ProviderConfig"},
        {"start_claude_watcher",
         {{"projects", json::array({"a", true})}},
         "invalid args `projects` for command `start_claude_watcher`: invalid type: boolean `true`, expected a string"},
        {"migrate_to_canonical_command",
         {{"provider", "codex"}, {"dryRun", nullptr}},
         "invalid args `dryRun` for command `migrate_to_canonical_command`: invalid type: null, expected a boolean"},
        {"execute_sql",
         {{"sql", "select 1"}, {"params", json::object()}},
         "invalid args `params` for command `execute_sql`: invalid type: map, expected a sequence"},
        {"get_session_git_diff",
         {{"cwd", "/x"}, {"firstCommitHash", "a"}, {"latestCommitHash", "b"}, {"isActive", false}, {"sessionStartTime", "1"}},
         "invalid args `sessionStartTime` for command `get_session_git_diff`: invalid type: string \"1\", expected i64"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        // Checks just that the command was found; the error inside is compared on the next line.
        ASSERT_TRUE(answer) << c.command;
        EXPECT_EQ(answer->error(), c.error);
    }
}

// A NUL would cut the path where the system reads it, naming another file than the page sent.
TEST_F(RouterTest, PathsHoldingNulAreRefusedByEveryCommandThatTakesOne) {
    // The length is given because a string built from the bare literal would end at the NUL and
    // hold just "/etc". Four characters, the NUL and three more make 8.
    const std::string cut("/etc\0zzz", 8);
    // The other arguments of the diff command are valid, so the path is the one thing left to
    // refuse.
    const json diff{{"firstCommitHash", "a"}, {"latestCommitHash", "b"}, {"isActive", false}};
    struct Case {
        const char* command;
        const char* key;
        json args;
    };
    const std::vector<Case> cases{
        {"check_directory_exists", "path", {{"path", cut}}},
        {"open_folder_in_os", "path", {{"path", cut}}},
        {"scan_projects_command", "directory", {{"providerId", "claude"}, {"directory", cut}}},
        {"get_session_content", "filePath", {{"provider", "claude"}, {"filePath", "/a/s.jsonl" + cut}, {"sessionId", "s"}}},
        {"get_session_git_diff", "cwd",
         [&] {
             // Copies the shared arguments and adds the path, leaving the constant as it was. The
             // lambda is called on the spot to give the case its value.
             json args = diff;
             args["cwd"] = cut;
             return args;
         }()},
        {"scan_context_files", "cwd", {{"cwd", cut}}},
        {"scan_claude_files", "cwd", {{"cwd", cut}}},
        {"load_setup_instructions_command", "fileName", {{"fileName", "claude.md" + cut}}},
        {"start_claude_watcher", "projects", {{"projects", json::array({"a", cut})}}},
    };
    // The error names the key and the command but does not repeat the path. For the projects list
    // this also shows that elements after the first are looked at.
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        ASSERT_TRUE(answer) << c.command;
        EXPECT_EQ(answer->error(),
                  fmt::format("invalid args `{}` for command `{}`: a path must not contain a NUL character", c.key,
                              c.command));
    }
}

TEST_F(RouterTest, OptionalArgumentsMayBeAbsentOrNull) {
    const std::vector<std::pair<json, int>> cases{{json{{"provider", "app"}}, 0},
                                                  {json{{"provider", "app"}, {"maxLines", nullptr}}, 0},
                                                  {json{{"provider", "app"}, {"maxLines", 100}}, 100}};
    for (const auto& [args, count] : cases) {
        auto answer = call("get_provider_logs", args, counting_handlers());
        // The first half asks whether the name was found, the second whether the handler
        // succeeded; both must hold before the value is read through two dereferences.
        ASSERT_TRUE(answer && *answer) << args.dump();
        EXPECT_EQ(**answer, count) << args.dump();
    }
}

TEST_F(RouterTest, HandlerReceivesTypedArgumentsAndItsValueIsTheAnswer) {
    auto table = command_table();
    for (auto& entry : table)
        if (entry.name == "get_provider_logs")
            entry.handler = [](const CommandCall& call) -> Result<json> {
                return json{{"provider", call.args.text("provider")},
                            {"max", call.args.optional_count("maxLines").value_or(0)}};
            };
    auto answer = call("get_provider_logs", {{"provider", "codex"}, {"maxLines", 7}}, table);
    ASSERT_TRUE(answer && *answer);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(**answer, (json{{"provider", "codex"}, {"max", 7}}));
}

TEST_F(RouterTest, ConcurrentCallsOfOneCommandEachGetAnAnswer) {
    // Both handlers wait for each other: the test only ends when the calls run at the same time.
    std::promise<void> first_in, second_in;
    // The futures are taken before any handler can run, since a promise gives out its future once.
    // Each handler then waits on the one that the other fulfils.
    auto first_seen = first_in.get_future().share(), second_seen = second_in.get_future().share();
    std::atomic<int> entered{0};
    auto table = command_table();
    for (auto& entry : table)
        if (entry.name == "get_upload_queue_status")
            entry.handler = [&](const CommandCall&) -> Result<json> {
                // The atomic counter hands out the roles: whichever call arrives first reads 0 and
                // signals first_in, the other reads 1 and signals second_in. Each signals before
                // it waits; the other way round both would wait forever.
                if (entered++ == 0) {
                    first_in.set_value();
                    second_seen.wait();
                } else {
                    second_in.set_value();
                    first_seen.wait();
                }
                return json(true);
            };
    CommandRouter router(pool_.get_executor(), std::move(table));
    // One promise per call, so that an answer delivered twice to one caller and never to the other
    // can't pass.
    std::promise<Result<json>> a, b;
    ASSERT_TRUE(router.dispatch(
        "get_upload_queue_status", {}, [&](Result<json> r) { a.set_value(r); }, nullptr, nullptr));
    ASSERT_TRUE(router.dispatch(
        "get_upload_queue_status", {}, [&](Result<json> r) { b.set_value(r); }, nullptr, nullptr));
    // Waiting for both answers also keeps the promises and futures that the handlers hold by
    // reference alive while they are in use.
    EXPECT_TRUE(a.get_future().get());
    EXPECT_TRUE(b.get_future().get());
}

}  // namespace
}  // namespace sessalink::commands
