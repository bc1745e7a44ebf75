#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace sessalink::database {

// The `syncMode` of the provider's settings file (`~/.sessalink/providers/<id>.json`), "Nothing"
// when the file does not exist; an error when it cannot be read or parsed.
Result<std::string> load_provider_sync_mode(std::string_view provider);

}  // namespace sessalink::database
