#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace sessalink::providers::copilot {

// One line of a Copilot CLI events file.
struct CopilotEvent {  // NOLINT(bugprone-exception-escape): json moves without throwing
    std::string id;
    std::string timestamp;
    std::string type;
    nlohmann::json data;  // any JSON value, null included
    std::optional<std::string> parent_id;
};

// The same line read through simdjson: its texts and data borrow from the parser's document and
// stay valid until that parser reads its next line.
struct FastCopilotEvent {
    std::string_view id;
    std::string_view timestamp;
    std::string_view type;
    simdjson::dom::element data;
    std::optional<std::string_view> parent_id;
};

// The `data` of a "session.start" event. `version`, `producer` and `copilotVersion` must be
// present but may hold any JSON type: current releases write a number for `version`.
struct SessionStartData {
    std::string session_id;
    std::string start_time;
};

// Copilot CLI's own settings file; only the trusted folders matter here.
struct CopilotConfig {
    std::vector<std::string> trusted_folders;
};

// Strict readers; errors name the first fault (text errors with " at line L column C").
Result<CopilotEvent> read_copilot_event(std::string_view line);
// The event a parsed line holds when read_copilot_event would read it without fault; nothing for
// any line it might refuse (a repeated, missing or mistyped field), which takes the strict reader.
std::optional<FastCopilotEvent> read_fast_copilot_event(simdjson::dom::element line);
Result<SessionStartData> read_session_start_data(const nlohmann::json& data);
Result<CopilotConfig> read_copilot_config(std::string_view text);

}  // namespace sessalink::providers::copilot
