#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "records/project_info.h"
#include "records/session_info.h"

namespace sessalink {

using ProjectLister = std::function<Result<std::vector<ProjectInfo>>(std::string_view home_directory)>;
using SessionScanner = std::function<Result<std::vector<SessionInfo>>(
    const std::filesystem::path& directory, const std::optional<std::vector<std::string>>& selection)>;

// One provider's project lister and historical session scanner.
struct ProviderScanners {
    ProjectLister list_projects;
    SessionScanner scan_sessions;
};

// Lists the projects of one provider; "Unsupported provider: {id}" for any other id.
Result<std::vector<ProjectInfo>> scan_provider_projects(std::string_view provider_id, std::string_view home_directory);

// Scans one provider's existing sessions under `directory` ("~" expanded). A directory that cannot
// be examined gives an empty list before the id is looked at. An absent selection means every project.
Result<std::vector<SessionInfo>> scan_provider_sessions(std::string_view provider_id, std::string_view directory,
                                                        const std::optional<std::vector<std::string>>& selection);

#ifdef SESSALINK_TEST_HOOKS
// Stands in for one provider's functions while it lives (test builds only); nests and restores.
class ScopedProviderScanners {
public:
    ScopedProviderScanners(std::string_view provider_id, ProviderScanners scanners);
    ~ScopedProviderScanners();
    ScopedProviderScanners(const ScopedProviderScanners&) = delete;
    ScopedProviderScanners& operator=(const ScopedProviderScanners&) = delete;

private:
    std::string provider_id_;
    std::optional<ProviderScanners> previous_;
};
#endif

}  // namespace sessalink
