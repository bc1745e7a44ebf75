#include "commands/canonical_migration.h"

#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/provider_ids.h"
#include "commands/commands_log.h"
#include "logs/app_log.h"
#include "platform/atomic_file.h"
#include "platform/folder_listing.h"
#include "platform/json_strict.h"
#include "platform/path_component.h"
#include "providers/codex/rollout_file.h"

namespace sessalink::commands {
namespace fs = std::filesystem;

namespace {

std::string_view stage_name(providers::codex::LineFault::Stage stage) {
    switch (stage) {
        case providers::codex::LineFault::Stage::parse: return "parse";
        case providers::codex::LineFault::Stage::convert: return "convert";
        case providers::codex::LineFault::Stage::serialize: return "serialize";
    }
    return "read";
}

Status check_provider(std::string_view provider) {
    if (provider == provider_id::codex) return {};
    if (provider == provider_id::opencode || provider == provider_id::gemini_code ||
        provider == provider_id::github_copilot) {
        return fail(fmt::format("Provider '{}' migration not yet implemented. Coming in Phase 1.", provider));
    }
    return fail(fmt::format("Unsupported provider: {}", provider));
}

// Every non-folder entry below `folder` whose extension is exactly "jsonl", in listing order. A
// folder that cannot be read is skipped with a warning that names it, so the rest still migrates.
std::vector<fs::path> rollout_files(const fs::path& folder) {
    const auto warn = [](const std::string& warning) { commands_log.warn(warning); };
    auto found = platform::files_below(folder, warn);
    if (!found) {
        warn(platform::unreadable_folder_warning(folder, found.error()));
        return {};
    }
    std::erase_if(*found, [](const fs::path& file) { return file.extension() != ".jsonl"; });
    return std::move(*found);
}

}  // namespace

Result<ConvertedSessionFile> convert_session_file_to_canonical(const fs::path& file, const fs::path& target,
                                                               bool dry_run) {
    providers::codex::RolloutConverter converter;
    ConvertedSessionFile converted;
    auto text = converter.convert(file, std::nullopt, [&](const providers::codex::LineFault& fault) -> Status {
        if (fault.unknown_type) {
            ++converted.skipped_lines;
            return {};
        }
        return fail(fmt::format("Failed to {} line {}: {}", stage_name(fault.stage), fault.number, fault.message));
    });
    if (!text) {
        if (text.error().read_failure) return fail(fmt::format("Failed to read file: {}", text.error().message));
        return fail(std::move(text.error().message));
    }
    if (text->content_lines == 0) return fail("Empty session file");

    if (text->session_id) {
        converted.session_id = *text->session_id;
    } else {
        const std::string stem = file.stem().string();
        if (!file.has_filename() || stem.empty() || !platform::json::is_valid_utf8(stem))
            return fail("Invalid filename");
        converted.session_id = stem;
    }
    // The id names the output file: it must stay one name inside the target folder.
    if (auto checked = platform::check_path_component(converted.session_id, "session id"); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    if (dry_run) return converted;
    const fs::path output = target / fmt::format("{}.jsonl", converted.session_id);
    if (auto written = platform::write_file_atomically(output, text->text); !written) {
        return fail(fmt::format("Failed to write canonical file: {}", written.error()));
    }
    return converted;
}

Result<CommandValue> migrate_to_canonical_command(const CommandCall& call) {
    const std::string provider = call.args.text("provider");
    const bool dry_run = call.args.boolean("dryRun");
    const std::string dry_run_text = dry_run ? "true" : "false";
    commands_log.info("Starting migration to canonical format",
                      {{"provider", provider}, {"dry_run", dry_run_text, false}});
    if (auto supported = check_provider(provider); !supported) return std::unexpected(std::move(supported.error()));

    const char* home = std::getenv("HOME");
    if (!home || !platform::json::is_valid_utf8(home)) return fail("HOME environment variable not set");
    const fs::path sessions = fs::path(home) / ".codex" / "sessions";
    const fs::path target = fs::path(home) / ".sessalink" / "cache" / "canonical" / provider_id::codex;
    std::error_code error;
    if (!fs::exists(fs::status(sessions, error))) {
        return fail(fmt::format("Codex sessions directory not found: {}", sessions.string()));
    }
    if (!dry_run) {
        fs::create_directories(target, error);
        if (error) return fail(fmt::format("Failed to create canonical cache directory: {}", error.message()));
        commands_log.info("Created canonical cache directory", {{"path", target.string()}});
    }

    std::uint64_t total = 0, successful = 0, failed = 0, skipped = 0;
    CommandValue errors = CommandValue::array();
    for (const fs::path& file : rollout_files(sessions)) {
        ++total;
        auto converted = convert_session_file_to_canonical(file, target, dry_run);
        if (converted) {
            ++successful;
            skipped += converted->skipped_lines;
            const std::string skipped_text = std::to_string(converted->skipped_lines);
            commands_log.info("Successfully converted session", {{"session_id", converted->session_id},
                                                                 {"path", file.string()},
                                                                 {"skipped_lines", skipped_text, false}});
        } else {
            ++failed;
            errors.push_back(fmt::format("{}: {}", file.string(), converted.error()));
            commands_log.error("Failed to convert session", {{"error", converted.error()}, {"path", file.string()}});
        }
    }
    const std::string total_text = std::to_string(total), successful_text = std::to_string(successful),
                      failed_text = std::to_string(failed), skipped_text = std::to_string(skipped);
    commands_log.info("Migration completed", {{"total", total_text, false},
                                              {"successful", successful_text, false},
                                              {"failed", failed_text, false},
                                              {"skipped_lines", skipped_text, false},
                                              {"dry_run", dry_run_text, false}});

    CommandValue result = CommandValue::object();
    result["provider"] = provider_id::codex;
    result["total_sessions"] = total;
    result["successful"] = successful;
    result["failed"] = failed;
    result["errors"] = std::move(errors);
    result["dry_run"] = dry_run;
    return result;
}

}  // namespace sessalink::commands
