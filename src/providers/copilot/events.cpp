/*
 * Turns one line of an events file, the data of a session start, or the settings text into typed
 * values. An event line has two readers: a strict one that decodes field by field and names the
 * fault, and a fast one that borrows from a simdjson document and gives nothing whenever it is not
 * sure. A caller tries the fast one first and hands the same line to the strict one when nothing
 * comes back.
 */
#include "providers/copilot/events.h"

#include <algorithm>
#include <array>

#include "platform/json_read.h"

namespace sessalink::providers::copilot {
namespace {
using platform::json::Reader;
using platform::json::RecordReader;

// The position of a name here is its case number in read_fast_copilot_event and its slot in
// `seen`. Keep the order equal to the list in decode_event, so that both readers fill the same
// fields.
constexpr std::array<std::string_view, 5> kEventFields{"id", "timestamp", "type", "data", "parentId"};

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
    // Index 4, parentId, is left out because an event may come without a parent.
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
    // Nothing is required of this record, so settings without trusted_folders give an empty list.
    RecordReader fields(in, "struct CopilotConfig", {"trusted_folders"});
    while (auto field = fields.next()) {
        if (!in.begin_array("a sequence")) continue;
        while (in.next_element()) config.trusted_folders.push_back(in.read_string());
    }
    return config;
}

}  // namespace

std::optional<FastCopilotEvent> read_fast_copilot_event(simdjson::dom::element line) {
    simdjson::dom::object fields;
    if (line.get_object().get(fields) != simdjson::SUCCESS) return std::nullopt;
    FastCopilotEvent event;
    std::array<int, 5> seen{};
    for (simdjson::dom::key_value_pair field : fields) {
        const auto known = std::find(kEventFields.begin(), kEventFields.end(), field.key);
        if (known == kEventFields.end()) continue;
        const auto index = static_cast<std::size_t>(known - kEventFields.begin());
        // A repeated field is left to the strict reader, which settles whether the line is
        // refused.
        if (++seen[index] > 1) return std::nullopt;
        bool typed = true;
        switch (index) {
            case 0: typed = field.value.get_string().get(event.id) == simdjson::SUCCESS; break;
            case 1: typed = field.value.get_string().get(event.timestamp) == simdjson::SUCCESS; break;
            case 2: typed = field.value.get_string().get(event.type) == simdjson::SUCCESS; break;
            case 3: event.data = field.value; break;
            case 4:
                // A null parent counts as well typed and leaves parent_id empty, the same as a
                // missing one.
                if (field.value.is_null()) break;
                // The emplace comes before the type is known; a parent that is no string discards
                // the whole event below, so the empty view never gets out.
                typed = field.value.get_string().get(event.parent_id.emplace()) == simdjson::SUCCESS;
                break;
        }
        if (!typed) return std::nullopt;
    }
    if (!seen[0] || !seen[1] || !seen[2] || !seen[3]) return std::nullopt;
    return event;
}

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
