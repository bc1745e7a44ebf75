#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commands/command_value.h"
#include "platform/result.h"
#include "records/project_info.h"
#include "records/session_info.h"
#include "upload_queue/types.h"

namespace sessalink {

struct UploadQueueStatus {
    std::uint64_t pending = 0;
    std::uint64_t processing = 0;
    std::uint64_t failed = 0;
    std::vector<UploadQueueItem> recent_uploads;
};

struct UploadQueueItems {
    std::vector<UploadQueueItem> pending;
    std::vector<UploadQueueItem> failed;
};

// The web service's reply to the session check of the sign-in.
struct UserInfo {
    std::string username;
    std::optional<std::string> name;
    std::optional<std::string> avatarUrl;

    bool operator==(const UserInfo&) const = default;
};

struct SessionResponse {
    UserInfo user;
};

// Reply writers: compact JSON, members in declared order.
Result<std::string> serialize_project_infos(const std::vector<ProjectInfo>& projects);
Result<std::string> serialize_upload_queue_status(const UploadQueueStatus& status);
Result<std::string> serialize_upload_queue_items(const UploadQueueItems& items);
// A record writer's text as a command's answer, its members kept in the writer's order.
Result<CommandValue> record_reply(const Result<std::string>& written);

// Row objects of the SQL access and project objects, keys in byte order.
Result<std::string> serialize_sql_rows(const std::vector<nlohmann::json>& rows);

// The body of the session check's reply.
Result<SessionResponse> parse_session_response(std::string_view body);

// An optional whole count from 0 to the largest 64-bit value under `key` of a command's arguments;
// absent or null gives none. Errors read "invalid args `{key}` for command `{command}`: {reason}".
Result<std::optional<std::uint64_t>> parse_count_arg(const nlohmann::json& args, std::string_view key,
                                                     std::string_view command);

}  // namespace sessalink
