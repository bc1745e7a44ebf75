#include "watchers/watcher_startup.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <vector>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "logs/app_log.h"
#include "platform/threads.h"
#include "settings/provider_config.h"
#include "settings/sessalink_config.h"
#include "watchers/provider_dispatch.h"

namespace sessalink {
namespace {

const Logger commands_log{"sessalink_desktop::commands"};

#ifdef SESSALINK_TEST_HOOKS
std::mutex start_overrides_mutex;
std::map<std::string, WatcherStart, std::less<>> start_overrides;
#endif

// One start or stop of a provider's watcher at a time, each acting on the settings saved last;
// each provider has its own lock, so a long start (Cursor imports every chat) keeps no other
// provider waiting. A background start lists and starts without it (a switch saved meanwhile must
// not wait for that), its provider named in `starting_in_background` until its watcher is
// registered.
std::mutex start_locks_mutex;
std::map<std::string, std::mutex, std::less<>> start_locks;
std::mutex background_mutex;
std::set<std::string, std::less<>> starting_in_background;

bool is_starting_in_background(std::string_view provider_id) {
    std::lock_guard lock(background_mutex);
    return starting_in_background.contains(provider_id);
}

void mark_starting_in_background(std::string_view provider_id, bool starting) {
    std::lock_guard lock(background_mutex);
    if (starting) starting_in_background.emplace(provider_id);
    else if (auto found = starting_in_background.find(provider_id); found != starting_in_background.end())
        starting_in_background.erase(found);
}

std::optional<WatcherStart> start_for(std::string_view provider_id) {
#ifdef SESSALINK_TEST_HOOKS
    {
        std::lock_guard lock(start_overrides_mutex);
        if (auto found = start_overrides.find(provider_id); found != start_overrides.end()) return found->second;
    }
#endif
    const ProviderDescription* provider = find_provider(provider_id);
    if (!provider) return std::nullopt;
    return [provider](std::vector<std::string> projects, std::shared_ptr<UploadQueue> upload_queue,
                      events::EventBus event_bus) -> Result<WatcherHandle> {
        auto runtime = provider->start_watcher(std::move(projects), std::move(upload_queue), std::move(event_bus));
        if (!runtime) return std::unexpected(std::move(runtime.error()));
        return WatcherHandle(std::move(*runtime), provider->stop_watcher);
    };
}

std::string_view provider_name(std::string_view provider_id) {
    const ProviderDescription* provider = find_provider(provider_id);
    return provider ? provider->name : provider_id;
}

// A file counts as present; only a path whose metadata cannot be read is missing.
bool path_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The directory text to report when the provider's folder is missing.
std::optional<std::string> missing_directory(const ProviderDescription& provider, const ProviderConfig& config) {
    switch (provider.check) {
        case DirectoryCheck::home_on_command: return std::nullopt;
        case DirectoryCheck::home_directory:
            if (path_exists(expand_tilde(config.homeDirectory))) return std::nullopt;
            return config.homeDirectory;
        case DirectoryCheck::own_folder: {
            std::string folder = provider.own_folder();
            if (path_exists(folder)) return std::nullopt;
            return folder;
        }
    }
    return std::nullopt;
}

std::vector<std::string> watcher_projects(std::string_view provider_id, ProviderConfig& config,
                                          const std::vector<ProjectInfo>& listed) {
    if (config.projectSelection != "ALL") return std::move(config.selectedProjects);
    std::vector<std::string> keys;
    keys.reserve(listed.size());
    for (const auto& project : listed) keys.push_back(selection_key(provider_id, project));
    return keys;
}

void load_account_settings(UploadQueue& queue) {
    auto config = load_config();
    if (!config) {
        commands_log.error("Failed to load configuration for upload queue");
        return;
    }
    set_queue_config(queue, std::move(*config));
    commands_log.info("Configuration loaded and set for upload queue");
}

// The provider's watcher, started as its settings say but not yet registered; nothing (with the
// reason logged) when it is off or cannot start.
std::optional<WatcherHandle> start_unregistered(const ProviderDescription& provider, AppState& state) {
    auto config = load_provider_config(provider.id);
    if (!config || !config->enabled) return std::nullopt;
    if (auto directory = missing_directory(provider, *config)) {
        commands_log.error("Cannot start watcher: directory does not exist",
                           {{"provider", provider.id}, {"directory", *directory, false}});
        return std::nullopt;
    }
    auto listed = scan_provider_projects(provider.id, config->homeDirectory);
    if (!listed) {
        commands_log.error(fmt::format("Failed to scan {} projects", provider.name), {{"error", listed.error(), false}});
        return std::nullopt;
    }
    const bool picked_by_hand = config->projectSelection != "ALL";
    auto projects = watcher_projects(provider.id, *config, *listed);
    if (projects.empty()) {
        // None picked: nothing is to be watched, as the user chose.
        if (picked_by_hand) return std::nullopt;
        // Every project and none found yet: a watcher of the whole folder still catches those made later.
        if (provider.watches_given_projects) {
            commands_log.warn("Cannot start watcher: no projects to watch", {{"provider", provider.id}});
            return std::nullopt;
        }
    }
    auto handle = start_provider_watcher(provider.id, std::move(projects), state);
    if (!handle) {
        commands_log.error(fmt::format("Failed to start {} watcher", provider.name), {{"error", handle.error(), false}});
        return std::nullopt;
    }
    return std::move(*handle);
}

void register_started(const ProviderDescription& provider, WatcherHandle handle, AppState& state) {
    auto replaced = state.watchers->lock().insert(std::string(provider.id), std::move(handle));
    commands_log.info(fmt::format("{} watcher started automatically", provider.name));
}

void auto_start(const ProviderDescription& provider, AppState& state) {
    if (auto handle = start_unregistered(provider, state)) register_started(provider, std::move(*handle), state);
}

bool enabled(std::string_view provider_id) {
    auto config = load_provider_config(provider_id);
    return config && config->enabled;
}

// Starts the provider outside its start lock; a switch saved meanwhile finds it marked as starting.
void start_in_background(const ProviderDescription& provider, AppState& state) {
    {
        const auto starting = lock_provider_starts(provider.id);
        // Saving the switch meanwhile may have started it already.
        if (state.watchers->lock().find(provider.id)) return;
        mark_starting_in_background(provider.id, true);
    }
    auto handle = start_unregistered(provider, state);
    const auto starting = lock_provider_starts(provider.id);
    mark_starting_in_background(provider.id, false);
    if (!handle) return;
    register_started(provider, std::move(*handle), state);
    // Switched off meanwhile: the switch found nothing to stop.
    if (!enabled(provider.id)) stop_registered_watcher(provider.id, state);
}

}  // namespace

Result<WatcherHandle> start_provider_watcher(std::string_view provider_id, std::vector<std::string> projects,
                                             const AppState& state) {
    auto start = start_for(provider_id);
    if (!start) return fail(fmt::format("{} watcher is not available", provider_name(provider_id)));
    return (*start)(std::move(projects), state.upload_queue, state.event_bus);
}

void auto_start_provider_watchers(AppState& state, BackgroundStarts background) {
    load_account_settings(*state.upload_queue);
    std::vector<const ProviderDescription*> later;
    for (const ProviderDescription& provider : provider_descriptions()) {
        if (provider.starts_in_background && background == BackgroundStarts::after_others) later.push_back(&provider);
        else auto_start(provider, state);
    }
    if (later.empty()) return;
    // The waits are the state's last member, so the thread ends before the state it uses.
    state.waits->start([&state, later = std::move(later)](const std::stop_token& stop) {
        platform::name_this_thread("watcher-starts");
        for (const ProviderDescription* provider : later) {
            if (stop.stop_requested()) return;
            start_in_background(*provider, state);
        }
    });
}

std::unique_lock<std::mutex> lock_provider_starts(std::string_view provider_id) {
    std::mutex* provider_lock = nullptr;
    {
        std::lock_guard lock(start_locks_mutex);
        provider_lock = &start_locks.try_emplace(std::string(provider_id)).first->second;
    }
    return std::unique_lock(*provider_lock);
}

void stop_registered_watcher(std::string_view provider_id, AppState& state) {
    auto handle = state.watchers->lock().remove(provider_id);
    if (handle) handle->stop();  // its release, outside the registry's lock, runs the stop again
}

void follow_provider_enabled(std::string_view provider_id, AppState& state) {
    const ProviderDescription* provider = find_provider(provider_id);
    if (!provider) return;
    const auto starting = lock_provider_starts(provider->id);
    if (enabled(provider->id)) {
        if (!is_starting_in_background(provider->id) && !state.watchers->lock().find(provider->id)) {
            auto_start(*provider, state);
        }
        return;
    }
    stop_registered_watcher(provider->id, state);
}

#ifdef SESSALINK_TEST_HOOKS
ScopedWatcherStart::ScopedWatcherStart(std::string_view provider_id, WatcherStart start) : provider_id_(provider_id) {
    std::lock_guard lock(start_overrides_mutex);
    auto [entry, inserted] = start_overrides.try_emplace(provider_id_, start);
    if (!inserted) {
        previous_ = entry->second;
        entry->second = std::move(start);
    }
}

ScopedWatcherStart::~ScopedWatcherStart() {
    std::lock_guard lock(start_overrides_mutex);
    if (previous_) start_overrides[provider_id_] = std::move(*previous_);
    else start_overrides.erase(provider_id_);
}
#endif

}  // namespace sessalink
