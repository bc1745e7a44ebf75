#include "logging.h"

namespace sessalink {

// Placeholder until the logging module lands.
Status write_provider_log(std::string_view, std::string_view, std::string_view,
                          const std::optional<nlohmann::json>&) {
    return {};
}

}  // namespace sessalink
