/*
 * Sends each credential call to one of two interchangeable stores: the one in memory when a test
 * variable selects it, otherwise the Secret Service.
 */
#include "shell/plugins/credentials.h"

#include <cstdlib>

#include "shell/plugins/credentials_backends.h"
#include "shell/test_variables.h"

namespace sessalink::shell {
namespace {

// Test runs set SESSALINK_TEST_CREDENTIALS=memory: secrets then live in this process only.
bool memory_backend() {
    // Read again on every call, not cached, and only the exact text "memory" selects the memory
    // store; with the variable unset the Secret Service is used.
    const char* value = test_variable("SESSALINK_TEST_CREDENTIALS");
    return value && std::string_view(value) == "memory";
}

}  // namespace

Result<std::optional<std::string>> get_credential(std::string_view key) {
    return memory_backend() ? memory_credentials::get(key) : secret_service::get(key);
}

Status set_credential(std::string_view key, std::string_view value) {
    return memory_backend() ? memory_credentials::set(key, value) : secret_service::set(key, value);
}

Status delete_credential(std::string_view key) {
    return memory_backend() ? memory_credentials::remove(key) : secret_service::remove(key);
}

}  // namespace sessalink::shell
