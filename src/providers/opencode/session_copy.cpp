#include "providers/opencode/session_copy.h"

#include <utility>

#include "platform/atomic_file.h"
#include "projects/cwd.h"
#include "providers/common/cache_path.h"
#include "providers/opencode/converter.h"

namespace sessalink::providers::opencode {
namespace {

using Step = OpenCodeSessionCopyError::Step;

struct ConvertedSession {
    OpenCodeParsedSession session;
    std::filesystem::path path;
    std::string text;
};

std::expected<ConvertedSession, OpenCodeSessionCopyError> convert_session(const std::filesystem::path& storage,
                                                                          std::string_view session_id) {
    auto session = aggregate_opencode_session(storage, session_id);
    if (!session) return std::unexpected(OpenCodeSessionCopyError{Step::aggregate, std::move(session.error())});
    auto canonical = convert_opencode_entries(session->content);
    if (!canonical)
        return std::unexpected(OpenCodeSessionCopyError{Step::convert, std::move(canonical.error().message)});
    auto path = canonical_cache_path("opencode", extract_cwd_from_jsonl(*canonical), session_id);
    if (!path) return std::unexpected(OpenCodeSessionCopyError{Step::cache_path, std::move(path.error())});
    return ConvertedSession{std::move(*session), std::move(*path), std::move(*canonical)};
}

}  // namespace

std::expected<OpenCodeSessionCopy, OpenCodeSessionCopyError> write_opencode_session_copy(
    const std::filesystem::path& storage, std::string_view session_id) {
    auto converted = convert_session(storage, session_id);
    if (!converted) return std::unexpected(std::move(converted.error()));
    if (auto written = platform::write_file_atomically(converted->path, converted->text); !written) {
        return std::unexpected(OpenCodeSessionCopyError{Step::write, std::move(written.error())});
    }
    return OpenCodeSessionCopy{std::move(converted->session), std::move(converted->path), converted->text.size()};
}

std::expected<StagedOpenCodeSessionCopy, OpenCodeSessionCopyError> stage_opencode_session_copy(
    const std::filesystem::path& storage, std::string_view session_id) {
    auto converted = convert_session(storage, session_id);
    if (!converted) return std::unexpected(std::move(converted.error()));
    auto staged = platform::stage_file(converted->path, converted->text);
    if (!staged) return std::unexpected(OpenCodeSessionCopyError{Step::write, std::move(staged.error())});
    return StagedOpenCodeSessionCopy{
        OpenCodeSessionCopy{std::move(converted->session), std::move(converted->path), converted->text.size()},
        std::move(*staged)};
}

}  // namespace sessalink::providers::opencode
