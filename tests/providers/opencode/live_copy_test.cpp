/*
 * Keeps a converted copy of a session up to date from notes of what changed, and checks it against
 * a conversion of the whole session from scratch. The fixture writes messages and parts to the
 * storage tree and records their message ids; an update hands these over, clears them and reads
 * the copy back. The copies object lives through a whole test, so each update builds on the one
 * before, and the order of steps matters.
 */
#include "providers/opencode/live_copy.h"

#include <gtest/gtest.h>

#include "providers/opencode/aggregation.h"
#include "providers/opencode/storage_tree.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::opencode {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::StorageTree;

// Base instant in milliseconds; the steps place messages and tool calls at offsets from it.
constexpr std::int64_t T = 1740820500000;

// A finished call with its own start and an end 50 ms later, so it yields a tool_use line and a
// tool_result line that sort by these times and not by the message's.
json tool(const std::string& call, std::int64_t start, const std::string& output) {
    return {{"type", "tool"},
            {"tool", "bash"},
            {"callID", call},
            {"state",
             {{"status", "completed"},
              {"input", {{"command", "make"}}},
              {"output", output},
              {"time", {{"start", start}, {"end", start + 50}}}}}};
}

class OpenCodeLiveCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_text_file(home_.path() / "work/shop/package.json", R"({"name": "shop"})");
        tree_.project("p1", (home_.path() / "work/shop").string());
        tree_.session("p1", "s");
    }

    // The copy a whole conversion gives, through the intermediate transcript.
    std::string whole_conversion() {
        auto session = aggregate_opencode_session(tree_.path(), "s");
        EXPECT_TRUE(session) << session.error();
        auto canonical = convert_opencode_entries(session ? session->content : std::string());
        EXPECT_TRUE(canonical) << canonical.error().message;
        return canonical ? *canonical : std::string();
    }

    // Writes a message or a part and notes it as the watcher does.
    void message(const std::string& id, const std::string& role, json time) {
        tree_.message("s", id, role, std::move(time));
        changes_.messages.insert(id);
    }
    // Notes the id of the owning message, not of the part, so an update learns which message to
    // look at but not which part changed.
    void part(const std::string& message_id, const std::string& id, json fields) {
        tree_.part(message_id, id, std::move(fields));
        changes_.parts.insert(message_id);
    }

    std::string updated() {
        auto copy = copies_.update("s", changes_);
        // Cleared before the result is checked, so the next update is told only of what was
        // written since.
        changes_ = {};
        EXPECT_TRUE(copy) << copy.error().error;
        if (!copy) return {};
        EXPECT_EQ(copy->bytes, fs::file_size(copy->path));
        EXPECT_EQ(copy->session.project_name, "shop");
        return read_text_file(copy->path);
    }

    TempHome home_;
    // The tree lies inside home_, and copies_ takes its path from tree_, so these members must be
    // declared in this order.
    StorageTree tree_{home_.path() / ".local/share/opencode/storage"};
    OpenCodeLiveCopies copies_{tree_.path()};
    OpenCodeSessionChanges changes_;
};

