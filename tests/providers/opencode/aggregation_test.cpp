/*
 * Checks how one session, stored as separate project, session, message and part JSON files, is
 * folded into a single result: newline-separated JSON lines in time order, plus sums of cost,
 * tokens, tool calls and files. The fixture lays down project p1 and session s in a temporary
 * tree; a test adds messages under the session id and parts under a message id, then aggregates
 * from the tree's path. Failures come back as error strings inside the result, so a test checks
 * the result before it dereferences it.
 */
#include "providers/opencode/aggregation.h"

#include <gtest/gtest.h>

#include "providers/opencode/storage_tree.h"
#include "support/temp_home.h"

namespace sessalink::providers::opencode {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::StorageTree;

class OpenCodeAggregationTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.project("p1", "/work/shop");
        tree_.session("p1", "s");
    }

    // Aggregates session s afresh on each call and parses its content line by line. A failure is
    // recorded with EXPECT, because ASSERT cannot be used in a function that returns a value; the
    // empty vector then makes the caller's size check stop the test before it indexes a line.
    std::vector<json> lines() {
        auto session = aggregate_opencode_session(tree_.path(), "s");
        EXPECT_TRUE(session) << session.error();
        return session ? testing::json_lines(session->content) : std::vector<json>{};
    }

    TempDir dir_;
    // Must stay declared after dir_: members are initialized in declaration order, and this path
    // is built from dir_.
    StorageTree tree_{dir_.path() / "storage"};
};

TEST_F(OpenCodeAggregationTest, FlattensAGeneratedSessionIntoTimeOrderedLinesWithItsSums) {
    tree_.message("s", "m1", "user", {{"created", 1740820500000}});
    tree_.part("m1", "a", {{"type", "text"}, {"text", "Run echo"}});
    // The completed time, 9 s after m1, must leave no trace: the message's line is stamped with
    // created, and the duration below does not reach as far as 9 s.
    tree_.message("s", "m2", "assistant", {{"created", 1740820502250}, {"completed", 1740820509000}});
    tree_.part("m2", "b", {{"type", "text"}, {"text", "Running."}, {"time", {{"start", 1740820502300}}}});
    tree_.part("m2", "c",
               {{"type", "tool"},
                {"tool", "bash"},
                {"callID", "call_1"},
                {"time", {{"start", 1740820502400}}},
                {"state",
                 {{"status", "completed"},
                  {"input", {{"command", "echo hi"}}},
                  {"output", "hi\n"},
                  {"time", {{"start", 1740820503000}, {"end", 1740820503500}}}}}});
    tree_.part("m2", "d",
               {{"type", "step-finish"},
                {"cost", 0.25},
                {"tokens", {{"input", 100}, {"output", 20}, {"reasoning", 5}, {"cache", {{"read", 40}}}}}});
    tree_.message("s", "m3", "assistant", {{"created", 1740820504000}});
    tree_.part("m3", "e", {{"type", "file"}, {"filename", "a.png"}, {"mime", "image/png"}, {"url", "file:///a.png"}});
    // A start of 1 still sorts after the file part, which has no time at all, so the patch comes
    // second in the content of m3's line.
    tree_.part("m3", "f", {{"type", "patch"}, {"files", {"/work/shop/a"}}, {"hash", "h1"}, {"time", {{"start", 1}}}});
    tree_.part("m3", "g", {{"type", "step-finish"}, {"cost", 0.5}, {"tokens", {{"input", 10}, {"output", 2}}}});
    // Has neither times nor output. The call therefore takes m3's own instant, its missing input
    // is written as null, and no tool_result line follows. It still counts as a tool call.
    tree_.part("m3", "h", {{"type", "tool"}, {"tool", "read"}, {"callID", "call_2"}, {"state", {{"status", "error"}}}});

    auto session = aggregate_opencode_session(tree_.path(), "s");
    ASSERT_TRUE(session) << session.error();
    // The tail shared by the expected lines. Line breaks are added between lines only, so the
    // content must not end in one.
    const std::string cwd = R"(,"cwd":"/work/shop"})";
    EXPECT_EQ(
        session->content,
        R"({"sessionId":"s","timestamp":"2025-03-01T09:15:00+00:00","type":"user","message":{"role":"user","content":[{"type":"text","text":"Run echo"}]})" +
            cwd + "\n" +
            R"({"sessionId":"s","timestamp":"2025-03-01T09:15:02.250+00:00","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Running."}]})" +
            cwd + "\n" +
            R"({"sessionId":"s","timestamp":"2025-03-01T09:15:03+00:00","type":"tool_use","message":{"role":"tool","content":[{"type":"tool_use","id":"call_1","name":"bash","input":{"command":"echo hi"}}]})" +
            cwd + "\n" +
            R"({"sessionId":"s","timestamp":"2025-03-01T09:15:03.500+00:00","type":"tool_result","message":{"role":"tool","content":[{"type":"tool_result","tool_use_id":"call_1","content":"hi\n","is_error":false}]})" +
            cwd + "\n" +
            R"({"sessionId":"s","timestamp":"2025-03-01T09:15:04+00:00","type":"tool_use","message":{"role":"tool","content":[{"type":"tool_use","id":"call_2","name":"read","input":null}]})" +
            cwd + "\n" +
            R"({"sessionId":"s","timestamp":"2025-03-01T09:15:04+00:00","type":"assistant","message":{"role":"assistant","content":[{"type":"file","filename":"a.png","mime":"image/png","url":"file:///a.png"},{"type":"patch","files":["/work/shop/a"],"hash":"h1"}]})" +
            cwd);
    EXPECT_EQ(session->project_name, "shop");
    EXPECT_EQ(session->cwd, "/work/shop");
    // From m1's created time to m3's: 1740820504000 - 1740820500000 = 4000.
    EXPECT_EQ(session->duration_ms, 4000);
    // 0.25 from m2 plus 0.5 from m3. These values are exact in binary, which is why plain equality
    // works on the sum.
    EXPECT_EQ(session->total_cost, 0.75);
    ASSERT_TRUE(session->tokens);
    // Sums run over both step-finish parts: 100 + 10 input and 20 + 2 output. Reasoning and cache
    // read occur in the first part only and keep its values, while cache write occurs in neither
    // and must stay absent instead of becoming 0.
    EXPECT_EQ(session->tokens->input, 110);
    EXPECT_EQ(session->tokens->output, 22);
    EXPECT_EQ(session->tokens->reasoning, 5);
    ASSERT_TRUE(session->tokens->cache);
    EXPECT_EQ(session->tokens->cache->read, 40);
    EXPECT_FALSE(session->tokens->cache->write);
    EXPECT_EQ(session->tool_call_count, 2u);
    // One, although m3 holds both a file part and a patch that names one file.
    EXPECT_EQ(session->file_count, 1u);
}

