#pragma once

// The records Cursor CLI keeps in a chat store: the metadata row, the two message forms of a blob
// (protocol buffer and JSON) and the typed content blocks of the JSON carried inside a
// protocol-buffer message.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace sessalink::providers::cursor {

// The `meta` row of a store (key '0'), a hex-encoded JSON document.
struct SessionMetadata {
    std::string agentId;
    std::string latestRootBlobId;
    std::string name;
    std::string mode;
    std::int64_t createdAt = 0;  // milliseconds since the Unix epoch
    std::string lastUsedModel;
};

struct ContentWrapper {
    std::optional<std::string> text;
};

// The protocol-buffer form of a message; presence of every field is kept.
struct CursorBlob {
    std::optional<ContentWrapper> content_wrapper;  // 1
    std::optional<std::string> uuid;                // 2
    std::optional<std::string> metadata;            // 3
    std::optional<std::string> complex_data;        // 4: JSON text of a ComplexMessage
    std::optional<std::string> additional_content;  // 5
    std::optional<std::string> blob_references;     // 8: raw bytes
};

// The JSON form of a whole blob.
struct JsonMessage {  // NOLINT(bugprone-exception-escape): json moves without throwing
    std::string id;   // empty when absent
    std::string role;
    nlohmann::json content;
};

// Cursor's own content blocks (not the canonical ones).
struct CursorText {
    std::string text;
};
struct CursorToolCall {  // NOLINT(bugprone-exception-escape): json moves without throwing
    std::string toolCallId;
    std::string toolName;
    nlohmann::json args;
};
struct CursorToolResult {
    std::string toolCallId;
    std::string output;
    bool is_error = false;
};
struct CursorRedactedReasoning {
    std::string data;
};
using CursorContentBlock = std::variant<CursorText, CursorToolCall, CursorToolResult, CursorRedactedReasoning>;

// The JSON held in a protocol-buffer message's `complex_data`.
struct ComplexMessage {
    std::string id;
    std::string role;
    std::vector<CursorContentBlock> content;
};

using DecodedCursorBlob = std::variant<CursorBlob, JsonMessage>;

// One decoded row of a store's `blobs` table.
struct CursorBlobRecord {
    std::string id;
    std::string data;  // the bytes as stored
    DecodedCursorBlob message;
};

// Whole-document readers with the strict reader's messages (positions included); only white
// space may follow the record.
Result<SessionMetadata> read_session_metadata_json(std::string_view text);
Result<JsonMessage> read_json_message(std::string_view text);
Result<ComplexMessage> read_complex_message(std::string_view text);

// The last component of the workspace path, else the chat's own name.
std::string cursor_project_name(const std::optional<std::string>& project_path, const SessionMetadata& metadata);

}  // namespace sessalink::providers::cursor
