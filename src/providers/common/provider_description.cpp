#include "providers/common/provider_description.h"

namespace sessalink {

Result<std::string> upload_watcher_status(const WatcherRuntime* runtime) {
    return serialize_watcher_status(runtime ? watcher_status(*runtime) : WatcherStatus{});
}

}  // namespace sessalink
