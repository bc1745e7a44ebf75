/*
 * Builds the JSON reply of a watcher's status command, from a runtime's status or from a default
 * one.
 */
#include "providers/common/provider_description.h"

#include "records/record_writing.h"

namespace sessalink {

Result<std::string> serialize_watcher_status(const WatcherStatus& status) {
    return write_reply([&](platform::JsonWriter& out) {
        out.begin_object();
        out.member("is_running", status.is_running);
        out.member("pending_uploads", status.pending_uploads);
        out.member("processing_uploads", status.processing_uploads);
        out.member("failed_uploads", status.failed_uploads);
        // Left out entirely, not written as null, when there is no warning.
        if (status.warning) out.member("warning", *status.warning);
        out.end_object();
        return Status{};
    });
}

// Without a registered watcher the reply has the same members, filled from a default status.
Result<std::string> upload_watcher_status(const WatcherRuntime* runtime) {
    return serialize_watcher_status(runtime ? watcher_status(*runtime) : WatcherStatus{});
}

}  // namespace sessalink
