#include "watchers/provider_dispatch.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <new>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "base/provider_ids.h"
#include "providers/claude/scanner.h"
#include "providers/cursor/projects.h"
#include "providers/cursor/scanner.h"
#include "providers/codex/projects.h"
#include "providers/codex/scanner.h"
#include "providers/copilot/projects.h"
#include "providers/copilot/scanner.h"
#include "providers/gemini/projects.h"
#include "providers/gemini/scanner.h"
#include "providers/opencode/scanner.h"

namespace sessalink {
namespace {

// Until a provider's module provides its own functions, it has no projects and no sessions,
// as for an empty folder.
ProviderScanners builtin_scanners(std::string_view provider_id) {
    if (provider_id == "claude-code") {
        return {.list_projects = providers::claude::get_claude_projects,
                .scan_sessions = providers::claude::scan_claude_sessions};
    }
    if (provider_id == "cursor") {
        return {.list_projects = providers::cursor::get_cursor_projects,
                .scan_sessions = providers::cursor::scan_cursor_sessions};
    }
    if (provider_id == "codex") {
        return {.list_projects = providers::codex::get_codex_projects,
                .scan_sessions = providers::codex::scan_codex_sessions};
    }
    if (provider_id == "gemini-code") {
        return {.list_projects = providers::gemini::get_gemini_projects,
                .scan_sessions = providers::gemini::scan_gemini_sessions};
    }
    if (provider_id == "opencode") {
        return {.list_projects = providers::opencode::get_opencode_projects,
                .scan_sessions = providers::opencode::scan_opencode_sessions};
    }
    if (provider_id == "github-copilot") {
        return {.list_projects = providers::copilot::get_copilot_projects,
                .scan_sessions = providers::copilot::scan_copilot_sessions};
    }
    return {
        .list_projects = [](std::string_view) -> Result<std::vector<ProjectInfo>> { return std::vector<ProjectInfo>{}; },
        .scan_sessions = [](const std::filesystem::path&, const std::optional<std::vector<std::string>>&)
            -> Result<std::vector<SessionInfo>> { return std::vector<SessionInfo>{}; },
    };
}

std::mutex overrides_mutex;
std::map<std::string, ProviderScanners, std::less<>> overrides;

std::optional<ProviderScanners> scanners_for(std::string_view provider_id) {
    if (!is_provider_id(provider_id)) return std::nullopt;
    {
        std::lock_guard lock(overrides_mutex);
        if (auto found = overrides.find(provider_id); found != overrides.end()) return found->second;
    }
    return builtin_scanners(provider_id);
}

std::unexpected<std::string> unsupported(std::string_view provider_id) {
    return fail(fmt::format("Unsupported provider: {}", provider_id));
}

// Running out of memory fails the scan with a clear error rather than ending the process.
template <typename Scan>
auto without_memory_escape(std::string_view provider_id, Scan&& scan) -> decltype(scan()) {
    try {
        return scan();
    } catch (const std::bad_alloc&) {
        return fail(fmt::format("Out of memory while scanning {}", provider_id));
    }
}

}  // namespace

Result<std::vector<ProjectInfo>> scan_provider_projects(std::string_view provider_id, std::string_view home_directory) {
    auto scanners = scanners_for(provider_id);
    if (!scanners) return unsupported(provider_id);
    return without_memory_escape(provider_id, [&] { return scanners->list_projects(home_directory); });
}

Result<std::vector<SessionInfo>> scan_provider_sessions(std::string_view provider_id, std::string_view directory,
                                                        const std::optional<std::vector<std::string>>& selection) {
    std::string expanded = expand_tilde(directory);
    struct stat info {};
    if (::stat(expanded.c_str(), &info) != 0) return std::vector<SessionInfo>{};
    auto scanners = scanners_for(provider_id);
    if (!scanners) return unsupported(provider_id);
    return without_memory_escape(provider_id, [&] { return scanners->scan_sessions(expanded, selection); });
}

ScopedProviderScanners::ScopedProviderScanners(std::string_view provider_id, ProviderScanners scanners)
    : provider_id_(provider_id) {
    std::lock_guard lock(overrides_mutex);
    auto [entry, inserted] = overrides.try_emplace(provider_id_, scanners);
    if (!inserted) {
        previous_ = entry->second;
        entry->second = std::move(scanners);
    }
}

ScopedProviderScanners::~ScopedProviderScanners() {
    std::lock_guard lock(overrides_mutex);
    if (previous_) overrides[provider_id_] = std::move(*previous_);
    else overrides.erase(provider_id_);
}

}  // namespace sessalink
