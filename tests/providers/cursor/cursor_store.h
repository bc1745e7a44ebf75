#pragma once

// Builds Cursor chat stores for the tests, and the protocol-buffer bytes that go into them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "database/sqlite.h"
#include "platform/digest.h"

namespace sessalink::providers::cursor::testing {

// When the tests' chats were created (2023-11-14T22:13:20.123Z), in milliseconds since the epoch.
inline constexpr std::int64_t kCreated = 1700000000123;

inline std::string varint(std::uint64_t value) {
    std::string bytes;
    do {
        std::uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value) byte |= 0x80;
        bytes.push_back(static_cast<char>(byte));
    } while (value);
    return bytes;
}

// A length-delimited field.
inline std::string field(std::uint32_t number, std::string_view value) {
    return varint((static_cast<std::uint64_t>(number) << 3) | 2) + varint(value.size()) + std::string(value);
}

inline std::string hex(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) text += fmt::format("{:02x}", static_cast<unsigned char>(c));
    return text;
}

inline std::string unhex(std::string_view text) {
    std::string bytes;
    for (std::size_t at = 0; at + 1 < text.size(); at += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(text.substr(at, 2)), nullptr, 16)));
    return bytes;
}

inline nlohmann::json chat_metadata(std::string name, std::int64_t created_at) {
    return {{"agentId", "agent-1"}, {"latestRootBlobId", "root"}, {"name", std::move(name)},
            {"mode", "agent"},      {"createdAt", created_at},    {"lastUsedModel", "gpt"}};
}

// JSON text as the stores of these tests were first written: ", " and ": " between items, every
// character past ASCII as a \u escape (keys in the order nlohmann::json keeps them).
inline void append_store_json(std::string& out, const nlohmann::json& value) {
    if (value.is_object() || value.is_array()) {
        const bool object = value.is_object();
        out += object ? '{' : '[';
        bool first = true;
        for (auto item = value.begin(); item != value.end(); ++item) {
            if (!std::exchange(first, false)) out += ", ";
            if (object) {
                append_store_json(out, item.key());
                out += ": ";
            }
            append_store_json(out, *item);
        }
        out += object ? '}' : ']';
        return;
    }
    if (!value.is_string()) {
        out += value.dump();
        return;
    }
    out += '"';
    const std::string& text = value.get_ref<const std::string&>();
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        auto code = static_cast<char32_t>(length == 1 ? lead : lead & (0x3F >> (length - 1)));
        for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        at += length;
        switch (code) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (code >= 0x20 && code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x10000) {
                    out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(code));
                } else {
                    const char32_t rest = code - 0x10000;
                    out += fmt::format("\\u{:04x}\\u{:04x}", static_cast<std::uint32_t>(0xD800 + (rest >> 10)),
                                       static_cast<std::uint32_t>(0xDC00 + (rest & 0x3FF)));
                }
        }
    }
    out += '"';
}

inline std::string store_json(const nlohmann::json& value) {
    std::string text;
    append_store_json(text, value);
    return text;
}

// Creates the store (and its folders) or adds to it; false when SQLite refused. `spec` holds
//   "meta": {...}          the metadata row '0', written as hex of its JSON text,
//   "meta_value": "..."    the metadata row's value exactly as given,
//   "blobs": [{"id": "b1", "hex": "0a00"}, {"id": "b2", "json": {...}}, {"id": "b3", "text": "..."},
//             {"id": "b4", "null": true}].
// The rows of one call go in one transaction: a repeated blob id adds none of them.
inline bool make_store(const std::filesystem::path& store, const nlohmann::json& spec) {
    std::filesystem::create_directories(store.parent_path());
    auto connection = database::Connection::open(store);
    if (!connection || !connection->execute_script("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT);"
                                                   "CREATE TABLE IF NOT EXISTS blobs (id TEXT PRIMARY KEY, data BLOB);"
                                                   "BEGIN")) {
        return false;
    }
    std::optional<std::string> meta_value;
    if (spec.contains("meta")) meta_value = hex(store_json(spec["meta"]));
    else if (spec.contains("meta_value")) meta_value = spec["meta_value"].get<std::string>();
    if (meta_value) {
        auto insert = connection->prepare("INSERT OR REPLACE INTO meta (key, value) VALUES ('0', ?)");
        if (!insert) return false;
        insert->bind(1, *meta_value);
        if (!insert->run()) return false;
    }
    for (const nlohmann::json& blob : spec.value("blobs", nlohmann::json::array())) {
        auto insert = connection->prepare("INSERT INTO blobs (id, data) VALUES (?, ?)");
        if (!insert) return false;
        insert->bind(1, blob["id"].get<std::string>());
        if (blob.contains("hex")) insert->bind_blob(2, unhex(blob["hex"].get<std::string>()));
        else if (blob.contains("json")) insert->bind_blob(2, store_json(blob["json"]));
        else if (blob.contains("text")) insert->bind(2, blob["text"].get<std::string>());
        else insert->bind(2, std::nullopt);
        if (!insert->run()) return false;
    }
    return static_cast<bool>(connection->execute_script("COMMIT"));
}

// A chat's folder under `home`: chats/<md5 of the workspace>/<session id>.
inline std::filesystem::path chat_store(const std::filesystem::path& home, std::string_view workspace,
                                        std::string_view session_id) {
    return home / "chats" / platform::md5_hex(workspace) / std::string(session_id) / "store.db";
}

// The projects folder entry that names a workspace: its path without the leading "/" and with
// every "/" written as "-".
inline void make_project_entry(const std::filesystem::path& home, std::string workspace) {
    workspace.erase(0, 1);
    for (char& c : workspace)
        if (c == '/') c = '-';
    std::filesystem::create_directories(home / "projects" / workspace);
}

}  // namespace sessalink::providers::cursor::testing
