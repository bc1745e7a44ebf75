#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include <sys/types.h>

#include "platform/result.h"

namespace sessalink::platform {

struct AtomicWriteOptions {
    // Mode of the new file (e.g. 0600); unset keeps the usual 0666 less the umask.
    std::optional<mode_t> mode;
};

// Replaces `target` with `contents` so that a reader (or a crash) sees either the old file or
// the new one whole: the bytes go to a temporary file in the same folder, are flushed to disk and
// renamed over the target. The temporary is removed when any step fails.
Status write_file_atomically(const std::filesystem::path& target, std::string_view contents,
                             const AtomicWriteOptions& options = {});

namespace testing {
// Called after the temporary file is written and synced, before the rename. Tests use it to stop
// a save at the worst moment; it is process-wide and not for production use.
void set_before_rename_hook(std::function<void(const std::filesystem::path& temporary)> hook);
}  // namespace testing

}  // namespace sessalink::platform
