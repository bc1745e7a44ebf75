/*
 * Checks how single event lines, session.start data and the settings file are turned into typed
 * values. Each reader gives either a value or an error text, and the tests pin both what is
 * tolerated, such as unknown keys, and what is refused, such as missing or mistyped ones. No files
 * are needed, since the input is passed as text or parsed JSON.
 */
#include "providers/copilot/events.h"

#include <gtest/gtest.h>

namespace sessalink::providers::copilot {
namespace {

TEST(CopilotEventsTest, ReadsEventLinesStrictly) {
    auto event = read_copilot_event(
        R"({"id":"e1","timestamp":"2025-01-01T00:00:00Z","type":"abort","data":null,"parentId":null,"other":[1]})");
    ASSERT_TRUE(event) << event.error();
    EXPECT_EQ(event->id, "e1");
    // A `data` key holding null counts as present. Leaving the key out is an error, as the first
    // failure case below shows.
    EXPECT_TRUE(event->data.is_null());
    // A null parentId reads the same as no parentId at all.
    EXPECT_FALSE(event->parent_id);

    auto sorted = read_copilot_event(R"({"id":"e","timestamp":"t","type":"x","data":{"b":1,"a":2},"parentId":"p"})");
    ASSERT_TRUE(sorted);
    // Object keys come out in sorted order, whatever their order in the line.
    EXPECT_EQ(sorted->data.dump(), R"({"a":2,"b":1})");
    EXPECT_EQ(sorted->parent_id, "p");

    struct Case {
        const char* line;
        const char* error;
    };
    // One fault per line: a missing key, two wrong types, a repeated top-level key, text after the
    // object, and a value that is no object.
    const Case failures[] = {
        {R"({"id":"e","timestamp":"t","type":"x"})", "missing field `data`"},
        {R"({"id":"e","timestamp":5,"type":"x","data":{}})", "invalid type: integer `5`"},
        {R"({"id":"e","timestamp":"t","type":"x","data":{},"parentId":5})", "invalid type: integer `5`"},
        {R"({"id":"e","timestamp":"t","type":"x","type":"x","data":{}})", "duplicate field `type`"},
        {R"({"id":"e","timestamp":"t","type":"x","data":{}} x)", "trailing characters"},
        {R"("just text")", "invalid type"},
    };
    for (const Case& c : failures) {
        auto failed = read_copilot_event(c.line);
        ASSERT_FALSE(failed) << c.line;
        EXPECT_NE(failed.error().find(c.error), std::string::npos) << failed.error();
        EXPECT_NE(failed.error().find(" at line 1 column "), std::string::npos) << failed.error();
    }
}

TEST(CopilotEventsTest, SessionStartAcceptsAnyVersionTypeButNeedsEveryKey) {
    using nlohmann::json;
    // A numeric version and an object as producer both pass, and the start time is kept as plain
    // text, so "yesterday" is no error here.
    auto start = read_session_start_data(json::parse(
        R"({"sessionId":"s","version":1,"producer":{"n":1},"copilotVersion":"1.0.102","startTime":"yesterday"})"));
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(start->session_id, "s");
    EXPECT_EQ(start->start_time, "yesterday");

    EXPECT_NE(read_session_start_data(json::parse(R"({"sessionId":"s","version":1,"producer":"p","startTime":"t"})"))
                  .error()
                  .find("missing field `copilotVersion`"),
              std::string::npos);
    // Unlike version and producer, sessionId has to be a string.
    EXPECT_FALSE(read_session_start_data(
        json::parse(R"({"sessionId":7,"version":1,"producer":"p","copilotVersion":"c","startTime":"t"})")));
    EXPECT_FALSE(read_session_start_data(json("text")));
    EXPECT_FALSE(read_session_start_data(json(nullptr)));
}

TEST(CopilotEventsTest, ConfigListsTrustedFolders) {
    auto config = read_copilot_config(R"({"trusted_folders":["~/a","/b"],"theme":"dark"})");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->trusted_folders, (std::vector<std::string>{"~/a", "/b"}));
    // Leaving the key out means no trusted folders, while an explicit null is refused in the loop
    // below.
    EXPECT_TRUE(read_copilot_config("{}")->trusted_folders.empty());
    for (const char* bad : {R"({"trusted_folders":null})", R"({"trusted_folders":[1]})", "[]", "{"}) {
        EXPECT_FALSE(read_copilot_config(bad)) << bad;
    }
}

}  // namespace
}  // namespace sessalink::providers::copilot
