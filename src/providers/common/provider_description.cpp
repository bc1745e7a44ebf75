#include "providers/common/provider_description.h"

namespace sessalink {

WatcherStatusReply upload_watcher_status(const WatcherRuntime* runtime) {
    return runtime ? watcher_status(*runtime) : WatcherStatus{};
}

}  // namespace sessalink
