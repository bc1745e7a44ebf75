/*
 * Checks the pure helpers that turn database texts and times into payload values, and failed
 * replies into error messages. Absent input stays absent, and unreadable JSON becomes absent
 * instead of an error.
 */
#include "upload_queue/upload/payload.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sessalink::upload {
namespace {

using List = std::optional<std::vector<std::string>>;

TEST(PayloadTest, CommaListsKeepBlankPiecesButNotEmptyOnes) {
    struct Case {
        std::optional<std::string> text;
        List list;
    };
    // Emptiness is judged before trimming: "a,,b," loses its empty pieces, while a piece of blanks
    // is kept and trimmed to "". Trimming covers Unicode spaces too.
    for (const Case& c : std::vector<Case>{
             {std::nullopt, std::nullopt},
             {"", List(std::vector<std::string>{})},
             {"a,b", List({"a", "b"})},
             {"a,,b,", List({"a", "b"})},
             {" a , \u00a0,b\u3000", List({"a", "", "b"})},
         })
        EXPECT_EQ(split_comma_list(c.text), c.list) << c.text.value_or("<null>");
}

TEST(PayloadTest, TipsKeepTheirCommas) {
    EXPECT_EQ(split_lines("Test first, then code\r\n\n  Keep it small  \n"),
              List({"Test first, then code", "Keep it small"}));
    EXPECT_EQ(parse_tip_list(R"(["Trim, then go", "b"])"), List({"Trim, then go", "b"}));
    EXPECT_EQ(parse_tip_list("plain tip, kept\nsecond"), List({"plain tip, kept", "second"}));
    EXPECT_EQ(parse_tip_list(std::nullopt), std::nullopt);
}

TEST(PayloadTest, JsonTextsParseOrVanish) {
    using Ints = std::optional<std::vector<std::int64_t>>;
    EXPECT_EQ(parse_json_int_list(" [1, -2, 3] "), Ints({1, -2, 3}));
    // The last number is 2^64 - 1, too large for a signed 64-bit integer; one bad element voids
    // the whole list.
    for (const char* bad : {"[1, 2.5]", "nope", "{}", "[1] x", "[18446744073709551615]"})
        EXPECT_EQ(parse_json_int_list(std::string(bad)), std::nullopt) << bad;
    EXPECT_EQ(parse_json_text("{}"), nlohmann::json::object());
    EXPECT_EQ(parse_json_text("not json"), std::nullopt);
}

TEST(PayloadTest, ServiceTimesCarryMillisecondsOnlyWhenThereAreSome) {
    EXPECT_EQ(millis_to_rfc3339(std::nullopt), std::nullopt);
    EXPECT_EQ(millis_to_rfc3339(0), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(millis_to_rfc3339(123), "1970-01-01T00:00:00.123+00:00");
    // Times before 1970 round down to the earlier second, leaving a positive fraction: -1 ms is
    // second -1 plus 999 ms.
    EXPECT_EQ(millis_to_rfc3339(-1), "1969-12-31T23:59:59.999+00:00");
}

TEST(PayloadTest, FailedRepliesReadRequestStatusPhraseAndBody) {
    platform::HttpResponse reply{.status = 404, .reason = "Not Found", .body = "no \xff"};
    EXPECT_EQ(status_failure("Hash check failed", reply), "Hash check failed with status 404 Not Found: no \uFFFD");
    // When the body could not be read, a fixed text replaces even the part that arrived.
    reply.body_error = "connection reset";
    EXPECT_EQ(status_failure("X", reply), "X with status 404 Not Found: Unknown error");
}

}  // namespace
}  // namespace sessalink::upload
