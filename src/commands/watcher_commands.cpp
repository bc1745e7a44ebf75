#include "commands/watcher_commands.h"

#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/data_dir.h"
#include "commands/command_replies.h"
#include "providers/claude/watcher.h"
#include "providers/codex/watcher.h"
#include "providers/common/provider_watcher_state.h"
#include "providers/copilot/watcher.h"
#include "providers/cursor/watcher.h"
#include "settings/provider_config.h"
#include "settings/sessalink_config.h"
#include "watchers/watcher_startup.h"

namespace sessalink::commands {
namespace {
namespace fs = std::filesystem;

struct Provider {
    std::string_view id;
    std::string_view name;     // as the start operations and messages name it
    std::string_view failure;  // prefix of a failed start
};

constexpr Provider kClaude{"claude-code", "Claude Code", "Failed to create Claude watcher: "};
constexpr Provider kCodex{"codex", "Codex", "Failed to create Codex watcher: "};
constexpr Provider kOpenCode{"opencode", "OpenCode", "Failed to create OpenCode watcher: "};
constexpr Provider kGemini{"gemini-code", "Gemini Code", "Failed to create Gemini watcher: "};
constexpr Provider kCopilot{"github-copilot", "GitHub Copilot", "Failed to create Copilot watcher: "};
constexpr Provider kCursor{"cursor", "Cursor", "Failed to start Cursor watcher: "};

Result<AppState*> state_of(const CommandCall& call) {
    if (!call.state) return fail("Application state is not available");
    return call.state.get();
}

bool path_exists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::status(path, error));
}

// Starts the provider's watcher and files it under the provider id; a handle it replaces is
// released (its watcher stopped) under the registry lock.
Result<CommandValue> start_and_register(const CommandCall& call, AppState& state, const Provider& provider) {
    auto handle = start_provider_watcher(provider.id, call.args.text_list("projects"), state);
    if (!handle) return fail(fmt::format("{}{}", provider.failure, handle.error()));
    state.watchers->lock().insert(std::string(provider.id), std::move(*handle));
    return nullptr;
}

Result<CommandValue> start_with_home_check(const CommandCall& call, const Provider& provider) {
    auto state = state_of(call);
    if (!state) return std::unexpected(std::move(state.error()));
    auto config = load_provider_config(provider.id);
    if (!config) return fail(fmt::format("Failed to load provider config: {}", config.error()));
    if (!path_exists(expand_tilde(config->homeDirectory))) {
        return fail(fmt::format(
            "Cannot start watcher: directory '{}' does not exist. Please install {} or configure a valid directory.",
            config->homeDirectory, provider.name));
    }
    // Settings that cannot be read leave the queue with the ones it has.
    if (auto account = load_config()) set_queue_config(*(*state)->upload_queue, std::move(*account));
    return start_and_register(call, **state, provider);
}

Result<CommandValue> stop_watcher(const CommandCall& call, const Provider& provider) {
    auto state = state_of(call);
    if (!state) return nullptr;
    auto registry = (*state)->watchers->lock();
    if (auto handle = registry.remove(provider.id)) handle->stop();  // its release runs the stop again
    return nullptr;
}

Result<CommandValue> status_reply(const WatcherStatus& status) { return record_reply(serialize_watcher_status(status)); }

// The status of the provider's registered watcher; not running when none is registered.
template <typename Watcher, WatcherStatus (*status_of)(const Watcher&)>
Result<CommandValue> registered_status(const CommandCall& call, const Provider& provider) {
    auto state = state_of(call);
    if (!state) return fail("Failed to access watcher state");
    WatcherStatus status;
    {
        auto registry = (*state)->watchers->lock();
        if (WatcherHandle* handle = registry.find(provider.id)) {
            if (auto* watcher = handle->get_if<Watcher>()) status = status_of(*watcher);
        }
    }
    return status_reply(status);
}

}  // namespace

Result<CommandValue> start_claude_watcher(const CommandCall& call) { return start_with_home_check(call, kClaude); }
Result<CommandValue> start_codex_watcher(const CommandCall& call) { return start_with_home_check(call, kCodex); }
Result<CommandValue> start_opencode_watcher(const CommandCall& call) { return start_with_home_check(call, kOpenCode); }
Result<CommandValue> start_gemini_watcher(const CommandCall& call) { return start_with_home_check(call, kGemini); }
Result<CommandValue> start_copilot_watcher(const CommandCall& call) { return start_with_home_check(call, kCopilot); }

// The Cursor start checks the fixed chats folder, whatever home its settings name.
Result<CommandValue> start_cursor_watcher(const CommandCall& call) {
    auto state = state_of(call);
    if (!state) return std::unexpected(std::move(state.error()));
    const std::string chats = expand_tilde("~/.cursor/chats");
    if (!path_exists(chats)) {
        return fail(fmt::format("Cannot start watcher: Cursor chats directory '{}' does not exist. Please install "
                                "Cursor or create a session.",
                                chats));
    }
    return start_and_register(call, **state, kCursor);
}

Result<CommandValue> stop_claude_watcher(const CommandCall& call) { return stop_watcher(call, kClaude); }
Result<CommandValue> stop_codex_watcher(const CommandCall& call) { return stop_watcher(call, kCodex); }
Result<CommandValue> stop_opencode_watcher(const CommandCall& call) { return stop_watcher(call, kOpenCode); }
Result<CommandValue> stop_gemini_watcher(const CommandCall& call) { return stop_watcher(call, kGemini); }
Result<CommandValue> stop_copilot_watcher(const CommandCall& call) { return stop_watcher(call, kCopilot); }
Result<CommandValue> stop_cursor_watcher(const CommandCall& call) { return stop_watcher(call, kCursor); }

Result<CommandValue> get_claude_watcher_status(const CommandCall& call) {
    return registered_status<providers::claude::ClaudeWatcher, &providers::claude::claude_watcher_status>(call, kClaude);
}
Result<CommandValue> get_codex_watcher_status(const CommandCall& call) {
    return registered_status<providers::codex::CodexWatcher, &providers::codex::codex_watcher_status>(call, kCodex);
}
Result<CommandValue> get_opencode_watcher_status(const CommandCall& call) {
    return registered_status<ProviderWatcherState, &build_watcher_status>(call, kOpenCode);
}
Result<CommandValue> get_gemini_watcher_status(const CommandCall& call) {
    return registered_status<ProviderWatcherState, &build_watcher_status>(call, kGemini);
}
Result<CommandValue> get_copilot_watcher_status(const CommandCall& call) {
    return registered_status<ProviderWatcherState, &build_watcher_status>(call, kCopilot);
}

Result<CommandValue> get_cursor_watcher_status(const CommandCall& call) {
    auto state = state_of(call);
    if (!state) return fail("Failed to access watcher state");
    CursorWatcherStatus status;
    {
        auto registry = (*state)->watchers->lock();
        if (WatcherHandle* handle = registry.find(kCursor.id)) {
            if (auto* watcher = handle->get_if<providers::cursor::CursorWatcher>()) {
                status = providers::cursor::cursor_watcher_status(*watcher);
            }
        }
    }
    return record_reply(serialize_cursor_watcher_status(status));
}

}  // namespace sessalink::commands
