#include "providers/copilot/parser.h"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "canonical/canonical_writer.h"
#include "platform/path_component.h"
#include "platform/utf8_text.h"
#include "providers/common/provider_lists.h"
#include "providers/copilot/converter.h"

namespace sessalink::providers::copilot {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kResultLinesSearched = 10;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A folder fits the path itself or a path that continues below it, never a sibling sharing its prefix.
bool folder_contains(std::string_view folder, std::string_view path) {
    if (folder.empty() || !path.starts_with(folder)) return false;
    return path.size() == folder.size() || is_separator(folder.back()) || is_separator(path[folder.size()]);
}

bool looks_like_path(std::string_view token) { return token.starts_with('/') || token.starts_with('~'); }

std::optional<ProjectMatch> match_tokens(std::string_view text, std::span<const std::string> folders) {
    for (std::string_view token : platform::split_unicode_white_space(text)) {
        if (!looks_like_path(token)) continue;
        if (auto match = match_trusted_folder(token, folders)) return match;
    }
    return std::nullopt;
}

const json* member(const json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

std::optional<ProjectMatch> match_tool_call(const CopilotEvent& event, std::span<const std::string> folders) {
    const json* arguments = member(event.data, "arguments");
    if (!arguments) return std::nullopt;
    if (const json* path = member(*arguments, "path"); path && path->is_string()) {
        if (auto match = match_trusted_folder(path->get_ref<const std::string&>(), folders)) return match;
    }
    if (const json* command = member(*arguments, "command"); command && command->is_string()) {
        return match_tokens(command->get_ref<const std::string&>(), folders);
    }
    return std::nullopt;
}

std::optional<ProjectMatch> match_tool_result(const CopilotEvent& event, std::span<const std::string> folders) {
    const json* result = member(event.data, "result");
    if (!result) return std::nullopt;
    if (!result->is_string()) result = member(*result, "content");
    if (!result || !result->is_string()) return std::nullopt;
    const std::string& text = result->get_ref<const std::string&>();
    std::size_t start = 0;
    for (std::size_t line = 0; line < kResultLinesSearched && start <= text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (auto match = match_tokens(std::string_view(text).substr(start, end - start), folders)) return match;
        start = end + 1;
    }
    return std::nullopt;
}

// `data.context.cwd` of the first "session.start": where current releases record the working folder.
std::optional<std::string> recorded_cwd(std::span<const CopilotEvent> events) {
    for (const CopilotEvent& event : events) {
        if (event.type != "session.start") continue;
        const json* context = member(event.data, "context");
        const json* cwd = context ? member(*context, "cwd") : nullptr;
        if (cwd && cwd->is_string() && !cwd->get_ref<const std::string&>().empty()) return cwd->get<std::string>();
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<platform::UtcTime> instant(std::string_view text) {
    auto parsed = platform::parse_rfc3339(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

Result<std::vector<CopilotEvent>> read_events(std::string_view text) {
    std::vector<CopilotEvent> events;
    for (std::string_view line : platform::split_lines(text)) {
        if (platform::trim_unicode_white_space(line).empty()) continue;
        auto event = read_copilot_event(line);
        if (!event) return fail(fmt::format("Failed to parse event line: {}", event.error()));
        events.push_back(std::move(*event));
    }
    if (events.empty()) return fail("No events found in session file");
    return events;
}

Result<SessionStartData> session_start(const std::vector<CopilotEvent>& events) {
    for (const CopilotEvent& event : events) {
        if (event.type != "session.start") continue;
        auto start = read_session_start_data(event.data);
        if (!start) return fail(fmt::format("Failed to parse session.start data: {}", start.error()));
        return start;
    }
    return fail("No session.start event found");
}

}  // namespace

std::optional<std::string> copilot_session_id(const fs::path& file, const fs::path& session_state) {
    const fs::path relative = file.lexically_relative(session_state);
    std::vector<std::string> parts;
    for (const fs::path& part : relative) parts.push_back(part.string());
    std::string id;
    if (parts.size() == 1 && parts[0].ends_with(".jsonl")) {
        id = parts[0].substr(0, parts[0].size() - 6);
    } else if (parts.size() == 2 && parts[1] == "events.jsonl") {
        id = parts[0];
    } else {
        return std::nullopt;
    }
    if (id.empty() || id.starts_with('.') || !platform::is_valid_utf8(id)) return std::nullopt;
    if (!platform::check_path_component(id, "session id")) return std::nullopt;
    return id;
}

Result<CopilotConfig> load_copilot_config() {
    const fs::path file = expand_tilde("~/.copilot/config.json");
    if (!metadata_readable(file)) return CopilotConfig{};
    auto text = platform::read_utf8_file(file);
    if (!text) return fail(fmt::format("Failed to read copilot config: {}", text.error()));
    auto config = read_copilot_config(*text);
    if (!config) return fail(fmt::format("Failed to parse copilot config: {}", config.error()));
    return config;
}

std::optional<ProjectMatch> match_trusted_folder(std::string_view path, std::span<const std::string> trusted_folders) {
    for (const std::string& trusted : trusted_folders) {
        std::string folder = expand_tilde(trusted);
        if (!folder_contains(folder, path)) continue;
        auto name = platform::last_path_component(folder);
        if (!name || name->empty() || !platform::is_valid_utf8(*name)) continue;
        return ProjectMatch{std::string(*name), std::move(folder)};
    }
    return std::nullopt;
}

std::optional<ProjectMatch> find_copilot_project(std::span<const CopilotEvent> events,
                                                 std::span<const std::string> trusted_folders) {
    for (const CopilotEvent& event : events) {
        if (event.type != "tool.execution_start") continue;
        if (auto match = match_tool_call(event, trusted_folders)) return match;
    }
    for (const CopilotEvent& event : events) {
        if (event.type != "tool.execution_complete") continue;
        if (auto match = match_tool_result(event, trusted_folders)) return match;
    }
    return std::nullopt;
}

Result<CopilotParsedSession> parse_copilot_session(const fs::path& file, std::string_view session_id,
                                                   const CopilotWarning& warn) {
    auto text = platform::read_utf8_file(file);
    if (!text) return fail(fmt::format("Failed to read session file: {}", text.error()));
    auto events = read_events(*text);
    if (!events) return std::unexpected(std::move(events.error()));
    auto start = session_start(*events);
    if (!start) return std::unexpected(std::move(start.error()));

    CopilotParsedSession session;
    session.session_id = std::string(session_id);
    session.project_name = std::string(kFallbackProject);
    session.start_time = instant(start->start_time);
    session.end_time = instant(events->back().timestamp);
    if (session.start_time && session.end_time) {
        session.duration_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(*session.end_time - *session.start_time).count();
    }

    if (auto config = load_copilot_config(); config && !config->trusted_folders.empty()) {
        if (auto match = find_copilot_project(*events, config->trusted_folders)) {
            session.project_name = std::move(match->name);
            session.project_path = std::move(match->folder);
        }
    }
    if (!session.project_path) session.project_path = recorded_cwd(*events);

    for (const CopilotEvent& event : *events) {
        auto entry = convert_copilot_event(event, session.session_id, session.project_path);
        if (!entry) {
            std::string line = fmt::format("Warning: Failed to convert event: {}\n", entry.error());
            if (warn) warn(std::move(line));
            else std::fputs(line.c_str(), stderr);
            continue;
        }
        (void)append_transcript_line(session.content, *entry);  // a line that cannot be written is dropped
    }
    return session;
}

}  // namespace sessalink::providers::copilot
