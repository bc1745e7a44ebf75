/*
 * Checks the exact JSON text of command replies and the strict reading of two kinds of input, the
 * session response and optional count arguments. Replies are compared as strings, so key order,
 * nulls and the form of timestamps are all fixed here. Error texts are compared in the same way,
 * down to line and column where there is one.
 */
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_replies.h"

namespace sessalink {
namespace {

using namespace std::chrono;

// Converting to nanoseconds before adding keeps fractions as small as the one microsecond used
// below.
SessionInfo::Instant at(long long seconds, nanoseconds fraction = {}) {
    return SessionInfo::Instant(duration_cast<nanoseconds>(std::chrono::seconds(seconds)) + fraction);
}

TEST(CommandReplies, CompactRecordForms) {
    EXPECT_EQ(serialize_project_infos({}).value(), "[]");
    EXPECT_EQ(serialize_project_infos({{"web", "/w", "2024-01-01T00:00:00+00:00"}}).value(),
              R"([{"name":"web","path":"/w","lastModified":"2024-01-01T00:00:00+00:00"}])");
    EXPECT_EQ(serialize_upload_queue_status({1, 2, 3, {}}).value(),
              R"({"pending":1,"processing":2,"failed":3,"recent_uploads":[]})");
    // The row is given as `b`, `a` but written as `a`, `b`, since `nlohmann::json` keeps its keys
    // sorted.
    EXPECT_EQ(serialize_sql_rows({nlohmann::json{{"b", 1}, {"a", nullptr}}}).value(), R"([{"a":null,"b":1}])");
}

TEST(CommandReplies, QueueItemsWithAbsentValuesAsNull) {
    UploadQueueItem item{.id = "7",
                         .provider = "codex",
                         .project_name = "p",
                         .file_path = "/s/a.jsonl",
                         .file_name = "a.jsonl",
                         .queued_at = at(1704067200, milliseconds(500)),
                         .file_size = 10};
    // Values that were never set appear as null instead of being left out. The half second is
    // written with three digits, `.500Z`.
    EXPECT_EQ(serialize_upload_queue_items({{item}, {}}).value(),
              R"({"pending":[{"id":"7","provider":"codex","project_name":"p","file_path":"/s/a.jsonl","file_name":"a.jsonl",)"
              R"("queued_at":"2024-01-01T00:00:00.500Z","retry_count":0,"next_retry_at":null,"last_error":null,)"
              R"("file_hash":null,"file_size":10,"session_id":null,"content":null,"cwd":null}],"failed":[]})");
    // The byte 0xFF never occurs in UTF-8, so this path has no JSON form. The whole reply fails,
    // here through the list of failed items.
    item.file_path = "/s/\xff.jsonl";
    EXPECT_EQ(serialize_upload_queue_items({{}, {item}}).error(), "path contains invalid UTF-8 characters");
}

TEST(CommandReplies, SessionInfoForms) {
    SessionInfo bare{.provider = "claude-code",
                     .project_name = "p",
                     .session_id = "s",
                     .file_path = "/f.jsonl",
                     .file_name = "f.jsonl",
                     .file_size = 3};
    EXPECT_EQ(
        serialize_scan_result({bare}).value(),
        R"([{"provider":"claude-code","project_name":"p","session_id":"s","file_path":"/f.jsonl","file_name":"f.jsonl",)"
        R"("session_start_time":null,"session_end_time":null,"duration_ms":null,"file_size":3,"content":null,"cwd":null,"project_hash":null}])");

    SessionInfo timed = bare;
    timed.session_start_time = at(1704067200);
    // One microsecond needs six digits, `.000001Z`, while the whole second of the start time is
    // written with no fraction at all.
    timed.session_end_time = at(1704067201, microseconds(1));
    timed.duration_ms = 1000;
    auto text = serialize_scan_result({timed}).value();
    EXPECT_NE(
        text.find(
            R"("session_start_time":"2024-01-01T00:00:00Z","session_end_time":"2024-01-01T00:00:01.000001Z","duration_ms":1000)"),
        std::string::npos)
        << text;
    EXPECT_EQ(serialize_scan_result({}).value(), "[]");
}

TEST(SessionResponse, ReadingRules) {
    // A line feed after the object is accepted, and a null `name` reads the same as the absent
    // `avatarUrl`.
    auto plain = parse_session_response("{\"user\":{\"username\":\"u\",\"name\":null}}\n");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->user, (UserInfo{"u", std::nullopt, std::nullopt}));
    // Unknown keys are skipped at both levels, even when they hold nested values or come before
    // the known ones.
    auto extra = parse_session_response(R"({"ok":{"a":[1]},"user":{"x":{"y":2},"username":"u","avatarUrl":"a"}})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->user.avatarUrl, "a");

    struct Case {
        std::string body, error;
    };
    // The column is where reading stopped. In the first case that is the inner closing brace,
    // character 20; in the second it is the stray `x`, character 26, after a complete object.
    for (const Case& c : {
             Case{R"({"user":{"name":"N"}})", "missing field `username` at line 1 column 20"},
             Case{R"({"user":{"username":"u"}}x)", "trailing characters at line 1 column 26"},
             Case{R"({})", "missing field `user` at line 1 column 2"},
             Case{R"({"user":[]})", "invalid type: sequence, expected struct UserInfo at line 1 column 8"},
             Case{R"("u")", "invalid type: string \"u\", expected struct SessionResponse at line 1 column 3"},
         }) {
        EXPECT_EQ(parse_session_response(c.body).error(), c.error) << c.body;
    }
}

TEST(CountArgument, AbsentNullAndWholeNumbers) {
    const char* command = "get_activity_logs_command";
    // Absent and null both mean that no count was given, which stays distinct from a given 0.
    EXPECT_EQ(parse_count_arg(nlohmann::json::object(), "limit", command).value(), std::nullopt);
    EXPECT_EQ(parse_count_arg({{"limit", nullptr}}, "limit", command).value(), std::nullopt);
    EXPECT_EQ(parse_count_arg({{"limit", 0}}, "limit", command).value(), 0u);
    EXPECT_EQ(parse_count_arg({{"limit", 25}}, "limit", command).value(), 25u);
    // Negative, fractional and quoted numbers are refused. Just the shared beginning is compared,
    // as the rest depends on the value.
    for (const nlohmann::json& bad : {nlohmann::json(-1), nlohmann::json(2.5), nlohmann::json("10")}) {
        auto count = parse_count_arg({{"limit", bad}}, "limit", command);
        ASSERT_FALSE(count) << bad;
        EXPECT_TRUE(count.error().starts_with("invalid args `limit` for command `get_activity_logs_command`: "))
            << count.error();
    }
    // The full text for a negative number; the argument and command names in it are the ones
    // passed in.
    EXPECT_EQ(parse_count_arg({{"maxLines", -1}}, "maxLines", "get_provider_logs").error(),
              "invalid args `maxLines` for command `get_provider_logs`: invalid value: integer `-1`, expected u64");
}

}  // namespace
}  // namespace sessalink
