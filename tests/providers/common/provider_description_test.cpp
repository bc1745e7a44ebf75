/*
 * Pins the upload status reply: a null watcher gives the same JSON as a default status, not
 * running and with zero counts.
 */
#include "providers/common/provider_description.h"

#include <gtest/gtest.h>

namespace sessalink {
namespace {

TEST(ProviderDescription, UploadStatusReplyWithoutAWatcher) {
    EXPECT_EQ(serialize_watcher_status({}).value(),
              R"({"is_running":false,"pending_uploads":0,"processing_uploads":0,"failed_uploads":0})");
    EXPECT_EQ(upload_watcher_status(nullptr).value(), serialize_watcher_status({}).value());
}

}  // namespace
}  // namespace sessalink
