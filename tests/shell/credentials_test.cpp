/*
 * Takes one credential through overwrite, read and repeated delete, after an environment variable
 * has selected the in-memory backend.
 */
#include "shell/plugins/credentials.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace sessalink::shell {
namespace {

TEST(Credentials, TheTestBackendKeepsSecretsInMemoryUntilDeleted) {
    ::setenv("SESSALINK_TEST_CREDENTIALS", "memory", 1);
    ASSERT_TRUE(set_credential("ai-api-key.claude", "sk-first"));
    ASSERT_TRUE(set_credential("ai-api-key.claude", "sk-second"));

    auto read = get_credential("ai-api-key.claude");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, std::optional<std::string>("sk-second"));

    ASSERT_TRUE(delete_credential("ai-api-key.claude"));
    // Deleting a name that is already gone still succeeds.
    ASSERT_TRUE(delete_credential("ai-api-key.claude"));
    read = get_credential("ai-api-key.claude");
    // A missing credential is a successful read holding nullopt, not an error.
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, std::nullopt);
    ::unsetenv("SESSALINK_TEST_CREDENTIALS");
}

}  // namespace
}  // namespace sessalink::shell
