/*
 * Checks the text forms of an instant, the RFC 3339 parser and the conversion to and from epoch
 * milliseconds. Most cases are built from one fixed second plus a number of nanoseconds, so an
 * expected text can be compared by its fraction alone. The remaining ones probe the ends of the
 * span that a 64-bit nanosecond count can hold, and instants before 1970, where rounding goes the
 * other way from plain integer division.
 */
#include "platform/time_format.h"

#include <gtest/gtest.h>

namespace sessalink::platform {
namespace {

using namespace std::chrono;

UtcTime at(std::int64_t nanos) { return UtcTime{nanoseconds{nanos}}; }

// 2024-02-29T23:59:58 UTC
constexpr std::int64_t base = 1'709'251'198LL * 1'000'000'000;

TEST(TimeFormat, EveryFormPicksItsFractionDigits) {
    struct Case {
        std::int64_t fraction;
        // The expected texts, in the order in which the loop below calls the format functions.
        const char *canonical, *z, *offset, *app_log, *service;
    };
    // The z and offset forms take the shortest of 0, 3, 6 or 9 digits that loses nothing:
    // 1'230'000 ns gives .001230. The others cut digits off and never round up, so 999'999'999 ns
    // stays .999 in the canonical form and doesn't spill into the next second.
    const Case cases[] = {
        {0, "2024-02-29T23:59:58.000Z", "2024-02-29T23:59:58Z", "2024-02-29T23:59:58+00:00",
         "2024-02-29T23:59:58.000000Z", "2024-02-29T23:59:58+00:00"},
        {120'000'000, "2024-02-29T23:59:58.120Z", "2024-02-29T23:59:58.120Z", "2024-02-29T23:59:58.120+00:00",
         "2024-02-29T23:59:58.120000Z", "2024-02-29T23:59:58.120+00:00"},
        {1'230'000, "2024-02-29T23:59:58.001Z", "2024-02-29T23:59:58.001230Z", "2024-02-29T23:59:58.001230+00:00",
         "2024-02-29T23:59:58.001230Z", "2024-02-29T23:59:58.001+00:00"},
        {999'999'999, "2024-02-29T23:59:58.999Z", "2024-02-29T23:59:58.999999999Z",
         "2024-02-29T23:59:58.999999999+00:00", "2024-02-29T23:59:58.999999Z", "2024-02-29T23:59:58.999+00:00"},
        // Below one millisecond the service form shows whole seconds.
        {5'000, "2024-02-29T23:59:58.000Z", "2024-02-29T23:59:58.000005Z", "2024-02-29T23:59:58.000005+00:00",
         "2024-02-29T23:59:58.000005Z", "2024-02-29T23:59:58+00:00"},
    };
    for (const auto& c : cases) {
        const auto time = at(base + c.fraction);
        EXPECT_EQ(format_canonical_time(time), c.canonical);
        EXPECT_EQ(format_rfc3339_z(time), c.z);
        EXPECT_EQ(format_rfc3339_offset(time), c.offset);
        EXPECT_EQ(format_app_log_time(time), c.app_log);
        EXPECT_EQ(format_service_time(time), c.service);
    }
}

TEST(TimeFormat, InstantsBeforeTheEpochAndAtTheEndsOfTheSpan) {
    // One nanosecond before the epoch belongs to the second that starts at 23:59:59, and the
    // fraction counts forward from there, giving .999999999.
    EXPECT_EQ(format_rfc3339_z(at(-1)), "1969-12-31T23:59:59.999999999Z");
    EXPECT_EQ(format_canonical_time(at(-1'000'000)), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(format_rfc3339_offset(UtcTime::min()), "1677-09-21T00:12:43.145224192+00:00");
    EXPECT_EQ(format_rfc3339_z(UtcTime::max()), "2262-04-11T23:47:16.854775807Z");
}

TEST(ParseRfc3339, AcceptsTheFormsTheStandardAllows) {
    // An offset is subtracted to reach UTC: 01:29:58 on 1 March at +01:30 is 23:59:58 on 29
    // February. Second 60 is accepted and lands on the next minute, two seconds after base. A
    // tenth fraction digit is dropped.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"2024-02-29T23:59:58Z", base},
        {"2024-02-29t23:59:58z", base},
        {"2024-02-29 23:59:58Z", base},
        {"2024-02-29T23:59:58.1Z", base + 100'000'000},
        {"2024-02-29T23:59:58.123456789Z", base + 123'456'789},
        {"2024-02-29T23:59:58.1234567891Z", base + 123'456'789},
        {"2024-03-01T01:29:58+01:30", base},
        {"2024-02-29T20:59:58-03:00", base},
        {"2024-02-29T23:59:58-00:00", base},
        {"2024-02-29T23:59:60Z", base + 2'000'000'000},
        {"1969-12-31T23:59:59.5Z", -500'000'000},
    };
    for (auto [text, nanos] : cases) {
        auto parsed = parse_rfc3339(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        EXPECT_EQ(parsed->time_since_epoch().count(), nanos) << text;
    }
}

TEST(ParseRfc3339, RefusesMalformedAndImpossibleTimes) {
    const char* cases[] = {
        "",
        "2024-02-29",
        "2024-02-29T23:59:58",       // no zone
        "2024-02-29T23:59:58.Z",     // empty fraction
        "2024-02-29T23:59:58+0100",  // offset without colon
        "2024-02-29T23:59:58+24:00",
        "2024-02-29T23:59:58Z ",
        "2023-02-29T00:00:00Z",  // not a leap year
        "2024-13-01T00:00:00Z",
        "2024-01-01T24:00:00Z",
        "2024-01-01T00:60:00Z",
        "2024-01-01T00:00:61Z",
        "2024/01/01T00:00:00Z",
        "+2024-01-01T00:00:00Z",
    };
    for (const char* text : cases) {
        auto parsed = parse_rfc3339(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), std::string("Invalid RFC 3339 time: ") + text);
    }
    // The text is well formed, but year 1 lies long before 1677, where the span begins, so the
    // message differs from the one for malformed input.
    EXPECT_EQ(parse_rfc3339("0001-01-01T00:00:00Z").error(), "RFC 3339 time out of range: 0001-01-01T00:00:00Z");
}

TEST(ParseRfc3339, FormattedTextsReadBackToTheSameInstant) {
    // Only the two forms that keep each nanosecond can make this round trip; base + 7 needs all
    // nine digits.
    for (std::int64_t nanos : {base, base + 120'000'000, base + 1'230'000, base + 7, std::int64_t{-1}}) {
        for (auto format : {format_rfc3339_z, format_rfc3339_offset}) {
            auto text = format(at(nanos));
            auto parsed = parse_rfc3339(text);
            ASSERT_TRUE(parsed) << text;
            EXPECT_EQ(parsed->time_since_epoch().count(), nanos) << text;
        }
    }
}

TEST(EpochMillis, ConvertsBothWaysAndReportsTheEndsOfTheSpan) {
    // The 999'999 ns are short of a full millisecond and are dropped.
    EXPECT_EQ(to_epoch_millis(at(base + 999'999)), base / 1'000'000);
    EXPECT_EQ(to_epoch_millis(at(-1)), -1);  // rounds towards the past
    EXPECT_EQ(from_epoch_millis(0), at(0));
    EXPECT_EQ(from_epoch_millis(-1'500), at(-1'500'000'000));
    // Times 1'000'000 this still fits in a signed 64-bit count, whose maximum is
    // 9'223'372'036'854'775'807. One millisecond more gives 9'223'372'036'855'000'000, which
    // doesn't.
    EXPECT_TRUE(from_epoch_millis(9'223'372'036'854));
    EXPECT_FALSE(from_epoch_millis(9'223'372'036'855));
    EXPECT_FALSE(from_epoch_millis(INT64_MIN));
}

}  // namespace
}  // namespace sessalink::platform
