/*
 * Finds a transcript's working folder in text already held in memory. Lines are cut off one at a
 * time, blank ones are dropped, and each other line is parsed as a JSON document of its own until
 * one gives a string `cwd`. Damaged lines and snapshots are passed over but still use up the line
 * limit.
 */
#include "providers/claude/cwd.h"

#include <nlohmann/json.hpp>

namespace sessalink::providers::claude {

namespace {

constexpr size_t kMaxLines = 50;

// Length of the white-space character (ASCII or one of Unicode's White_Space) at the start of `s`.
size_t white_space_at(std::string_view s) {
    if (s.empty()) return 0;
    const auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    // UTF-8 sequences of two or three bytes, matched whole, so a sequence cut short at the end of
    // a line is not white space.
    static constexpr std::string_view kWide[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
        "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (auto wide : kWide) {
        if (s.starts_with(wide)) return wide.size();
    }
    return 0;
}

bool is_blank(std::string_view line) {
    while (!line.empty()) {
        const size_t width = white_space_at(line);
        if (width == 0) return false;
        line.remove_prefix(width);
    }
    return true;
}

std::optional<std::string> cwd_of_line(std::string_view line) {
    // With exceptions off, damaged text gives a discarded value, which is no object, so the next
    // check covers it.
    const auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto type = value.find("type");
    if (type != value.end() && type->is_string() && *type == "file-history-snapshot") return std::nullopt;
    const auto cwd = value.find("cwd");
    if (cwd == value.end() || !cwd->is_string()) return std::nullopt;
    return cwd->get<std::string>();
}

}  // namespace

std::optional<std::string> extract_cwd_from_jsonl(std::string_view text) {
    size_t seen = 0;
    while (!text.empty() && seen < kMaxLines) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline empties the text and so ends the loop: "a\nb" gives "a",
        // then "b".
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (is_blank(line)) continue;
        ++seen;
        if (auto cwd = cwd_of_line(line)) return cwd;
    }
    return std::nullopt;
}

}  // namespace sessalink::providers::claude