TEST_F(OpenCodeAggregationTest, ASessionWithoutMessagesIsEmpty) {
    auto session = aggregate_opencode_session(tree_.path(), "s");
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->content, "");
    // The optionals are tested for presence, not value: a total of 0 would count as present and
    // fail here. Without messages there is nothing to derive them from, so they stay unset.
    EXPECT_FALSE(session->start_time || session->end_time || session->duration_ms || session->tokens ||
                 session->total_cost);
    EXPECT_EQ(session->tool_call_count + session->file_count, 0u);
}

// With no time in the part or its state, the call is stamped with the message's instant, 1000 ms,
// and its result 1 ms later. That extra millisecond puts the message's own line between the two:
// tool_use at 1.000 s, assistant at 1.000 s, tool_result at 1.001 s.
TEST_F(OpenCodeAggregationTest, ToolCallsWithoutTimesFollowTheirMessageInstant) {
    tree_.message("s", "m", "assistant", {{"created", 1000}});
    tree_.part(
        "m", "t",
        {{"type", "tool"}, {"tool", "bash"}, {"callID", "c"}, {"state", {{"status", "completed"}, {"output", "o"}}}});
    // An empty text still makes a content item, and the synthetic flag neither drops it nor shows
    // up in the output.
    tree_.part("m", "x", {{"type", "text"}, {"text", ""}, {"synthetic", true}});
    const auto got = lines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]["type"], "tool_use");
    EXPECT_EQ(got[0]["timestamp"], "1970-01-01T00:00:01+00:00");
    EXPECT_EQ(got[1]["type"], "assistant");
    EXPECT_EQ(got[1]["message"]["content"], json::parse(R"([{"type":"text","text":""}])"));
    EXPECT_EQ(got[2]["type"], "tool_result");
    EXPECT_EQ(got[2]["timestamp"], "1970-01-01T00:00:01.001+00:00");
}

// Each part falls short in one way: no callID, no tool, no state, an empty file list, no mime, an
// unhandled type, a type in the wrong case, no text, and a step-finish whose input, output and
// cost are zero. Such parts are passed over without an error, and a message left with no usable
// part gives no line.
TEST_F(OpenCodeAggregationTest, PartsWithoutTheirFieldsOrOfOtherTypesGiveNothing) {
    tree_.message("s", "m", "assistant", {{"created", 1000}});
    tree_.part("m", "1", {{"type", "tool"}, {"tool", "bash"}, {"state", {{"status", "completed"}}}});
    tree_.part("m", "2", {{"type", "tool"}, {"callID", "c"}, {"state", {{"status", "completed"}}}});
    tree_.part("m", "3", {{"type", "tool"}, {"tool", "bash"}, {"callID", "c"}});
    tree_.part("m", "4", {{"type", "patch"}, {"files", json::array()}, {"hash", "h"}});
    tree_.part("m", "5", {{"type", "file"}, {"filename", "f"}, {"url", "u"}});
    tree_.part("m", "6", {{"type", "reasoning"}, {"text", "thinking"}});
    tree_.part("m", "7", {{"type", "Text"}, {"text", "x"}});
    tree_.part("m", "8", {{"type", "text"}});
    tree_.part("m", "9",
               {{"type", "step-finish"}, {"tokens", {{"input", 0}, {"output", 0}, {"reasoning", 5}}}, {"cost", 0}});
    auto session = aggregate_opencode_session(tree_.path(), "s");
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->content, "");
    EXPECT_EQ(session->tool_call_count + session->file_count, 0u);
    EXPECT_FALSE(session->tokens || session->total_cost);
}

