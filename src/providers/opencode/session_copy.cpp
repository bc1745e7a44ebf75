#include "providers/opencode/session_copy.h"

#include "platform/atomic_file.h"
#include "projects/cwd.h"
#include "providers/common/cache_path.h"
#include "providers/opencode/converter.h"

namespace sessalink::providers::opencode {

std::expected<OpenCodeSessionCopy, OpenCodeSessionCopyError> write_opencode_session_copy(
    const std::filesystem::path& storage, std::string_view session_id) {
    using Step = OpenCodeSessionCopyError::Step;
    auto session = aggregate_opencode_session(storage, session_id);
    if (!session) return std::unexpected(OpenCodeSessionCopyError{Step::aggregate, std::move(session.error())});
    auto canonical = convert_opencode_entries(session->content);
    if (!canonical) return std::unexpected(OpenCodeSessionCopyError{Step::convert, std::move(canonical.error().message)});
    auto path = canonical_cache_path("opencode", extract_cwd_from_jsonl(*canonical), session_id);
    if (!path) return std::unexpected(OpenCodeSessionCopyError{Step::cache_path, std::move(path.error())});
    if (auto written = platform::write_file_atomically(*path, *canonical); !written) {
        return std::unexpected(OpenCodeSessionCopyError{Step::write, std::move(written.error())});
    }
    return OpenCodeSessionCopy{std::move(*session), std::move(*path), canonical->size()};
}

}  // namespace sessalink::providers::opencode
