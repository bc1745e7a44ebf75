/*
 * Ties the Gemini functions for listing, scanning and watching to one constant description, so
 * that they can be called through its fields.
 */
#include "providers/gemini/provider.h"

#include "base/provider_ids.h"
#include "providers/gemini/projects.h"
#include "providers/gemini/scanner.h"
#include "providers/gemini/watcher.h"

namespace sessalink::providers::gemini {

// A const at namespace scope has internal linkage by default; the extern declaration in the
// included header makes this one visible to other files.
const ProviderDescription provider{
    .id = provider_id::gemini_code,
    .name = "Gemini Code",
    .title = "Gemini Code",
    .start_failure = "Failed to create Gemini watcher: ",
    .commands = {"start_gemini_watcher", "stop_gemini_watcher", "get_gemini_watcher_status"},
    .check = DirectoryCheck::home_on_command,
    .selection_key = SelectionKey::path,
    .watches_given_projects = true,
    .list_projects = get_gemini_projects,
    .scan_sessions = scan_gemini_sessions,
    .start_watcher = start_gemini_monitoring,
    .stop_watcher = stop_gemini_monitoring,
    .status = upload_watcher_status,
    .canonical_migration_announced = true,
};

}  // namespace sessalink::providers::gemini
