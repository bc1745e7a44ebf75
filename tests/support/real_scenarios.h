#pragma once

#include <filesystem>
#include <string_view>

namespace sessalink {

// The folder of one provider's real session scenarios (../shared/fixtures/real/<provider>), or the
// one that SESSALINK_REAL_FIXTURES_DIR names (a work tree outside the checkout's folder).
std::filesystem::path real_scenarios_folder(std::string_view provider);

// Copies a scenario's home into `home`, pointing its working folders at real folders there, and
// creates the scenario's working folder with a package.json.
void install_real_scenario(const std::filesystem::path& scenario, const std::filesystem::path& home);

}  // namespace sessalink
