/*
 * Closes the event channel when a notifier is destroyed, and words the error for an unwatchable
 * path.
 */
#include "platform/notifier.h"

#include <fmt/format.h>

namespace sessalink::platform {

Notifier::~Notifier() { events_->close(); }

namespace detail {

std::string watch_error(const std::filesystem::path& path, const std::string& reason) {
    return fmt::format("Cannot watch {}: {}", path.string(), reason);
}

}  // namespace detail

}  // namespace sessalink::platform
