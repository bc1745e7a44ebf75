#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "providers/gemini/chat_view.h"
#include "providers/gemini/parser.h"

namespace sessalink::providers::gemini {

// Gemini CLI names a project's folder under `tmp` by the SHA-256 of the project directory's text.
// Nothing reverses it, so a session's directory is found by hashing the paths the session mentions
// and each of their ancestors.

// The lower-case hexadecimal SHA-256 of the text equals `hash` exactly.
bool path_matches_project_hash(std::string_view path_text, std::string_view hash);

// The path text or the first of its ancestors (leading parts of the text, separators as written;
// "/" and "\" alone are never tried) that matches `hash`.
std::optional<std::string> find_hash_matching_ancestor(std::string_view path_text, std::string_view hash);

// The absolute-looking pieces of the lines that mention "/Users/", "/home/" or "C:\" (after a
// "---" only what follows it), in order.
std::vector<std::string> extract_paths_from_text(std::string_view text);

// The first directory the message's tool calls' path arguments, then its thoughts, then its content
// lead to.
std::optional<std::string> resolve_message_project_dir(const GeminiMessage& message, std::string_view hash);
std::optional<std::string> resolve_message_project_dir(const MessageView& message, std::string_view hash);

// The first directory, message by message, that the tool calls' path arguments, then the thoughts,
// then the content lead to.
std::optional<std::string> resolve_gemini_project_dir(const GeminiSession& session, std::string_view hash);

// The directory the project registry holds for the hash, when it still matches the hash.
std::optional<std::string> registered_project_dir(std::string_view hash);

// What the conversion and the historical scan file a session under: the directory its own texts
// lead to, else the one the project registry holds for its hash (found earlier from another
// session of the project) when that still matches the hash.
std::optional<std::string> session_project_dir(const GeminiSession& session);

// The last component; "Could not extract project name from path" for a root, a drive or "..".
Result<std::string> project_name_from_path(std::string_view path_text);

// The first eight characters of a project key (all of a shorter one), as log lines show it.
std::string_view short_project_key(std::string_view key);

// "gemini-" and the short key.
std::string fallback_project_name(std::string_view hash);

}  // namespace sessalink::providers::gemini
