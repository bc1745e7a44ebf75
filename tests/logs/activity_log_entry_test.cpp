/*
 * Parses single activity log lines and compares the line written back, or the error text,
 * character for character, which pins down field order, defaults and error positions. Entries
 * built in code, the parser for JSON arguments and the writer for whole lists are covered as well.
 */
#include <gtest/gtest.h>

#include "logs/activity_log_entry.h"

namespace sessalink {
namespace {

// Gives either the rewritten line or the parser's error, so one column of the case table serves
// both outcomes.
std::string round_trip(const std::string& line) {
    auto entry = parse_activity_log_entry_line(line);
    if (!entry) return entry.error();
    std::string out;
    EXPECT_TRUE(serialize_activity_log_entry(*entry, out));
    return out;
}

TEST(ActivityLogEntry, ReadAndWrittenBack) {
    struct Case {
        std::string line, written;
    };
    // The fields stand in the order in which they are written, so an expected line needs only its
    // details and the braces.
    const std::string base = R"("timestamp":"t","type":"x","provider":"p","message":"m")";
    // Unknown fields such as level are dropped, absent details become null, and keys inside
    // details are sorted at every depth. A missing field is reported at the closing brace:
    // {"type":"x","provider":"p"} has 27 characters, hence column 27. That line lacks message too,
    // but only timestamp, the earlier field, is named.
    for (const Case& c : {
             Case{"{" + base + R"(,"details":null})", "{" + base + R"(,"details":null})"},
             Case{"{" + base + "}", "{" + base + R"(,"details":null})"},
             Case{R"({"message":"m","provider":"p","type":"x","timestamp":"t","level":"INFO"})",
                  "{" + base + R"(,"details":null})"},
             Case{"{" + base + R"(,"details":{"b":1,"a":{"d":2,"c":3}}})",
                  "{" + base + R"(,"details":{"a":{"c":3,"d":2},"b":1}})"},
             Case{"{" + base + R"(,"details":[]})", "{" + base + R"(,"details":[]})"},
             Case{"{" + base + R"(,"details":false})", "{" + base + R"(,"details":false})"},
             Case{"{" + base + R"(,"details":2.5})", "{" + base + R"(,"details":2.5})"},
             Case{"{" + base + "}\r", "{" + base + R"(,"details":null})"},
             Case{R"({"timestamp":"t","type":"x","provider":"p"})", "missing field `message` at line 1 column 43"},
             Case{R"({"type":"x","provider":"p"})", "missing field `timestamp` at line 1 column 27"},
             Case{R"({"timestamp":"t","type":3})", "invalid type: integer `3`, expected a string at line 1 column 25"},
             Case{"", "EOF while parsing a value at line 1 column 0"},
         }) {
        EXPECT_EQ(round_trip(c.line), c.written) << c.line;
    }
}

TEST(ActivityLogEntry, LineFeedsEscapedAndArgumentRead) {
    ActivityLogEntry entry{"t", "x", "p", "two\nlines\t\x01", nlohmann::json{{"k", "v"}}};
    // The string is not empty at the start, to show that serialising appends and keeps what is
    // there.
    std::string out = "prefix";
    ASSERT_TRUE(serialize_activity_log_entry(entry, out));
    EXPECT_EQ(out,
              R"(prefix{"timestamp":"t","type":"x","provider":"p","message":"two\nlines\t\u0001","details":{"k":"v"}})");

    EXPECT_EQ(parse_activity_log_entry_arg(nlohmann::json()).error(),
              "invalid type: null, expected struct ActivityLogEntry");
    // substr(6) cuts off the six letters of "prefix" and leaves the JSON alone.
    EXPECT_EQ(parse_activity_log_entry_arg(nlohmann::json::parse(out.substr(6))).value(), entry);
    EXPECT_EQ(serialize_activity_logs({entry, entry}).value(), "[" + out.substr(6) + "," + out.substr(6) + "]");
    EXPECT_EQ(serialize_activity_logs({}).value(), "[]");
}

}  // namespace
}  // namespace sessalink
