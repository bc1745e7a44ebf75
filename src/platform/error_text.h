#pragma once

#include <string>

namespace sessalink::platform {

// The system's message for an errno value; unlike std::strerror, safe to call from any thread.
std::string error_text(int error);

}  // namespace sessalink::platform
