#include "settings/settings_file.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/error_text.h"
#include "platform/json_read.h"
#include "platform/json_writer.h"
#include "platform/regular_file.h"

namespace sessalink::settings {

namespace {

// Settings are a few kilobytes; a file linked to a device or grown past this is not one.
constexpr std::size_t kLongestSettingsFile = std::size_t{4} << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Result<std::optional<std::string>> read_settings_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return fail(fmt::format("Failed to read {}: {}", path.string(), platform::error_text(errno)));
    }
    auto text = platform::read_regular_file(path, kLongestSettingsFile);
    if (!text) return fail(fmt::format("Failed to read {}: {}", path.string(), text.error()));
    // Editors on some systems start a UTF-8 file with a byte order mark, which JSON does not allow.
    if (text->starts_with(kByteOrderMark)) text->erase(0, kByteOrderMark.size());
    if (auto utf8 = platform::json::check_utf8(*text); !utf8) return std::unexpected(utf8.error());
    return std::optional<std::string>(std::move(*text));
}

Status write_settings_file(const std::filesystem::path& path, std::string_view text, std::optional<mode_t> mode) {
    return platform::write_file_atomically(path, text, {.mode = mode});
}

void append_pretty_key(std::string& out, std::string_view key, std::string_view indent) {
    out += indent;
    append_json_text(out, key);
    out += ": ";
}

void append_json_text(std::string& out, std::string_view text) {
    // Texts of settings records come from valid UTF-8 input; a foreign byte is replaced, not fatal.
    if (!platform::append_json_string(out, text)) {
        std::string cleaned(text);
        for (char& c : cleaned) {
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
        }
        (void)platform::append_json_string(out, cleaned);
    }
}

void append_optional_json_text(std::string& out, const std::optional<std::string>& text) {
    if (text) append_json_text(out, *text);
    else out += "null";
}

}  // namespace sessalink::settings
