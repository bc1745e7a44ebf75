#include "platform/error_text.h"

#include <cstring>

namespace sessalink::platform {

std::string error_text(int error) {
    char buffer[256];
    // The GNU strerror_r returns either its static message or the buffer it filled.
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace sessalink::platform