// The comparison with "completed" is exact, so a capital letter or an empty status already means
// an error. The parts carry an output because a call without one gives no tool_result line to
// inspect.
TEST_F(OpenCodeAggregationTest, StatusesOtherThanCompletedAreErrors) {
    const std::vector<std::pair<std::string, bool>> statuses = {
        {"completed", false}, {"error", true}, {"Completed", true}, {"", true}};
    tree_.message("s", "m", "assistant", {{"created", 1000}});
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        tree_.part("m", std::to_string(i),
                   {{"type", "tool"},
                    {"tool", "t"},
                    {"callID", "c" + std::to_string(i)},
                    {"time", {{"start", 2000 + i * 10}}},
                    {"state", {{"status", statuses[i].first}, {"output", "o"}}}});
    }
    std::map<std::string, bool> errors;
    for (const json& line : lines()) {
        if (line["type"] == "tool_result") {
            const json& item = line["message"]["content"][0];
            errors[item["tool_use_id"]] = item["is_error"];
        }
    }
    // Needed before the lookups: operator[] would add a missing id as false, which would pass for
    // the completed case.
    ASSERT_EQ(errors.size(), statuses.size());
    for (std::size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(errors["c" + std::to_string(i)], statuses[i].second);
}

// Parts without a start come before timed ones, which rise by start, so the late message reads
// none, ten, twenty. Messages use created, then updated if created is absent, then the current
// time, which puts the untimed one last.
TEST_F(OpenCodeAggregationTest, OrdersPartsByStartAndMessagesByTheirStoredTime) {
    tree_.message("s", "late", "assistant", {{"created", 5000}});
    tree_.part("late", "a", {{"type", "text"}, {"text", "twenty"}, {"time", {{"start", 20}}}});
    tree_.part("late", "b", {{"type", "text"}, {"text", "ten"}, {"time", {{"start", 10}}}});
    tree_.part("late", "c", {{"type", "text"}, {"text", "none"}});
    tree_.message("s", "untimed", "user", json::object());
    tree_.part("untimed", "d", {{"type", "text"}, {"text", "now"}});
    tree_.message("s", "early", "user", {{"updated", 1000}});
    tree_.part("early", "e", {{"type", "text"}, {"text", "first"}});
    const auto before = platform::now_utc();
    auto session = aggregate_opencode_session(tree_.path(), "s");
    ASSERT_TRUE(session) << session.error();
    const auto got = lines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]["message"]["content"][0]["text"], "first");
    EXPECT_EQ(
        got[1]["message"]["content"],
        json::parse(R"([{"type":"text","text":"none"},{"type":"text","text":"ten"},{"type":"text","text":"twenty"}])"));
    EXPECT_EQ(got[2]["message"]["content"][0]["text"], "now");
    // The untimed message gets its instant during aggregation, so the session cannot end before
    // the clock reading taken just ahead of it.
    EXPECT_GE(*session->end_time, before);
}

