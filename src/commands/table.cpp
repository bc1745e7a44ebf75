/*
 * Builds the list of commands the page can call, pairing a name with its argument checks and its
 * handler. The entries written out here come first, those of the watcher module are appended, and
 * a last pass sets waits_outside on calls that may take long. Handlers fetch arguments by the
 * names declared here, as the upload queue handlers do with "providerId" and "itemId", so a
 * renamed argument has to change in both places.
 */
#include "commands/command.h"

#include <algorithm>
#include <iterator>

#include "commands/account_commands.h"
#include "commands/canonical_migration.h"
#include "commands/historical_scan.h"
#include "commands/log_commands.h"
#include "commands/project_files.h"
#include "commands/session_commands.h"
#include "commands/setup_instructions.h"
#include "commands/upload_queue_commands.h"
#include "commands/watcher_commands.h"

namespace sessalink::commands {

// Each command's arguments are checked before its handler runs; a module that implements a command
// puts its handler in the entry's third place.
std::vector<CommandEntry> command_table() {
    // The second place holds the argument list, with empty braces for a command that takes none.
    // login_command is laid out differently: its third place is empty and its handler stands in
    // the fourth, so the empty braces before the handler must stay. Argument names differ between
    // commands and must match what the handler asks for: sync_historical_sessions takes
    // "providerId", while migrate_to_canonical_command, get_session_content and get_provider_logs
    // take "provider".
    std::vector<CommandEntry> table{
        // settings
        {"load_config_command", {}, load_config_command},
        {"save_config_command", {record("config", "SessalinkConfig")}, save_config_command},
        {"clear_config_command", {}, clear_config_command},
        {"load_provider_config_command", {text("providerId")}, load_provider_config_command},
        {"save_provider_config_command",
         {text("providerId"), record("config", "ProviderConfig")},
         save_provider_config_command},
        {"delete_provider_config_command", {text("providerId")}, delete_provider_config_command},
        // sign-in
        {"login_command", {text("serverUrl")}, {}, login_command},
        {"logout_command", {}, logout_command},
        // discovery, scans and imports
        {"check_directory_exists", {path("path")}, check_directory_exists},
        {"scan_projects_command", {text("providerId"), path("directory")}, scan_projects_command},
        {"scan_historical_sessions", {text("providerId")}, scan_historical_sessions},
        {"sync_historical_sessions", {text("providerId")}, sync_historical_sessions},
        {"get_session_sync_progress", {text("providerId")}, get_session_sync_progress},
        {"reset_session_sync_progress", {text("providerId")}, reset_session_sync_progress},
        {"migrate_to_canonical_command", {text("provider"), boolean("dryRun")}, migrate_to_canonical_command},
        // sessions and projects
        {"get_session_content", {text("provider"), path("filePath"), text("sessionId")}, get_session_content},
        {"get_session_contents", {path_list("filePaths"), text_list("sessionIds")}, get_session_contents},
        {"get_session_git_diff",
         {path("cwd"), text("firstCommitHash"), text("latestCommitHash"), boolean("isActive"),
          optional_integer("sessionStartTime"), optional_integer("sessionEndTime")},
         get_session_git_diff},
        {"get_session_rating", {text("sessionId")}, get_session_rating},
        {"quick_rate_session", {text("sessionId"), text("rating")}, quick_rate_session},
        {"get_all_projects", {}, get_all_projects},
        {"get_project_by_id", {text("projectId")}, get_project_by_id},
        {"clear_all_sessions", {}, clear_all_sessions},
        {"clear_provider_sessions", {text("providerId")}, clear_provider_sessions},
        // upload queue
        {"get_upload_queue_status", {}, get_upload_queue_status},
        {"get_upload_queue_items", {}, get_upload_queue_items},
        {"retry_failed_uploads", {}, retry_failed_uploads},
        {"retry_single_upload", {text("itemId")}, retry_single_upload},
        {"remove_queue_item", {text("itemId")}, remove_queue_item},
        {"clear_failed_uploads", {}, clear_failed_uploads},
        // logs
        {"get_provider_logs", {text("provider"), optional_count("maxLines")}, get_provider_logs},
        {"add_activity_log_command", {record("entry", "ActivityLogEntry")}, add_activity_log_command},
        {"get_activity_logs_command", {optional_count("limit")}, get_activity_logs_command},
        {"log_updater_event_command", {text("level"), text("message"), optional_any("details")}, log_updater_event_command},
        // files and set-up texts
        {"load_setup_instructions_command", {path("fileName")}, load_setup_instructions_command},
        {"scan_context_files", {path("cwd")}, scan_context_files},
        {"scan_claude_files", {path("cwd")}, scan_claude_files},
        {"open_folder_in_os", {path("path")}, open_folder_in_os},
        // raw SQL
        {"execute_sql", {text("sql"), value_list("params")}, execute_sql},
    };
    // provider watchers
    std::ranges::move(watcher_command_entries(), std::back_inserter(table));
    // Page statements may run for seconds, until their time limit; the others walk or look at the
    // user's folders, which may sit on a stalled file system, or start a program.
    constexpr std::string_view waiting_calls[] = {"execute_sql",
                                                  "scan_context_files",
                                                  "scan_claude_files",
                                                  "get_session_git_diff",
                                                  "open_folder_in_os",
                                                  "check_directory_exists",
                                                  "scan_projects_command",
                                                  "scan_historical_sessions",
                                                  "sync_historical_sessions",
                                                  "migrate_to_canonical_command"};
    // Runs after the watcher entries are appended, so waiting_calls could name one of those too.
    // Matching is by exact name, and a listed name that fits no entry is passed over without an
    // error: a command renamed in the table but not in waiting_calls would quietly lose its mark.
    // For example, "execute_sql" is found and marked, while the search for "get_all_projects"
    // reaches the end of the list and leaves that entry as it was.
    for (auto& entry : table)
        if (std::ranges::find(waiting_calls, entry.name) != std::end(waiting_calls)) entry.waits_outside = true;
    // Each call builds a fresh table and returns it by value, so a caller that changes its entries
    // does not affect a later call.
    return table;
}

}  // namespace sessalink::commands
