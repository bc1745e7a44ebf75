#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace sessalink {
struct CanonicalMigrationReport;
}

namespace sessalink::providers::codex {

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
// `$HOME/.sessalink/cache/canonical/codex`, or with `dry_run` only counts what would convert.
Result<CanonicalMigrationReport> migrate_codex_to_canonical(bool dry_run);

}  // namespace sessalink::providers::codex
