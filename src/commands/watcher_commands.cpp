#include "commands/watcher_commands.h"

#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/data_dir.h"
#include "commands/command_replies.h"
#include "settings/provider_config.h"
#include "settings/sessalink_config.h"
#include "watchers/provider_registry.h"
#include "watchers/watcher_startup.h"

namespace sessalink::commands {
namespace {
namespace fs = std::filesystem;

Result<AppState*> state_of(const CommandCall& call) {
    if (!call.state) return fail("Application state is not available");
    return call.state.get();
}

bool path_exists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::status(path, error));
}

// Starts the provider's watcher and files it under the provider id; a handle it replaces is
// released (its watcher stopped) once the registry's lock is let go.
Result<CommandValue> start_and_register(const CommandCall& call, AppState& state, const ProviderDescription& provider) {
    const auto starting = lock_provider_starts(provider.id);
    auto handle = start_provider_watcher(provider.id, call.args.text_list("projects"), state);
    if (!handle) return fail(fmt::format("{}{}", provider.start_failure, handle.error()));
    auto replaced = state.watchers->lock().insert(std::string(provider.id), std::move(*handle));
    return nullptr;
}

Result<CommandValue> start_with_home_check(const CommandCall& call, const ProviderDescription& provider) {
    auto state = state_of(call);
    if (!state) return std::unexpected(std::move(state.error()));
    auto config = load_provider_config(provider.id);
    if (!config) return fail(fmt::format("Failed to load provider config: {}", config.error()));
    if (!path_exists(expand_tilde(config->homeDirectory))) {
        return fail(fmt::format(
            "Cannot start watcher: directory '{}' does not exist. Please install {} or configure a valid directory.",
            config->homeDirectory, provider.title));
    }
    // Settings that cannot be read leave the queue with the ones it has.
    if (auto account = load_config()) set_queue_config(*(*state)->upload_queue, std::move(*account));
    return start_and_register(call, **state, provider);
}

Result<CommandValue> stop_watcher(const CommandCall& call, const ProviderDescription& provider) {
    auto state = state_of(call);
    if (!state) return nullptr;
    const auto starting = lock_provider_starts(provider.id);
    stop_registered_watcher(provider.id, **state);
    return nullptr;
}

// The status of the provider's registered watcher; not running when none is registered.
Result<CommandValue> registered_status(const CommandCall& call, const ProviderDescription& provider) {
    auto state = state_of(call);
    if (!state) return fail("Failed to access watcher state");
    const auto status = [&] {
        auto registry = (*state)->watchers->lock();
        const WatcherHandle* handle = registry.find(provider.id);
        return provider.status(handle ? &handle->runtime() : nullptr);
    }();
    return record_reply(status);
}

// A provider with a folder of its own checks that folder, whatever home its settings name.
Result<CommandValue> start_with_own_folder_check(const CommandCall& call, const ProviderDescription& provider) {
    auto state = state_of(call);
    if (!state) return std::unexpected(std::move(state.error()));
    const std::string folder = provider.own_folder();
    if (!path_exists(folder)) return fail(fmt::format(fmt::runtime(provider.own_folder_missing), folder));
    return start_and_register(call, **state, provider);
}

Result<CommandValue> start_watcher(const CommandCall& call, const ProviderDescription& provider) {
    if (provider.check == DirectoryCheck::own_folder) return start_with_own_folder_check(call, provider);
    return start_with_home_check(call, provider);
}

}  // namespace

std::vector<CommandEntry> watcher_command_entries() {
    std::vector<CommandEntry> entries;
    for (const ProviderDescription& provider : provider_descriptions()) {
        const ProviderDescription* described = &provider;
        CommandEntry start{provider.commands.start, {path_list("projects")}, [described](const CommandCall& call) {
                               return start_watcher(call, *described);
                           }};
        CommandEntry stop{provider.commands.stop, {}, [described](const CommandCall& call) {
                              return stop_watcher(call, *described);
                          }};
        // A start lists the provider's folders, which may sit on a stalled file system, and a stop
        // waits for a start of the same provider.
        start.waits_outside = stop.waits_outside = true;
        entries.push_back(std::move(start));
        entries.push_back(std::move(stop));
        entries.push_back({provider.commands.status, {}, [described](const CommandCall& call) {
                               return registered_status(call, *described);
                           }});
    }
    return entries;
}

}  // namespace sessalink::commands
