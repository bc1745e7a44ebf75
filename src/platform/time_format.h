#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace sessalink::platform {

// One UTC instant with nanosecond precision. The representable span is about 1677-09-21 to
// 2262-04-11; parsing a text outside it is an error.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

UtcTime now_utc();

// "2024-01-02T03:04:05.678Z": always three fraction digits (canonical transcript lines).
std::string format_canonical_time(UtcTime time);

// "Z" with the shortest of 0, 3, 6 or 9 fraction digits that holds the instant exactly
// (session records, upload queue items).
std::string format_rfc3339_z(UtcTime time);

// "+00:00" with the shortest of 0, 3, 6 or 9 fraction digits (log entries, project listings,
// the Gemini registry, OpenCode lines).
std::string format_rfc3339_offset(UtcTime time);

// "2024-01-02T03:04:05.678901Z": always six fraction digits (app.log lines).
std::string format_app_log_time(UtcTime time);

// "+00:00" with ".mmm" only when the milliseconds are not zero; finer digits are dropped
// (web-service payloads).
std::string format_service_time(UtcTime time);

// RFC 3339 date-time: "T"/"t" (or a space) between date and time, optional fraction of any
// length (digits past the ninth are dropped), "Z"/"z" or a numeric offset. Returns the UTC instant.
Result<UtcTime> parse_rfc3339(std::string_view text);

// Milliseconds since the Unix epoch, rounded towards the past.
std::int64_t to_epoch_millis(UtcTime time);

// Empty when the instant lies outside the representable span.
std::optional<UtcTime> from_epoch_millis(std::int64_t millis);

}  // namespace sessalink::platform
