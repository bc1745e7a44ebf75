/*
 * Finds a transcript's working directory by trying its lines in order until one yields a string.
 * Text and file input differ only in the small function that supplies the next line; the shared
 * loop does the counting and stops early.
 */
#include "projects/cwd.h"

#include <nlohmann/json.hpp>

#include "base/data_dir.h"
#include "platform/json_read.h"
#include "platform/line_reader.h"

namespace sessalink {

namespace {

std::optional<std::string> cwd_of_line(std::string_view line) {
    const auto members = platform::json::read_members(line, {"type", "cwd"});
    if (!members) return std::nullopt;
    return cwd_of_members((*members)[0], (*members)[1]);
}

// `next_line` gives the next line, or nothing at the end.
template <typename NextLine>
std::optional<std::string> first_cwd(NextLine next_line) {
    size_t seen = 0;
    while (seen < kCwdSearchLines) {
        const std::optional<std::string_view> line = next_line();
        if (!line) break;
        if (platform::is_blank(*line)) continue;
        // Counted before the line is parsed, so malformed lines use up the limit too, while blank
        // ones don't.
        ++seen;
        if (auto cwd = cwd_of_line(*line)) return cwd;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> cwd_of_members(const nlohmann::json& type, const nlohmann::json& cwd) {
    // Such an entry is passed over even if it carries a cwd, and the search goes on with the next
    // line.
    if (type.is_string() && type == "file-history-snapshot") return std::nullopt;
    if (!cwd.is_string()) return std::nullopt;
    return cwd.get<std::string>();
}

std::optional<std::string> extract_cwd_from_jsonl(std::string_view text) {
    return first_cwd([&]() -> std::optional<std::string_view> {
        if (text.empty()) return std::nullopt;
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // Without a final newline the rest is the last line: "a\nb" gives "a", then "b", then
        // nothing.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        return line;
    });
}

std::optional<std::string> extract_cwd_from_file(const std::filesystem::path& file) {
    platform::LineReader lines;
    auto opened = open_input_file(file);
    if (!opened || !lines.open(std::move(*opened))) return std::nullopt;
    return first_cwd([&]() -> std::optional<std::string_view> {
        auto line = lines.next();
        // A read error and the end of the file both end the search without a result.
        if (!line || !*line) return std::nullopt;
        return std::string_view(**line);
    });
}

}  // namespace sessalink
