// Compiled as a build without tests compiles the shell: the test variables are ignored.
#include "shell/test_variables.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace sessalink::shell {
namespace {

TEST(TestVariablesWithoutTests, AreUnsetWhateverTheEnvironmentHolds) {
    for (const char* name : {"SESSALINK_TEST_UPDATE_PUBKEY", "SESSALINK_TEST_HOST_MAP", "SESSALINK_TEST_CA_FILE",
                             "SESSALINK_TEST_DIALOG_ANSWER", "SESSALINK_TEST_EMIT", "SESSALINK_TEST_CREDENTIALS"}) {
        ASSERT_EQ(setenv(name, "1", 1), 0);
        EXPECT_EQ(test_variable(name), nullptr) << name;
    }
}

}  // namespace
}  // namespace sessalink::shell
