/*
 * Converts UTC instants to and from text and epoch milliseconds. Every formatter goes through
 * `split` and `with_digits` and differs from the others just in its number of fraction digits and
 * its suffix. Parsing runs in three stages that rely on each other's order: `read_fields` checks
 * the shape, `fields_valid` the ranges, and `to_instant` does the arithmetic.
 */
#include "platform/time_format.h"

#include <fmt/format.h>

namespace sessalink::platform {
namespace {

using namespace std::chrono;

constexpr std::int64_t nanos_per_second = 1'000'000'000;

// Two spellings of UTC, not two time zones.
enum class Zone { z, offset };

struct Parts {
    std::string date_time;  // "YYYY-MM-DDTHH:MM:SS"
    std::int64_t fraction;  // nanoseconds within the second, 0..999'999'999
};

Parts split(UtcTime time) {
    // Worked in whole seconds so that instants near the ends of the span cannot overflow.
    const std::int64_t count = time.time_since_epoch().count();
    std::int64_t fraction = count % nanos_per_second;
    std::int64_t whole = count / nanos_per_second;
    // Division truncates towards zero, so instants before 1970 leave a negative remainder. One
    // nanosecond before the epoch gives whole 0 and fraction -1, which becomes -1 and 999'999'999,
    // or 23:59:59.999999999 of the day before.
    if (fraction < 0) fraction += nanos_per_second, whole -= 1;
    const sys_seconds second_start{seconds{whole}};
    const auto day = floor<days>(second_start);
    const year_month_day date{day};
    const hh_mm_ss clock{second_start - day};
    return {fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(date.year()), unsigned(date.month()),
                        unsigned(date.day()), clock.hours().count(), clock.minutes().count(), clock.seconds().count()),
            fraction};
}

std::string_view suffix(Zone zone) { return zone == Zone::z ? "Z" : "+00:00"; }

// Digits beyond `digits` (0 to 9) are cut, not rounded, so a time never moves forward into the
// next second. Zero padding keeps the place value: a fraction of 5'000'000 at three digits scales
// to 5 and prints as ".005".
std::string with_digits(const Parts& parts, int digits, Zone zone) {
    if (digits == 0) return parts.date_time + std::string(suffix(zone));
    std::int64_t scaled = parts.fraction;
    for (int drop = 9; drop > digits; --drop) scaled /= 10;
    return fmt::format("{}.{:0{}}{}", parts.date_time, scaled, digits, suffix(zone));
}

int shortest_digits(std::int64_t fraction) {
    if (fraction == 0) return 0;
    if (fraction % 1'000'000 == 0) return 3;
    if (fraction % 1'000 == 0) return 6;
    return 9;
}

std::string shortest(UtcTime time, Zone zone) {
    const auto parts = split(time);
    return with_digits(parts, shortest_digits(parts.fraction), zone);
}

// Reads exactly `count` decimal digits at `pos`.
std::optional<int> digits_at(std::string_view text, std::size_t pos, std::size_t count) {
    // This check lets `read_fields` ask for fixed positions in a text of any length.
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool char_at(std::string_view text, std::size_t pos, std::string_view allowed) {
    return pos < text.size() && allowed.find(text[pos]) != std::string_view::npos;
}

struct Fields {
    int year, month, day, hour, minute, second;
    std::int64_t fraction = 0;
    int offset_minutes = 0;
};

// Checks only the layout: month 13 or hour 99 passes here and is left to `fields_valid`. The first
// 19 characters have fixed positions; the fraction and the offset follow.
std::optional<Fields> read_fields(std::string_view text) {
    Fields f{};
    auto year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
    auto hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (!char_at(text, 4, "-") || !char_at(text, 7, "-") || !char_at(text, 10, "Tt ") || !char_at(text, 13, ":") ||
        !char_at(text, 16, ":"))
        return std::nullopt;
    f.year = *year, f.month = *month, f.day = *day, f.hour = *hour, f.minute = *minute, f.second = *second;

    std::size_t pos = 19;
    if (char_at(text, pos, ".")) {
        const std::size_t start = ++pos;
        std::int64_t scale = nanos_per_second;
        while (char_at(text, pos, "0123456789")) {
            // The first digit counts 100'000'000 ns, the second a tenth of that, so ".25" gives
            // 250'000'000. After the ninth digit `scale` is 1, and further digits are consumed
            // without being counted.
            if (scale > 1) {
                scale /= 10;
                f.fraction += (text[pos] - '0') * scale;
            }
            ++pos;
        }
        // A point needs at least one digit after it.
        if (pos == start) return std::nullopt;
    }

    if (char_at(text, pos, "Zz")) {
        ++pos;
    } else if (char_at(text, pos, "+-")) {
        const int sign = text[pos] == '-' ? -1 : 1;
        auto off_hour = digits_at(text, pos + 1, 2), off_minute = digits_at(text, pos + 4, 2);
        if (!off_hour || !off_minute || !char_at(text, pos + 3, ":") || *off_hour > 23 || *off_minute > 59)
            return std::nullopt;
        // "-05:30" gives -330. The sign has to cover the minutes as well as the hours.
        f.offset_minutes = sign * (*off_hour * 60 + *off_minute);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Text after the zone makes the whole input invalid.
    if (pos != text.size()) return std::nullopt;
    return f;
}

bool fields_valid(const Fields& f) {
    // `ok()` knows the month lengths and leap years, so 30 February is refused.
    const year_month_day date{year{f.year}, month{unsigned(f.month)}, day{unsigned(f.day)}};
    // A leap second (60) is accepted as RFC 3339 allows and lands on the next second.
    return date.ok() && f.hour <= 23 && f.minute <= 59 && f.second <= 60;
}

std::optional<UtcTime> to_instant(const Fields& f) {
    const year_month_day date{year{f.year}, month{unsigned(f.month)}, day{unsigned(f.day)}};
    // Local time minus offset is UTC: 05:30:00+05:30 adds 19'800 seconds for the clock and takes
    // 19'800 away for the offset, leaving midnight.
    const std::int64_t whole_seconds = std::int64_t(sys_days{date}.time_since_epoch().count()) * 86'400 +
                                       f.hour * 3'600 + f.minute * 60 + f.second - f.offset_minutes * 60;
    std::int64_t nanos;
    // Four-digit years fit easily in 64-bit seconds, but not all of them in 64-bit nanoseconds, so
    // the year 9999 is caught here.
    if (__builtin_mul_overflow(whole_seconds, nanos_per_second, &nanos) ||
        __builtin_add_overflow(nanos, f.fraction, &nanos))
        return std::nullopt;
    return UtcTime{nanoseconds{nanos}};
}

}  // namespace

UtcTime now_utc() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string format_canonical_time(UtcTime time) { return with_digits(split(time), 3, Zone::z); }

std::string format_rfc3339_z(UtcTime time) { return shortest(time, Zone::z); }

std::string format_rfc3339_offset(UtcTime time) { return shortest(time, Zone::offset); }

std::string format_app_log_time(UtcTime time) { return with_digits(split(time), 6, Zone::z); }

std::string format_service_time(UtcTime time) {
    const auto parts = split(time);
    // A fraction of 400'000 ns is under a millisecond and prints no digits, rather than ".000".
    return with_digits(parts, parts.fraction / 1'000'000 == 0 ? 0 : 3, Zone::offset);
}

Result<UtcTime> parse_rfc3339(std::string_view text) {
    const auto fields = read_fields(text);
    if (!fields || !fields_valid(*fields)) return fail(fmt::format("Invalid RFC 3339 time: {}", text));
    const auto instant = to_instant(*fields);
    if (!instant) return fail(fmt::format("RFC 3339 time out of range: {}", text));
    return *instant;
}

// `floor` keeps the direction the same on both sides of the epoch: one nanosecond before it is -1,
// where a plain cast would give 0.
std::int64_t to_epoch_millis(UtcTime time) { return floor<milliseconds>(time).time_since_epoch().count(); }

std::optional<UtcTime> from_epoch_millis(std::int64_t millis) {
    std::int64_t nanos;
    if (__builtin_mul_overflow(millis, std::int64_t{1'000'000}, &nanos)) return std::nullopt;
    return UtcTime{nanoseconds{nanos}};
}

}  // namespace sessalink::platform
