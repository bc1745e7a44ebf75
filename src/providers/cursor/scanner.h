#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/stopping.h"
#include "canonical/canonical_entry.h"
#include "events/bus.h"
#include "platform/result.h"
#include "providers/cursor/discovery.h"
#include "records/session_info.h"

namespace sessalink::providers::cursor {

// One record's lines, in conversion order, or its error, handed on in order: each line with the
// chat's session id and, where the converter left none, the workspace path as its cwd, and with
// whether it was made from a JSON-form message.
void convert_next_record(const CursorSession& chat, const DecodedCursorBlob& message, std::string_view bytes,
                         std::size_t index, const std::function<void(CanonicalEntry line, bool from_json)>& line,
                         const std::function<void(std::string error)>& failure);

// Writes the canonical copy of every chat (those whose project name is selected, when a
// selection is given) and reports each, in discovery order. Logs to the `cursor` log.
Result<std::vector<SessionInfo>> scan_cursor_sessions(const std::filesystem::path& home,
                                                      const std::optional<std::vector<std::string>>& selected_projects);

struct CursorImportCounts {
    std::size_t processed = 0;
    std::size_t failed = 0;
    std::size_t messages = 0;
};

// Converts every chat, writes its copy and publishes it on the bus (the watcher's start). Once
// `stop` is requested the chats not yet begun are left out.
Result<CursorImportCounts> import_cursor_sessions(const std::filesystem::path& home, const events::EventBus& bus,
                                                  const std::stop_token& stop = application_stop_token());

}  // namespace sessalink::providers::cursor
