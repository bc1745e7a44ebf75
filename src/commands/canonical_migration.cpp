/*
 * Runs a provider's migration to the canonical format and answers with its counts. The provider is
 * looked up first, so an unknown or unsupported one ends the command before any migration starts.
 * The dry-run flag is handed to the provider's own function and repeated in the reply.
 */
#include "commands/canonical_migration.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/commands_log.h"
#include "watchers/provider_registry.h"

namespace sessalink::commands {
namespace {

// A provider with a migration function wins over the announced flag, which only selects a
// different error text.
Result<const ProviderDescription*> migrating_provider(std::string_view provider_id) {
    const ProviderDescription* provider = find_provider(provider_id);
    if (provider && provider->migrate_to_canonical) return provider;
    if (provider && provider->canonical_migration_announced) {
        return fail(fmt::format("Provider '{}' migration not yet implemented. Coming in Phase 1.", provider_id));
    }
    return fail(fmt::format("Unsupported provider: {}", provider_id));
}

}  // namespace

Result<CommandValue> migrate_to_canonical_command(const CommandCall& call) {
    const std::string provider_id = call.args.text("provider");
    const bool dry_run = call.args.boolean("dryRun");
    commands_log.info("Starting migration to canonical format",
                      {{"provider", provider_id}, {"dry_run", dry_run ? "true" : "false", false}});
    auto provider = migrating_provider(provider_id);
    if (!provider) return std::unexpected(std::move(provider.error()));
    auto report = (*provider)->migrate_to_canonical(dry_run);
    // Only a failure of the run as a whole ends here; sessions counted in `failed` still make a
    // successful reply.
    if (!report) return std::unexpected(std::move(report.error()));

    CommandValue result = CommandValue::object();
    result["provider"] = (*provider)->id;
    result["total_sessions"] = report->total;
    result["successful"] = report->successful;
    result["failed"] = report->failed;
    // Moves the list out of the report, so it must not be read from there afterwards.
    result["errors"] = std::move(report->errors);
    result["dry_run"] = dry_run;
    return result;
}

}  // namespace sessalink::commands
