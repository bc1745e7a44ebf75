/*
 * Carries a request to list projects or scan sessions to the functions in the provider's
 * description, and turns an unknown id or exhausted memory into an error text. Both entry points
 * get their functions from scanners_for and call them through without_memory_escape. In builds
 * with test hooks, ScopedProviderScanners objects put replacements into a map behind a mutex,
 * which scanners_for consults first once the id is known.
 */
#include "watchers/provider_dispatch.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <new>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "watchers/provider_registry.h"

namespace sessalink {
namespace {

#ifdef SESSALINK_TEST_HOOKS
std::mutex scanner_overrides_mutex;
std::map<std::string, ProviderScanners, std::less<>> scanner_overrides;
#endif

// Returns a copy, so the override lock is free again before a scan begins and the scan does not
// depend on the map entry staying. The registry is asked first: an override can replace a known
// provider but not add a new one.
std::optional<ProviderScanners> scanners_for(std::string_view provider_id) {
    const ProviderDescription* provider = find_provider(provider_id);
    if (!provider) return std::nullopt;
#ifdef SESSALINK_TEST_HOOKS
    {
        std::lock_guard lock(scanner_overrides_mutex);
        if (auto found = scanner_overrides.find(provider_id); found != scanner_overrides.end()) return found->second;
    }
#endif
    return ProviderScanners{.list_projects = provider->list_projects, .scan_sessions = provider->scan_sessions};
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
        // Only a failed allocation is turned into an error here; other exceptions go on to the
        // caller.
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
    // Only a failing stat ends here; the kind of entry is not checked, so a plain file goes on to
    // the scanner too.
    if (::stat(expanded.c_str(), &info) != 0) return std::vector<SessionInfo>{};
    auto scanners = scanners_for(provider_id);
    if (!scanners) return unsupported(provider_id);
    return without_memory_escape(provider_id, [&] { return scanners->scan_sessions(expanded, selection); });
}

#ifdef SESSALINK_TEST_HOOKS
ScopedProviderScanners::ScopedProviderScanners(std::string_view provider_id, ProviderScanners scanners)
    : provider_id_(provider_id) {
    std::lock_guard lock(scanner_overrides_mutex);
    // Copies the scanners instead of moving them, so they are still whole for the assignment below
    // when the id already has an entry.
    auto [entry, inserted] = scanner_overrides.try_emplace(provider_id_, scanners);
    if (!inserted) {
        previous_ = entry->second;
        entry->second = std::move(scanners);
    }
}

// Objects for the same id must end in the reverse order of their creation. With A and then B, the
// end of B puts A back and the end of A erases the entry; ending A first would erase B's entry,
// and B would later bring A back.
ScopedProviderScanners::~ScopedProviderScanners() {
    std::lock_guard lock(scanner_overrides_mutex);
    if (previous_) scanner_overrides[provider_id_] = std::move(*previous_);
    else scanner_overrides.erase(provider_id_);
}
#endif

}  // namespace sessalink
