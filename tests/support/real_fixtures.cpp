/*
 * Appends the provider to the folder named by the environment, read anew on each call, or else to
 * the compiled-in path.
 */
#include "support/real_fixtures.h"

#include <cstdlib>

namespace sessalink::testing {

std::filesystem::path real_scenarios_folder(std::string_view provider) {
    const char* override_dir = std::getenv("SESSALINK_REAL_FIXTURES_DIR");
    return std::filesystem::path(override_dir ? override_dir : SESSALINK_REAL_FIXTURES_DIR) / provider;
}

}  // namespace sessalink::testing
