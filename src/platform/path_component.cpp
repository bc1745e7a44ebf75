/*
 * Validates single path components and extracts the last one from a path. The check takes its
 * verdict from a helper whose empty answer means acceptance, and builds an error only on
 * rejection, escaping the offending name first. The extraction works on the text alone and applies
 * none of those checks to its result.
 */
#include "platform/path_component.h"

#include <cctype>

#include <fmt/format.h>

namespace sessalink::platform {
namespace {

constexpr std::size_t max_component_bytes = 255;

bool is_forbidden_char(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would compare as below 0x20; the
    // cast keeps UTF-8 names acceptable.
    auto byte = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f;
}

std::string_view reason(std::string_view component) {
    if (component.empty()) return "must not be empty";
    if (component == "." || component == "..") return "must not be \".\" or \"..\"";
    if (component.size() > max_component_bytes) return "must be at most 255 bytes";
    for (char c : component) {
        if (is_forbidden_char(c)) return "must not contain path separators or control characters";
    }
    return {};
}

// Control characters would garble the message; show them escaped.
std::string printable(std::string_view text) {
    std::string shown;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) shown += fmt::format("\\x{:02x}", byte);
        else shown += c;
    }
    return shown;
}

}  // namespace

Status check_path_component(std::string_view component, std::string_view what) {
    auto why = reason(component);
    if (why.empty()) return {};
    return fail(fmt::format("Invalid {} \"{}\": {}", what, printable(component), why));
}

// The result points into `path`, so that text must outlive it.
std::optional<std::string_view> last_path_component(std::string_view path) {
    std::string_view last;
    std::size_t parts = 0;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            last = part;
            ++parts;
        }
        start = end + 1;
    }
    // "C:\" gives the single part "C:" and so no result, while "x/C:" gives two parts and returns
    // "C:".
    bool drive_root = parts == 1 && last.size() == 2 && last[1] == ':' &&
                      std::isalpha(static_cast<unsigned char>(last[0]));
    if (last.empty() || last == ".." || drive_root) return std::nullopt;
    return last;
}

}  // namespace sessalink::platform
