#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

// The two stores behind the credential calls: the desktop's Secret Service, and a store in memory
// that the tests choose (CI machines have no Secret Service).
namespace sessalink::shell::secret_service {
Result<std::optional<std::string>> get(std::string_view key);
Status set(std::string_view key, std::string_view value);
Status remove(std::string_view key);
}  // namespace sessalink::shell::secret_service

namespace sessalink::shell::memory_credentials {
Result<std::optional<std::string>> get(std::string_view key);
Status set(std::string_view key, std::string_view value);
Status remove(std::string_view key);
}  // namespace sessalink::shell::memory_credentials