// A session built step by step: after every step the copy is the one a whole conversion gives,
// whether the step only adds at the end, changes the last message, or lands among what was
// there (same times, earlier times, a removal).
TEST_F(OpenCodeLiveCopyTest, GrowsIntoWhatAWholeConversionGives) {
    struct Step {
        const char* what;
        std::function<void()> write;
    };
    const std::vector<Step> steps = {
        {"a first message",
         [&] {
             message("m1", "user", {{"created", T}});
             part("m1", "a", {{"type", "text"}, {"text", "hello"}});
         }},
        {"an answer with a tool call",
         [&] {
             message("m2", "assistant", {{"created", T + 1000}});
             part("m2", "a", {{"type", "step-start"}});
             part("m2", "b", {{"type", "text"}, {"text", "let me look"}});
             part("m2", "c", tool("call_1", T + 1100, "built"));
         }},
        {"a part added to the last message",
         [&] {
             part("m2", "d", {{"type", "text"}, {"text", "done"}});
         }},
        {"the last message completed, and a new question",
         [&] {
             message("m2", "assistant", {{"created", T + 1000}, {"completed", T + 2000}});
             message("m3", "user", {{"created", T + 5000}});
             part("m3", "a", {{"type", "text"}, {"text", "and now?"}});
         }},
        {"an answer at the question's very time (the same uuids)",
         [&] {
             // Question and answer share session and time and therefore the same base identifier.
             // The answer's line has to get the suffix -2 even when the question's line is already
             // in the copy.
             message("m4", "assistant", {{"created", T + 5000}});
             part("m4", "a", {{"type", "text"}, {"text", "same instant"}});
         }},
        {"a message older than the others",
         [&] {
             // T + 500 falls between m1 at T and m2 at T + 1000, so the line has to go in among
             // existing ones instead of at the end.
             message("m0", "user", {{"created", T + 500}});
             part("m0", "a", {{"type", "text"}, {"text", "late arrival"}});
         }},
        {"a new message whose tool ran before the settled lines",
         [&] {
             message("m5", "assistant", {{"created", T + 9000}});
             // The message is the newest, but its call ran at T + 100 and ended at T + 150, which
             // puts both tool lines right after m1. The message's time alone does not tell where
             // its lines go.
             part("m5", "a", tool("call_2", T + 100, "early"));
         }},
        {"a settled message's part rewritten",
         [&] {
             part("m1", "a", {{"type", "text"}, {"text", "hello again"}});
         }},
        {"a settled message written again unchanged, and the session file",
         [&] {
             message("m1", "user", {{"created", T}});
             // Written through the tree directly, so the session file is not noted; the update
             // hears only of m1.
             tree_.session("p1", "s", {{"title", "renamed"}});
         }},
        {"two messages at once, out of order in their names",
         [&] {
             // m7 is written first, but m6 is a second older and must come first in the copy.
             message("m7", "assistant", {{"created", T + 20000}});
             part("m7", "a", {{"type", "text"}, {"text", "second"}});
             message("m6", "user", {{"created", T + 19000}});
             part("m6", "a", {{"type", "text"}, {"text", "first"}});
         }},
        {"a part of a message whose file comes later",
         [&] {
             // The part is noted while its message has no file yet. The update must still succeed,
             // and the next step, which notes only the message, must bring this part in.
             part("m8", "a", {{"type", "text"}, {"text", "early"}});
         }},
        {"that message's file",
         [&] {
             message("m8", "assistant", {{"created", T + 30000}});
         }},
    };
    for (const Step& step : steps) {
        step.write();
        // The steps build on one another, so a mismatch that an earlier step left in the copy can
        // show again in later ones.
        EXPECT_EQ(updated(), whole_conversion()) << step.what;
    }
}

// A settled message is not read again: a change at the end converts what it adds.
TEST_F(OpenCodeLiveCopyTest, AChangeAtTheEndReadsNoSettledMessage) {
    message("m1", "user", {{"created", T}});
    part("m1", "a", {{"type", "text"}, {"text", "hello"}});
    message("m2", "assistant", {{"created", T + 1000}});
    part("m2", "a", {{"type", "text"}, {"text", "hi"}});
    updated();
    const std::string settled = (tree_.path() / "part/m1/a.json").string();
    const std::string kept = read_text_file(settled);
    // Written without a note in changes_, so the update below is not told of it and succeeds only
    // if it leaves m1's part unread.
    write_text_file(settled, "not json");  // a whole conversion would fail on it

    message("m3", "user", {{"created", T + 2000}});
    part("m3", "a", {{"type", "text"}, {"text", "more"}});
    const std::string grown = updated();
    // The valid text has to be back before the reference conversion, which reads all parts.
    write_text_file(settled, kept);
    EXPECT_EQ(grown, whole_conversion());

    // Told that news may have been missed, it reads the whole session again.
    write_text_file(settled, "not json");
    // The notes were emptied by the last update, so this flag alone makes the update reach the
    // broken part and fail.
    changes_.whole = true;
    EXPECT_FALSE(copies_.update("s", changes_));
}

}  // namespace
}  // namespace sessalink::providers::opencode
