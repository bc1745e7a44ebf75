/*
 * Finds the directory behind a project hash, which is the SHA-256 of the directory's path text and
 * so can only be tested against guesses. The guesses are paths mentioned in the chat: each is
 * hashed, then its ancestors one by one, until a hash agrees. Messages are searched in order and
 * the first match ends the search; the registry is asked only when a whole session gives nothing.
 * Parsed messages and simdjson views have parallel overloads that must find the same directory, as
 * the copies made from either have to be filed alike. The last functions make project names from a
 * path or a hash.
 */
#include "providers/gemini/project_dir.h"

#include <array>
#include <cctype>

#include "platform/digest.h"
#include "platform/json_fast.h"
#include "platform/path_component.h"
#include "platform/utf8_text.h"
#include "providers/gemini/registry.h"

namespace sessalink::providers::gemini {
namespace {

// Both separators count on every platform, since the paths are handled as text and need not come
// from this machine.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// A leading drive ("C:") with the separators after it, or the leading separators.
std::size_t root_length(std::string_view path) {
    // "/home" gives 1, "C:\dev" gives 3, "C:dev" gives 2 and a relative "dev" gives 0.
    std::size_t length = 0;
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') length = 2;
    while (length < path.size() && is_separator(path[length])) ++length;
    return length;
}

// The text before the separators in front of the last component; none for a root or an empty text.
std::optional<std::string_view> parent_of(std::string_view path) {
    // "/home/dev/" has root length 1; the trailing separator is dropped, the cut moves back over
    // "dev" and the separator before it, and "/home" is left. "/home" gives "/", "dev" gives an
    // empty text, and "/" gives none. The cut never goes below the root.
    const std::size_t root = root_length(path);
    std::size_t end = path.size();
    while (end > root && is_separator(path[end - 1])) --end;
    if (end == root) return std::nullopt;
    std::size_t cut = end;
    while (cut > root && !is_separator(path[cut - 1])) --cut;
    while (cut > root && is_separator(path[cut - 1])) --cut;
    return path.substr(0, cut);
}

// The tool arguments that name files or folders. Current tool versions write `file_path` and
// `dir_path` where older ones wrote `absolute_path` and `path`.
constexpr std::array kPathArguments{"absolute_path", "paths", "path", "file_path", "dir_path"};

std::vector<std::string> tool_call_candidates(const ToolCall& call) {
    std::vector<std::string> candidates;
    if (!call.args || !call.args->is_object()) return candidates;
    for (const char* key : kPathArguments) {
        const auto found = call.args->find(key);
        if (found == call.args->end()) continue;
        // Values that are neither a string nor an array are ignored, as are array elements that
        // are not strings. Candidates come in the order of kPathArguments, not in that of the
        // call.
        if (found->is_string()) candidates.push_back(found->get<std::string>());
        if (!found->is_array()) continue;
        for (const auto& element : *found) {
            if (element.is_string()) candidates.push_back(element.get<std::string>());
        }
    }
    return candidates;
}

std::vector<std::string> tool_call_candidates(const ToolCallView& call) {
    std::vector<std::string> candidates;
    if (!call.args) return candidates;
    for (const char* key : kPathArguments) {
        // A simdjson object keeps repeated keys and a plain lookup would give the first, whereas
        // the parsed form holds one value per key.
        const auto found = platform::json::last_member(*call.args, key);
        if (!found) continue;
        std::string_view text;
        if (found->get_string().get(text) == simdjson::SUCCESS) candidates.emplace_back(text);
        simdjson::dom::array items;
        if (found->get_array().get(items) != simdjson::SUCCESS) continue;
        for (simdjson::dom::element item : items) {
            if (item.get_string().get(text) == simdjson::SUCCESS) candidates.emplace_back(text);
        }
    }
    return candidates;
}

// Each candidate is walked up to its root before the next is tried. Whichever candidate matches,
// the text returned is one that hashes to `hash`, so the order affects the work done rather than
// the answer.
std::optional<std::string> first_match(const std::vector<std::string>& candidates, std::string_view hash) {
    for (const std::string& candidate : candidates) {
        if (auto found = find_hash_matching_ancestor(candidate, hash)) return found;
    }
    return std::nullopt;
}

// At least four bytes, ":" and "\" as the second and third characters ("C:\dev").
bool is_drive_path(std::string_view piece) {
    if (piece.size() < 4) return false;
    // The first character may take several bytes, so its continuation bytes (10xxxxxx) are passed
    // over to find the second. In "C:\d" that is index 1; "C:\" alone is too short.
    std::size_t second = 1;
    while (second < piece.size() && (static_cast<unsigned char>(piece[second]) & 0xc0) == 0x80) ++second;
    return piece.size() > second + 1 && piece[second] == ':' && piece[second + 1] == '\\';
}

}  // namespace

// The text is hashed exactly as written: another case, separator or a trailing slash makes another
// hash.
bool path_matches_project_hash(std::string_view path_text, std::string_view hash) {
    return platform::sha256_hex(path_text) == hash;
}

std::optional<std::string> find_hash_matching_ancestor(std::string_view path_text, std::string_view hash) {
    std::string_view current = path_text;
    // "/home/dev/app/a.c" is tried whole, then as "/home/dev/app", "/home/dev" and "/home". A text
    // that is not valid UTF-8 is passed over without ending the walk, since an ancestor without
    // the bad component may still match.
    for (;;) {
        const bool lone_separator = current.size() == 1 && is_separator(current[0]);
        if (!current.empty() && !lone_separator && platform::is_valid_utf8(current) &&
            path_matches_project_hash(current, hash)) {
            return std::string(current);
        }
        const auto parent = parent_of(current);
        // A parent is shorter than its path, so the walk ends at a root or an empty text.
        if (!parent || *parent == current) return std::nullopt;
        current = *parent;
    }
}

std::vector<std::string> extract_paths_from_text(std::string_view text) {
    std::vector<std::string> paths;
    for (std::string_view line : platform::split_lines(text)) {
        // A cheap filter on the whole line. Once a line passes, every path in it is taken, also
        // one outside these folders.
        if (line.find("/Users/") == std::string_view::npos && line.find("/home/") == std::string_view::npos &&
            line.find("C:\\") == std::string_view::npos) {
            continue;
        }
        // "--- /home/dev/a.c ---" becomes " /home/dev/a.c ---", and the closing dashes fall out
        // below because they do not start like a path.
        if (const auto marker = line.find("---"); marker != std::string_view::npos) line.remove_prefix(marker + 3);
        for (std::string_view piece : platform::split_unicode_white_space(line)) {
            // A comma stuck to the end of a path does little harm, as it goes with the last
            // component when the ancestors are tried.
            if (piece.front() == '/' || is_drive_path(piece)) paths.emplace_back(piece);
        }
    }
    return paths;
}

std::optional<std::string> resolve_message_project_dir(const GeminiMessage& message, std::string_view hash) {
    if (message.tool_calls) {
        for (const ToolCall& call : *message.tool_calls) {
            if (auto found = first_match(tool_call_candidates(call), hash)) return found;
        }
    }
    if (message.thoughts) {
        for (const Thought& thought : *message.thoughts) {
            if (auto found = first_match(extract_paths_from_text(thought.description), hash)) return found;
        }
    }
    return first_match(extract_paths_from_text(message.content), hash);
}

// Keep the sources and their order in step with the overload above. An absent list is read as an
// empty span.
std::optional<std::string> resolve_message_project_dir(const MessageView& message, std::string_view hash) {
    for (const ToolCallView& call : message.tool_calls.value_or(std::span<const ToolCallView>())) {
        if (auto found = first_match(tool_call_candidates(call), hash)) return found;
    }
    for (const ThoughtView& thought : message.thoughts.value_or(std::span<const ThoughtView>())) {
        if (auto found = first_match(extract_paths_from_text(thought.description), hash)) return found;
    }
    return first_match(extract_paths_from_text(message.content), hash);
}

std::optional<std::string> resolve_gemini_project_dir(const GeminiSession& session, std::string_view hash) {
    // Messages that went to a sink are not in the session, so for a streamed chat they have to be
    // resolved one at a time as they arrive.
    for (const GeminiMessage& message : session.messages) {
        if (auto found = resolve_message_project_dir(message, hash)) return found;
    }
    return std::nullopt;
}

std::optional<std::string> registered_project_dir(std::string_view hash) {
    auto registry = load_gemini_registry();
    // A registry that cannot be loaded counts as one without the project, not as an error.
    if (!registry) return std::nullopt;
    const auto entry = registry->projects.find(std::string(hash));
    // An entry filed under the hash is used only if its directory really hashes to it.
    if (entry == registry->projects.end() || !path_matches_project_hash(entry->second.cwd, hash)) return std::nullopt;
    return entry->second.cwd;
}

std::optional<std::string> session_project_dir(const GeminiSession& session) {
    // The registry is loaded only after the chat itself gave no match.
    if (auto found = resolve_gemini_project_dir(session, session.project_hash)) return found;
    return registered_project_dir(session.project_hash);
}

Result<std::string> project_name_from_path(std::string_view path_text) {
    const auto last = platform::last_path_component(path_text);
    if (!last || !platform::is_valid_utf8(*last)) return fail("Could not extract project name from path");
    return std::string(*last);
}

// Counts characters, not bytes, so a cut never falls inside a UTF-8 sequence: "0123456789ab" gives
// "01234567", and a shorter key comes back whole. The result is a view into `key` and lives no
// longer than its text.
std::string_view short_project_key(std::string_view key) {
    std::size_t end = 0;
    for (int characters = 0; characters < 8 && end < key.size(); ++characters) {
        ++end;
        while (end < key.size() && (static_cast<unsigned char>(key[end]) & 0xc0) == 0x80) ++end;
    }
    return key.substr(0, end);
}

// Hashes that share their first eight characters get the same name, so it cannot serve as a unique
// key.
std::string fallback_project_name(std::string_view hash) { return "gemini-" + std::string(short_project_key(hash)); }

}  // namespace sessalink::providers::gemini
