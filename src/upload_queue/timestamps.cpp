/*
 * Checks session text for at least one line that is a JSON object with a "timestamp" key. The text
 * is first cut into non-blank lines, which are then parsed in order until a match ends the scan.
 * Without a match, the number of parse failures decides which reason is returned.
 */
#include "upload_queue/timestamps.h"

#include <vector>

#include <fmt/format.h>

#include "logs/logging.h"
#include "platform/json_read.h"
#include "upload_queue/queue_log.h"

namespace sessalink {
namespace {

constexpr std::size_t kLoggedParseErrors = 3;
constexpr std::size_t kExcerptBytes = 100;

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// The views point into `content`, so its bytes must outlive the result. For example "a\r\n\nb"
// gives "a" and "b": the blank line is dropped and the last line needs no newline.
std::vector<std::string_view> kept_lines(std::string_view content) {
    std::vector<std::string_view> lines;
    while (!content.empty()) {
        const auto end = content.find('\n');
        auto line = content.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!is_blank(line)) lines.push_back(line);
        if (end == std::string_view::npos) break;
        content.remove_prefix(end + 1);
    }
    return lines;
}

// At most the first 100 bytes, cut back to a character boundary.
std::string_view excerpt(std::string_view line) {
    if (line.size() <= kExcerptBytes) return line;
    // With a two-byte character at bytes 99 and 100, byte 100 is a continuation byte, so the cut
    // moves back to 99.
    std::size_t end = kExcerptBytes;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xc0) == 0x80) --end;
    return line.substr(0, end);
}

}  // namespace

TimestampValidation validate_session_timestamps(std::string_view content) {
    const auto lines = kept_lines(content);
    if (lines.empty()) return {false, "File is empty or contains only whitespace"};
    std::size_t parse_errors = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto value = platform::json::parse(lines[i]);
        if (!value) {
            ++parse_errors;
            // The index is tested, not the failure count: a bad fourth line is counted but not
            // logged.
            if (i < kLoggedParseErrors)
                upload_queue_log("WARN", fmt::format("  Line {} failed to parse as JSON: {}", i + 1, excerpt(lines[i])));
            continue;
        }
        if (value->is_object() && value->contains("timestamp")) return {true, std::nullopt};
    }
    if (parse_errors == lines.size())
        return {false, fmt::format("No valid JSON lines found ({} parse errors)", parse_errors)};
    return {false, fmt::format("No timestamp field found in any of {} lines ({} valid JSON entries)", lines.size(),
                               lines.size() - parse_errors)};
}

}  // namespace sessalink
