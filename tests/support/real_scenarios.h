#pragma once

#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

// Skips the test when the real sessions at `folder` are absent; under CI=true it fails instead, so
// that a run without them cannot pass unseen.
#define SKIP_WITHOUT_REAL_FIXTURES(folder)                                                           \
    do {                                                                                             \
        if (!std::filesystem::exists(folder)) {                                                      \
            if (::sessalink::real_fixtures_required()) FAIL() << "no real sessions at " << (folder); \
            GTEST_SKIP() << "no real sessions at " << (folder);                                      \
        }                                                                                            \
    } while (false)

namespace sessalink {

// True under CI=true.
bool real_fixtures_required();

// The folder of one provider's real session scenarios (../shared/fixtures/real/<provider>), or the
// one that SESSALINK_REAL_FIXTURES_DIR names (a work tree outside the checkout's folder).
std::filesystem::path real_scenarios_folder(std::string_view provider);

// Copies a scenario's home into `home`, pointing its working folders at real folders there, and
// creates the scenario's working folder with a package.json.
void install_real_scenario(const std::filesystem::path& scenario, const std::filesystem::path& home);

}  // namespace sessalink
