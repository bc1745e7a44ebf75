/*
 * Decides what a blob's bytes are and which role a protobuf message has. Decoding tries the wire
 * format first and JSON second, and bytes that fit neither come back as an error, which the store
 * reader treats as a skip. Role detection goes from the explicit role in the complex data down to
 * guesses from the fields present.
 */
#include "providers/cursor/protobuf.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logs/app_log.h"
#include "providers/cursor/wire_format.h"

namespace sessalink::providers::cursor {
namespace {

const Logger protobuf_log{"sessalink_desktop::providers::cursor::protobuf"};

// Used for the log line only: a blob starting with '{' is still tried as protobuf first.
std::string_view format_hint(std::string_view bytes) {
    if (bytes.empty()) return "Empty";
    if (bytes.front() == '{') return "JSON (starts with '{')";
    return "Protobuf (binary)";
}

void log_shape(std::string_view bytes) {
    if (!protobuf_log.enabled(LogLevel::debug)) return;
    std::vector<unsigned> first;
    for (std::size_t i = 0; i < std::min<std::size_t>(4, bytes.size()); ++i) {
        // The cast keeps high bytes readable; where char is signed, 0xFF would otherwise print as
        // 4294967295 and not 255.
        first.push_back(static_cast<std::uint8_t>(bytes[i]));
    }
    protobuf_log.debug(fmt::format("Decoding {} bytes, format hint: {}, first 4 bytes: [{}]", bytes.size(),
                                   format_hint(bytes), fmt::join(first, ", ")));
}

void trace_role(std::string_view line) { protobuf_log.log(LogLevel::trace, line); }

}  // namespace

Result<DecodedCursorBlob> decode_cursor_blob(std::string_view bytes) {
    log_shape(bytes);
    auto blob = read_cursor_blob_wire(bytes);
    if (blob) {
        protobuf_log.debug("✓ Protobuf decode SUCCESS");
        return DecodedCursorBlob(std::move(*blob));
    }
    protobuf_log.debug(fmt::format("✗ Protobuf decode FAILED: {}", blob.error()));
    protobuf_log.debug("  Attempting JSON fallback...");
    auto message = read_json_message(bytes);
    if (message) {
        protobuf_log.debug(fmt::format("✓ JSON decode SUCCESS (role: {}, id: {})", message->role, message->id));
        return DecodedCursorBlob(std::move(*message));
    }
    protobuf_log.debug(fmt::format("⊘ Skipping non-message blob (likely tree/reference blob)\n  Protobuf error: {}\n"
                                   "  JSON error: {}",
                                   blob.error(), message.error()));
    // The caller gets the JSON error alone; the protobuf one appears only in the debug log.
    return std::unexpected(std::move(message.error()));
}

// The first rule that applies wins, so a blob with both a content wrapper and a UUID is
// "assistant". Complex data that does not parse falls through to the later rules, and an empty
// UUID counts as none.
std::string detect_cursor_role(const CursorBlob& blob) {
    if (auto complex = parse_cursor_complex_data(blob)) {
        // Must come before the return, which moves the role out.
        if (protobuf_log.enabled(LogLevel::trace)) trace_role(fmt::format("Role from complex_data: {}", complex->role));
        return std::move(complex->role);
    }
    if (blob.content_wrapper) {
        trace_role("Role from Field 1 structure (has content_wrapper): assistant");
        return "assistant";
    }
    if (blob.uuid && !blob.uuid->empty()) {
        trace_role("Role from UUID heuristic (has UUID): user");
        return "user";
    }
    trace_role("Role from UUID heuristic (no UUID): assistant");
    return "assistant";
}

// Absent and unreadable complex data both give none; a caller that must tell them apart has to
// check `complex_data` itself.
std::optional<ComplexMessage> parse_cursor_complex_data(const CursorBlob& blob) {
    if (!blob.complex_data) return std::nullopt;
    auto message = read_complex_message(*blob.complex_data);
    if (!message) return std::nullopt;
    return std::move(*message);
}

}  // namespace sessalink::providers::cursor
