#pragma once

// The records one line of a Codex rollout file is read into.
//
// A CodexLine borrows: its texts and JSON values point into the document of the parser
// that read it and stay valid until that parser reads the next line.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <simdjson.h>

#include "platform/json_fast.h"
#include "platform/result.h"

namespace sessalink::providers::codex {

struct GitInfo {
    std::optional<std::string_view> commit_hash;
    std::optional<std::string_view> branch;
    std::optional<std::string_view> repository_url;
};

// The payload object less the keys its record names. A key given twice holds its last value.
class PayloadData {
public:
    PayloadData() = default;
    PayloadData(simdjson::dom::object payload, std::array<std::string_view, 2> named)
        : payload_(payload), named_(named) {}

    // The value under `key`; nothing when absent (read as JSON null).
    std::optional<simdjson::dom::element> get(std::string_view key) const;
    // The payload object whole, named keys included.
    simdjson::dom::object payload() const { return payload_; }

private:
    simdjson::dom::object payload_;
    std::array<std::string_view, 2> named_{};
};

struct SessionMetaPayload {
    std::string_view id;
    std::string_view timestamp;
    std::string_view cwd;
    std::string_view originator;
    std::optional<std::string_view> cli_version;
    std::optional<GitInfo> git;
};

struct ResponseItemPayload {
    std::string_view type;
    PayloadData data;
};

struct EventMsgPayload {
    std::string_view type;
    PayloadData data;
};

struct TurnContextPayload {
    std::string_view cwd;
    std::optional<std::string_view> model;
    PayloadData data;
};

using CodexPayload = std::variant<SessionMetaPayload, ResponseItemPayload, EventMsgPayload, TurnContextPayload>;

struct CodexLine {
    std::string_view timestamp;
    CodexPayload payload;
};

struct CodexLineError {
    std::string message;
    bool unknown_type = false;  // a well-formed line of a type this reader does not know
};

// Reads lines with one reused parser; one per thread. Errors carry the reader's texts
// ("missing field `type`", "Unknown message type: x", syntax faults with their position).
class CodexLineParser {
public:
    std::expected<CodexLine, CodexLineError> parse(std::string_view line);
    // In place: the view's buffer has simdjson::SIMDJSON_PADDING readable bytes after the line.
    std::expected<CodexLine, CodexLineError> parse(simdjson::padded_string_view line);

    // Gives back what a long line made the parser take; lines parsed before are invalid.
    void shrink() { parser_.shrink(); }
    bool holds_long_document() const { return parser_.holds_long_document(); }

private:
    std::expected<CodexLine, CodexLineError> decode(Result<simdjson::dom::element> parsed, std::string_view line);

    platform::json::FastParser parser_;
};

}  // namespace sessalink::providers::codex
