/*
 * Carries out the commands for account settings, sign-in and sign-out, provider settings and
 * project folders. Most handlers take their arguments by key, call the settings, watcher or
 * platform layer, and turn the outcome into a JSON reply or an error text. Sign-in differs: it
 * passes its reply on to a thread that waits for the browser. Sign-out and saving a provider also
 * bring the running application in line with what was just written, if its state exists yet.
 */
#include "commands/account_commands.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/data_dir.h"
#include "commands/commands_log.h"
#include "commands/sign_in.h"
#include "logs/app_log.h"
#include "platform/opener.h"
#include "platform/threads.h"
#include "settings/provider_config.h"
#include "settings/sessalink_config.h"
#include "upload_queue/queue_manager.h"
#include "watchers/provider_dispatch.h"
#include "watchers/watcher_startup.h"

namespace sessalink::commands {
namespace {

using json = CommandValue;

// Writes an absent text as null instead of leaving the key out, so the replies have the same keys
// whatever is set.
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json config_json(const SessalinkConfig& config) {
    return {{"apiKey", optional_text(config.apiKey)},        {"serverUrl", optional_text(config.serverUrl)},
            {"username", optional_text(config.username)},    {"name", optional_text(config.name)},
            {"avatarUrl", optional_text(config.avatarUrl)},  {"tenantId", optional_text(config.tenantId)},
            {"tenantName", optional_text(config.tenantName)}};
}

json provider_config_json(const ProviderConfig& config) {
    return {{"enabled", config.enabled},
            {"homeDirectory", config.homeDirectory},
            {"projectSelection", config.projectSelection},
            {"selectedProjects", config.selectedProjects},
            {"lastScanned", optional_text(config.lastScanned)},
            {"syncMode", config.syncMode}};
}

// Uses the same wording as check_args, which only establishes that a record is an object; faults
// in its members come to light when the handler parses it.
std::string invalid_record(const CommandCall& call, std::string_view key, const std::string& reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, call.name, reason);
}

// For commands with nothing to return: success is answered with null.
Result<json> null_or_error(const Status& status) {
    if (!status) return std::unexpected(status.error());
    return json(nullptr);
}

}  // namespace

Status clear_account_config() { return save_config(SessalinkConfig{}); }

Result<json> load_config_command(const CommandCall&) {
    auto config = load_config();
    if (!config) return std::unexpected(config.error());
    return config_json(*config);
}

Result<json> save_config_command(const CommandCall& call) {
    auto config = parse_config_arg(call.args.value("config"));
    if (!config) return fail(invalid_record(call, "config", config.error()));
    return null_or_error(save_config(*config));
}

Result<json> clear_config_command(const CommandCall&) { return null_or_error(clear_account_config()); }

// Each path has to answer through `reply` once: at once when there is no state, from the thread
// when it starts, or at the end when it does not.
void login_command(const CommandCall& call, CommandReply reply) {
    if (!call.state) return reply(fail("Authentication error: the application is still starting"));
    // The wait for the browser lasts up to minutes; a worker of the pool would be lost to other commands.
    AppState* state = call.state.get();  // outlives the thread, which it joins
    // Both the thread's function and the branch for a failed start need the reply. Moving it into
    // the lambda alone would leave nothing to answer with when the start is refused.
    auto shared_reply = std::make_shared<CommandReply>(std::move(reply));
    const bool started = state->waits->start(
        [state, server_url = call.args.text("serverUrl"), shared_reply](const std::stop_token& stop) {
            platform::name_this_thread("sign-in");
            (*shared_reply)(null_or_error(run_auth_login_flow(server_url, *state, {}, stop)));
        });
    if (!started) (*shared_reply)(fail("Authentication error: the application is stopping"));
}

Result<json> logout_command(const CommandCall& call) {
    // The file is cleared first; if that fails, the queue keeps its present configuration and the
    // caller gets the error.
    if (auto cleared = clear_account_config(); !cleared) return std::unexpected(cleared.error());
    // The running queue is given the empty configuration as well, since clearing the file alone
    // does not change what it was last handed.
    if (call.state && call.state->upload_queue) set_queue_config(*call.state->upload_queue, SessalinkConfig{});
    commands_log.info("Upload queue configuration cleared");
    return json(nullptr);
}

Result<json> load_provider_config_command(const CommandCall& call) {
    auto config = load_provider_config(call.args.text("providerId"));
    if (!config) return std::unexpected(config.error());
    return provider_config_json(*config);
}

// Switching a provider on or off starts or stops its watcher too, whichever page saved it.
Result<json> save_provider_config_command(const CommandCall& call) {
    auto config = parse_provider_config_arg(call.args.value("config"));
    if (!config) return fail(invalid_record(call, "config", config.error()));
    const std::string provider_id(call.args.text("providerId"));
    // Has to be read before the save overwrites it. A configuration that cannot be loaded counts
    // as switched off, so saving an enabled one then starts the watcher.
    const auto previous = load_provider_config(provider_id);
    const bool was_enabled = previous && previous->enabled;
    if (auto saved = save_provider_config(provider_id, *config); !saved) return std::unexpected(saved.error());
    // Reached only after a successful save, and acts only on a change: saving another folder with
    // `enabled` still true does not call it.
    if (call.state && config->enabled != was_enabled) follow_provider_enabled(provider_id, *call.state);
    return json(nullptr);
}

Result<json> delete_provider_config_command(const CommandCall& call) {
    return null_or_error(delete_provider_config(call.args.text("providerId")));
}

Result<json> check_directory_exists(const CommandCall& call) {
    std::error_code error;
    // The error_code overload reports trouble without throwing, and such trouble is answered with
    // false rather than as a failed command.
    return json(std::filesystem::exists(expand_tilde(call.args.text("path")), error) && !error);
}

Result<json> scan_projects_command(const CommandCall& call) {
    auto projects = scan_provider_projects(call.args.text("providerId"), call.args.text("directory"));
    if (!projects) return std::unexpected(projects.error());
    // Starts as an array so that finding no projects answers [] and not null.
    json reply = json::array();
    for (const auto& project : *projects)
        reply.push_back({{"name", project.name}, {"path", project.path}, {"lastModified", project.lastModified}});
    return reply;
}

Result<json> open_folder_in_os(const CommandCall& call) {
    if (auto opened = platform::open_path(call.args.text("path")); !opened)
        return fail("Failed to open folder: " + opened.error());
    return json(nullptr);
}

}  // namespace sessalink::commands
