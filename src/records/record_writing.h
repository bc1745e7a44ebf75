#pragma once

// Small pieces shared by the writers of command replies and records.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_writer.h"
#include "platform/result.h"
#include "platform/time_format.h"

namespace sessalink {

// Paths are written as JSON strings, which must be UTF-8.
Status check_path_text(const std::filesystem::path& path);

// One object whose members `write_members` writes; refused before anything is written when
// `path`, one of its members, is not UTF-8.
template <typename WriteMembers>
Status write_object_with_path(platform::JsonWriter& out, const std::filesystem::path& path, WriteMembers&& write_members) {
    if (auto checked = check_path_text(path); !checked) return checked;
    out.begin_object();
    write_members();
    out.end_object();
    return {};
}

// The key always; the value, or null when absent.
template <typename T>
void write_optional(platform::JsonWriter& out, std::string_view key, const std::optional<T>& value) {
    if (value) {
        out.member(key, *value);
    } else {
        out.key(key);
        out.null();
    }
}

// RFC 3339 with "Z" and 0/3/6/9 fraction digits, or null.
inline void write_optional_time(platform::JsonWriter& out, std::string_view key,
                                const std::optional<platform::UtcTime>& time) {
    out.key(key);
    if (time) out.string(platform::format_rfc3339_z(*time));
    else out.null();
}

// "[", each element by `write_element`, "]"; stops at the first element that fails.
template <typename T, typename WriteElement>
Status write_array(platform::JsonWriter& out, const std::vector<T>& elements, WriteElement&& write_element) {
    out.begin_array();
    for (const T& element : elements) {
        if (auto written = write_element(out, element); !written) return written;
    }
    out.end_array();
    return {};
}

// A fresh buffer filled by `write` (which returns a Status), checked for writer errors.
template <typename Write>
Result<std::string> write_reply(Write&& write) {
    std::string buffer;
    platform::JsonWriter out(buffer);
    if (auto written = write(out); !written) return std::unexpected(written.error());
    if (auto status = out.status(); !status) return std::unexpected(status.error());
    return buffer;
}

}  // namespace sessalink
