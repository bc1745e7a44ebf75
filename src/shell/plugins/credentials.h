#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace sessalink::shell {

// Secrets (AI vendor keys) in the desktop's Secret Service, under the application's own schema.
// Without a Secret Service every call fails; nothing is ever written to a plain file. With
// SESSALINK_TEST_CREDENTIALS=memory the calls use a store in memory instead (for tests).
Result<std::optional<std::string>> get_credential(std::string_view key);
Status set_credential(std::string_view key, std::string_view value);
Status delete_credential(std::string_view key);

}  // namespace sessalink::shell
