#pragma once

#include <optional>
#include <string_view>

#include "platform/result.h"

namespace sessalink::platform {

// Checks a single file or folder name that came from outside input before it is joined to a
// path: non-empty, at most 255 bytes, not "." or "..", and free of "/", "\", NUL and control
// characters. `what` names the value in the error ("Invalid session id: ...").
Status check_path_component(std::string_view component, std::string_view what);

// The last component of a path written with "/" or "\" separators; "." steps do not count.
// Empty for a root ("/", "C:\"), an empty text, or a path ending in "..".
std::optional<std::string_view> last_path_component(std::string_view path);

}  // namespace sessalink::platform
