#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json_writer.h"
#include "platform/result.h"

namespace sessalink {

// One session found by a provider's historical scan.
struct SessionInfo {
    using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;  // UTC

    std::string provider;
    std::string project_name;
    std::string session_id;
    std::filesystem::path file_path;
    std::string file_name;
    std::optional<Instant> session_start_time;
    std::optional<Instant> session_end_time;
    std::optional<std::int64_t> duration_ms;
    std::uint64_t file_size = 0;
    std::optional<std::string> content;
    std::optional<std::string> cwd;
    std::optional<std::string> project_hash;

    bool operator==(const SessionInfo&) const = default;
};

// A copy of every element, in order (the stored scan progress never shares a list with a reply).
inline std::vector<SessionInfo> clone_session_infos(const std::vector<SessionInfo>& sessions) { return sessions; }

// One object with all twelve keys in declared order, absent values as null. Fails with
// "path contains invalid UTF-8 characters" for such a `file_path`.
Status write_session_info(platform::JsonWriter& out, const SessionInfo& session);

// The historical scan's reply: a JSON array of sessions.
Result<std::string> serialize_scan_result(const std::vector<SessionInfo>& sessions);

}  // namespace sessalink
