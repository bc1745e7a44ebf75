/*
 * Writes a session's canonical copy and keeps what is needed to grow it by later events. With
 * growth from an earlier call, write_canonical_copy first tries to convert only the appended
 * events; if that fails it drops the growth and converts the whole file, placing the session
 * before converting it. The resume point and the growing copy must stay in step, since a point
 * ahead of the copy would lose lines and one behind it would repeat them.
 */
#include "providers/copilot/session_cache.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/provider_ids.h"
#include "providers/common/appended_lines.h"
#include "providers/common/cache_path.h"
#include "providers/common/copy_writer.h"
#include "providers/common/resume_point.h"

namespace sessalink::providers::copilot {
namespace fs = std::filesystem;

namespace {

// A config that fails to load counts as an empty list. If the earlier conversion had trusted
// folders, that is a change, and the appended conversion gives way to a whole one.
std::vector<std::string> configured_trusted_folders() {
    auto config = load_copilot_config();
    return config ? std::move(config->trusted_folders) : std::vector<std::string>{};
}

Result<fs::path> copy_path(const CopilotParsedSession& session) {
    auto path = canonical_cache_path(provider_id::github_copilot, session.project_path, session.session_id);
    if (!path) return fail(fmt::format("Failed to get canonical path: {}", path.error()));
    return path;
}

std::unexpected<std::string> write_failure(std::string_view error) {
    return std::unexpected(fmt::format("Failed to write canonical cache file: {}", error));
}

// The copy is written beside a spare of it, from which it grows later.
Result<fs::path> convert_whole(const fs::path& file, std::string_view session_id, std::optional<CopilotGrowth>& growth,
                               const CopilotWarning& warn) {
    CopilotEventsReader reader;
    if (auto opened = reader.open(file); !opened) return std::unexpected(std::move(opened.error()));
    const std::vector<std::string> trusted = configured_trusted_folders();
    CopilotPlace place = reader.place(trusted);
    std::string buffer;
    CopyWriter copy(buffer, true);
    // Held back until the events are read, so that a file that does not parse, or a session
    // without a copy path, is reported ahead of a write error. Once set, the sink below drops the
    // remaining lines while the reader goes on.
    std::optional<std::string> write_error;
    if (auto opened = copy.open(provider_id::github_copilot); !opened) write_error = std::move(opened.error());
    std::optional<CopilotResume> resume;
    auto session = reader.convert(
        session_id, std::move(place), warn,
        [&](const CanonicalEntry& entry) {
            if (write_error || !copy.add(entry)) return;  // a line that cannot be written is dropped
            if (auto flushed = copy.flush_when_full(); !flushed) write_error = std::move(flushed.error());
        },
        trusted, resume);
    if (!session) return std::unexpected(std::move(session.error()));
    auto path = copy_path(*session);
    if (!path) return path;
    if (write_error) return write_failure(*write_error);
    if (auto committed = copy.commit(*path); !committed) return write_failure(committed.error());
    // A session placed by a trusted folder only once later events named it was filed elsewhere before.
    remove_copies_in_other_projects(provider_id::github_copilot, *path);
    // Without a resume point, or when the copy cannot be adopted, `growth` stays empty and the
    // next call converts the whole file again; this call still succeeds.
    if (resume) {
        if (auto grown = GrowingCopy::adopt(*path, CopyFile{{}, copy.device(), copy.inode(), copy.size()},
                                            copy.take_twin())) {
            growth.emplace(CopilotGrowth{std::move(*resume), std::move(*grown)});
        }
    }
    return path;
}

// Fails, leaving the copy as it was, whenever the result might differ from a whole conversion.
Result<fs::path> convert_appended(const fs::path& file, std::string_view session_id, CopilotGrowth& growth,
                                  const CopilotWarning& warn) {
    // The error texts of this function are not passed on, as write_canonical_copy answers each
    // failure with a whole conversion.
    if (!can_resume(growth.resume.point, file)) return fail("the file changed before the resume point");
    CopilotEventsReader reader;
    if (auto opened = reader.open_at(file, growth.resume.point); !opened) {
        return std::unexpected(std::move(opened.error()));
    }
    // Works on a copy of the resume state, stored back only after the lines have been appended.
    CopilotResume resume = growth.resume;
    std::string lines;
    AppendedLines output(lines, growth.copy.size() == 0);
    auto session = reader.convert_appended(session_id, configured_trusted_folders(), resume, warn,
                                           [&](const CanonicalEntry& entry) {
                                               (void)output.add(entry);  // a line that cannot be written is dropped
                                           });
    if (!session) return std::unexpected(std::move(session.error()));
    auto path = copy_path(*session);
    if (!path) return path;
    // Appending would leave the session under its former project; the whole conversion writes the
    // new copy and then removes those in other projects.
    if (*path != growth.copy.target()) return fail("the copy moves to another folder");
    if (!lines.empty()) {
        if (auto added = growth.copy.append(lines); !added) return std::unexpected(std::move(added.error()));
    }
    // Also reached when the appended events gave no lines, so that they are not read again next
    // time.
    growth.resume = std::move(resume);
    return path;
}

}  // namespace

Result<fs::path> write_canonical_copy(const fs::path& file, std::string_view session_id,
                                      std::optional<CopilotGrowth>& growth, const CopilotWarning& warn) {
    if (growth) {
        if (auto grown = convert_appended(file, session_id, *growth, warn)) return grown;
    }
    // An append may have failed partway, so the old state is dropped before the copy is rebuilt.
    growth.reset();
    return convert_whole(file, session_id, growth, warn);
}

}  // namespace sessalink::providers::copilot
