#include "providers/copilot/session_cache.h"

#include <fmt/format.h>

#include "base/provider_ids.h"
#include "platform/atomic_file.h"
#include "providers/common/cache_path.h"

namespace sessalink::providers::copilot {

Result<std::filesystem::path> write_canonical_copy(const CopilotParsedSession& session) {
    auto path = canonical_cache_path(provider_id::github_copilot, session.project_path, session.session_id);
    if (!path) return fail(fmt::format("Failed to get canonical path: {}", path.error()));
    if (auto written = platform::write_file_atomically(*path, session.content); !written) {
        return fail(fmt::format("Failed to write canonical cache file: {}", written.error()));
    }
    return *path;
}

}  // namespace sessalink::providers::copilot
