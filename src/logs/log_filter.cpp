/*
 * Turns directive text such as "info,db=debug" into an ordered list and decides from it whether a
 * level passes for a target. Both parsing functions share parse_all; the strict one refuses text
 * with an invalid directive, the lenient one drops it. The constructor's ordering lets allows stop
 * at the first match.
 */
#include "logs/log_filter.h"
#include "platform/blank_text.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace sessalink {
namespace {

using Directive = LevelFilter::Directive;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Outer empty: not a level; inner empty: off.
std::optional<std::optional<LogLevel>> parse_level(std::string_view text) {
    constexpr std::pair<std::string_view, std::optional<LogLevel>> names[] = {
        {"off", std::nullopt},    {"error", LogLevel::error}, {"warn", LogLevel::warn},
        {"info", LogLevel::info}, {"debug", LogLevel::debug}, {"trace", LogLevel::trace},
    };
    constexpr std::string_view digits = "012345";
    for (std::size_t i = 0; i < std::size(names); ++i) {
        // The position in `names` doubles as the digit: "debug" stands at index 4, so "4" means
        // debug too. Reordering the table would change the digits' meaning.
        if (equals_ignoring_case(text, names[i].first) || text == digits.substr(i, 1)) return names[i].second;
    }
    return std::nullopt;
}

bool valid_target(std::string_view target) {
    return !target.empty() && std::ranges::all_of(target, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
    });
}

std::optional<Directive> parse_directive(std::string_view text) {
    // Levels are tried first, so a bare "debug" is a level for every target and not a target of
    // that name.
    if (auto level = parse_level(text)) return Directive{"", *level};
    const auto equals = text.find('=');
    const auto target = text.substr(0, equals);
    if (!valid_target(target)) return std::nullopt;
    if (equals == std::string_view::npos) return Directive{std::string(target), LogLevel::trace};
    auto level = parse_level(text.substr(equals + 1));
    // "db=" ends here as invalid, since an empty level matches no name.
    if (!level) return std::nullopt;
    return Directive{std::string(target), *level};
}

// Empty parts (from doubled or trailing commas) are passed over; `invalid` counts the others
// that are not directives.
std::vector<Directive> parse_all(std::string_view text, int& invalid) {
    std::vector<Directive> directives;
    while (true) {
        const auto comma = text.find(',');
        const auto part = platform::trim_blanks(text.substr(0, comma));
        if (!part.empty()) {
            if (auto directive = parse_directive(part)) directives.push_back(std::move(*directive));
            else ++invalid;
        }
        if (comma == std::string_view::npos) return directives;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

LevelFilter::LevelFilter(std::vector<Directive> directives) : directives_(std::move(directives)) {
    std::ranges::reverse(directives_);
    // For "a=info,a=debug" the reversal puts debug first, and the stable sort keeps it ahead of
    // info because both targets are equally long.
    std::ranges::stable_sort(directives_, std::greater{}, [](const Directive& d) { return d.target.size(); });
}

bool LevelFilter::allows(LogLevel level, std::string_view target) const {
    for (const auto& directive : directives_) {
        // A plain prefix test: "db" also covers "dbx". The enum runs from error to trace, so under
        // info an error passes (0 <= 2) and debug does not (3 > 2). The first match decides, even
        // when it says off.
        if (target.starts_with(directive.target)) return directive.most_verbose && level <= *directive.most_verbose;
    }
    return false;
}

std::optional<LevelFilter> parse_level_filter(std::string_view text) {
    int invalid = 0;
    auto directives = parse_all(text, invalid);
    if (invalid > 0 || directives.empty()) return std::nullopt;
    return LevelFilter(std::move(directives));
}

LevelFilter build_env_filter(std::string_view text) {
    int invalid = 0;
    auto directives = parse_all(text, invalid);
    if (directives.empty()) directives.push_back({"", LogLevel::error});
    return LevelFilter(std::move(directives));
}

}  // namespace sessalink