// Zero input and output discard the whole record, even with 5 reasoning tokens; one non-zero side
// is enough to keep it. A negative count is summed as it stands, and a cache read of 0 is left
// unset.
TEST_F(OpenCodeAggregationTest, SumsTokensOnlyWhenInputOrOutputCount) {
    struct Case {
        json tokens;
        std::optional<json> expected;  // the tokens as the result shows them
    };
    const std::vector<Case> cases = {
        {{{"input", 0}, {"output", 0}, {"reasoning", 5}}, std::nullopt},
        {{{"input", 10}, {"output", 0}}, json{{"input", 10}, {"output", 0}}},
        {{{"input", -3}, {"output", 1}, {"cache", {{"write", 2}, {"read", 0}}}},
         json{{"input", -3}, {"output", 1}, {"write", 2}}},
    };
    for (const Case& c : cases) {
        // A new tree for each case, because the sums cover the whole session and would otherwise
        // carry over from the case before.
        TempDir dir;
        StorageTree tree(dir.path());
        tree.project("p1", "/work/shop");
        tree.session("p1", "s");
        tree.message("s", "m", "assistant", {{"created", 1}});
        tree.part("m", "f", {{"type", "step-finish"}, {"tokens", c.tokens}});
        auto session = aggregate_opencode_session(tree.path(), "s");
        ASSERT_TRUE(session) << session.error();
        ASSERT_EQ(session->tokens.has_value(), c.expected.has_value()) << c.tokens;
        if (!c.expected) continue;
        // Input and output are expected to be present whenever tokens is. The other fields are
        // copied only if set, so the comparison also catches a field that should have been absent.
        json shown{{"input", *session->tokens->input}, {"output", *session->tokens->output}};
        if (session->tokens->reasoning) shown["reasoning"] = *session->tokens->reasoning;
        if (session->tokens->cache && session->tokens->cache->write) shown["write"] = *session->tokens->cache->write;
        if (session->tokens->cache && session->tokens->cache->read) shown["read"] = *session->tokens->cache->read;
        EXPECT_EQ(shown, *c.expected) << c.tokens;
    }
}

// The session file has no projectID, so the project is taken from the directory that holds the
// file, P. Its path "/" has no last component to serve as a name, hence "unknown". An id with no
// session file gives no project rather than an error.
TEST_F(OpenCodeAggregationTest, FindsTheProjectOfASessionFileWithoutOne) {
    tree_.project("P", "/");
    tree_.write("session/P/orphan.json", {{"id", "orphan"}, {"time", json::object()}});
    auto session = aggregate_opencode_session(tree_.path(), "orphan");
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->project_name, "unknown");
    EXPECT_EQ(opencode_session_project(tree_.path(), "orphan"), "P");
    EXPECT_EQ(opencode_session_project(tree_.path(), "missing"), std::nullopt);
}

// One bad file fails the session as a whole; no partial result is returned. Errors are compared by
// prefix, leaving room for details such as a position after the expected words.
TEST_F(OpenCodeAggregationTest, FailsWholeWithTheFirstError) {
    struct Case {
        std::function<void(const StorageTree&)> arrange;
        std::string session;
        std::string error;  // how the error begins
    };
    const std::vector<Case> cases = {
        {[](const StorageTree&) {}, "gone", "Session gone not found"},
        {[](const StorageTree& t) { t.write_raw("session/a/dup.json", "{"); }, "dup",
         "Failed to parse session JSON: EOF while parsing an object"},
        {[](const StorageTree& t) {
             // No project file exists for nop, the directory that stands in for the absent
             // projectID.
             t.write("session/nop/free.json", {{"id", "free"}, {"time", json::object()}});
         },
         "free", "Failed to read project file: No such file or directory"},
        {[](const StorageTree& t) {
             // The file lies under p1, but its own projectID takes precedence. It is refused as an
             // id, before a project file is looked for outside the tree.
             t.write("session/p1/climb.json", {{"id", "climb"}, {"projectID", "../x"}, {"time", json::object()}});
         },
         "climb", "Invalid project id \"../x\""},
        {[](const StorageTree& t) { t.write_raw("message/s/m.json", R"({"id":"m","role":"user"})"); }, "s",
         "Failed to parse message JSON: missing field `time`"},
        {[](const StorageTree& t) {
             t.message("s", "..", "user", {{"created", 1}});
         },
         "s", "Invalid message id \"..\""},
        {[](const StorageTree& t) {
             t.message("s", "m", "user", {{"created", 1}});
             t.write_raw("part/m/p.json", "{\"id\":");
         },
         "s", "Failed to parse part JSON: EOF while parsing a value"},
        {[](const StorageTree& t) { t.write_raw("message/s/bad.json", "\xff"); }, "s",
         "Failed to read message file: stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        StorageTree tree(dir.path());
        tree.project("p1", "/work/shop");
        tree.session("p1", "s");
        c.arrange(tree);
        auto session = aggregate_opencode_session(tree.path(), c.session);
        ASSERT_FALSE(session) << c.error;
        EXPECT_TRUE(session.error().starts_with(c.error)) << session.error();
    }
}

// Only names ending in exactly ".json" are read. The other files hold text that is not JSON, so
// reading even one of them would fail the aggregation instead of merely adding a line.
TEST_F(OpenCodeAggregationTest, IgnoresFilesThatAreNotLowerCaseJson) {
    tree_.message("s", "m", "user", {{"created", 1}});
    tree_.part("m", "a", {{"type", "text"}, {"text", "kept"}});
    tree_.write_raw("part/m/b.JSON", "not json");
    tree_.write_raw("part/m/c.json.bak", "not json");
    tree_.write_raw("message/s/n.JSON", "not json");
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["message"]["content"][0]["text"], "kept");
}

}  // namespace
}  // namespace sessalink::providers::opencode
