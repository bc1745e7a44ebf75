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

// A chat's records as canonical lines in conversion order, each with the chat's session id and,
// where the converter left none, the workspace path as its cwd.
struct ConvertedChat {
    std::vector<CanonicalEntry> lines;
    std::vector<bool> from_json;        // per line: made from a JSON-form message
    std::vector<std::string> failures;  // the error of each record that did not convert
};
// One record's lines (each as above, with whether it was JSON) or its error, handed on in order.
void convert_next_record(const CursorSession& chat, const DecodedCursorBlob& message, std::string_view bytes,
                         std::size_t index, const std::function<void(CanonicalEntry line, bool from_json)>& line,
                         const std::function<void(std::string error)>& failure);
ConvertedChat convert_cursor_chat(const CursorSession& chat, const std::vector<CursorBlobRecord>& records);

// Replaces the file with the lines joined by line feeds (none after the last), creating its
// folders first; a line that cannot be written is left out.
Status write_cursor_canonical_file(const std::filesystem::path& path, std::span<const CanonicalEntry> entries);

// Writes the chat's canonical copy (under its workspace path's project) and publishes it as a
// session update; the error is the failing step's text.
Status publish_cursor_chat(const CursorSession& chat, std::span<const CanonicalEntry> lines, const events::EventBus& bus);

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
