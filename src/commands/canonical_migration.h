#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "commands/command.h"
#include "platform/result.h"

namespace sessalink::commands {

struct ConvertedSessionFile {
    std::string session_id;
    std::size_t skipped_lines = 0;  // lines of a type the reader does not know
};

// Converts one Codex rollout file into `<target>/<session id>.jsonl` (written atomically; nothing
// with `dry_run`). Any line that does not parse, convert or serialize fails the whole file, except
// a well-formed line of an unknown type, which is skipped and counted.
Result<ConvertedSessionFile> convert_session_file_to_canonical(const std::filesystem::path& file,
                                                               const std::filesystem::path& target, bool dry_run);

// Converts every Codex rollout file under `$HOME/.codex/sessions` into the canonical cache
// `$HOME/.sessalink/cache/canonical/codex`, or with `dryRun` only counts what would convert.
Result<CommandValue> migrate_to_canonical_command(const CommandCall& call);

}  // namespace sessalink::commands
