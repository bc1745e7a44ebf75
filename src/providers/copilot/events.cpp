#include "providers/copilot/events.h"

#include "platform/json_read.h"

namespace sessalink::providers::copilot {
namespace {
using platform::json::Reader;
using platform::json::RecordReader;

CopilotEvent decode_event(Reader& in) {
    CopilotEvent event;
    RecordReader fields(in, "struct CopilotEvent", {"id", "timestamp", "type", "data", "parentId"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: event.id = in.read_string(); break;
            case 1: event.timestamp = in.read_string(); break;
            case 2: event.type = in.read_string(); break;
            case 3: event.data = in.read_value(); break;
            case 4: event.parent_id = in.read_optional_string(); break;
        }
    }
    fields.require({0, 1, 2, 3});
    return event;
}

SessionStartData decode_start(Reader& in) {
    SessionStartData start;
    RecordReader fields(in, "struct SessionStartData",
                        {"sessionId", "version", "producer", "copilotVersion", "startTime"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: start.session_id = in.read_string(); break;
            case 4: start.start_time = in.read_string(); break;
            default: in.skip_value(); break;
        }
    }
    fields.require({0, 1, 2, 3, 4});
    return start;
}

CopilotConfig decode_config(Reader& in) {
    CopilotConfig config;
    RecordReader fields(in, "struct CopilotConfig", {"trusted_folders"});
    while (auto field = fields.next()) {
        if (!in.begin_array("a sequence")) continue;
        while (in.next_element()) config.trusted_folders.push_back(in.read_string());
    }
    return config;
}

}  // namespace

Result<CopilotEvent> read_copilot_event(std::string_view line) {
    return platform::json::decode_text(line, decode_event);
}

Result<SessionStartData> read_session_start_data(const nlohmann::json& data) {
    return platform::json::decode_value(data, decode_start);
}

Result<CopilotConfig> read_copilot_config(std::string_view text) {
    return platform::json::decode_text(text, decode_config);
}

}  // namespace sessalink::providers::copilot
