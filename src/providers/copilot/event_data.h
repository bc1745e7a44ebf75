#pragma once

// An event's data comes in two forms: owned (the strict reader's) or borrowed from a simdjson
// document. Readers written once over both see, of a key given twice, its last value.

#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>
#include <nlohmann/json.hpp>

namespace sessalink::providers::copilot {

inline const nlohmann::json* member(const nlohmann::json& data, std::string_view key) {
    if (!data.is_object()) return nullptr;
    auto found = data.find(key);
    return found == data.end() ? nullptr : &*found;
}

inline std::optional<simdjson::dom::element> member(simdjson::dom::element data, std::string_view key) {
    simdjson::dom::object fields;
    if (data.get_object().get(fields) != simdjson::SUCCESS) return std::nullopt;
    std::optional<simdjson::dom::element> found;
    for (simdjson::dom::key_value_pair field : fields) {
        if (field.key == key) found = field.value;
    }
    return found;
}

// A string value's text.
inline std::string string_of(const nlohmann::json& value) { return value.get<std::string>(); }
inline std::string string_of(simdjson::dom::element value) { return std::string(value.get_string().value_unsafe()); }

}  // namespace sessalink::providers::copilot
