#pragma once

#include <cstdlib>

namespace sessalink::shell {

// The value of an environment variable through which tests steer the shell (a preset dialog
// answer, another update key, fetch hosts mapped to a loopback server …). Only test builds read
// them: elsewhere every one is unset, so that nothing in the environment can change what the
// program trusts.
inline const char* test_variable(const char* name) {
#ifdef SESSALINK_TEST_HOOKS
    return std::getenv(name);
#else
    (void)name;
    return nullptr;
#endif
}

}  // namespace sessalink::shell
