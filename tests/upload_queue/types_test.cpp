/*
 * Checks how a session row becomes an upload queue item, with the whole item compared at once
 * instead of field by field.
 */
#include "upload_queue/types.h"

#include <gtest/gtest.h>

namespace sessalink {
namespace {

TEST(ItemForRow, CarriesTheRowsFileColumnsAsAFirstAttempt) {
    database::SessionFileRow row;
    row.id = "row-1";
    row.provider = "codex";
    row.project_name = "demo";
    row.session_id = "s-1";
    row.file_name = "a.jsonl";
    row.file_path = "/s/a.jsonl";
    row.file_size = 42;
    row.cwd = "/work/demo";
    const UploadQueueItem::Instant queued_at{std::chrono::seconds(1700000000)};

    const UploadQueueItem item = item_for_row(row, queued_at);
    // Fields not named here keep their default values in the expected item, so the comparison also
    // proves that nothing else was set, as a first attempt requires.
    EXPECT_EQ(item, (UploadQueueItem{.id = "row-1",
                                     .provider = "codex",
                                     .project_name = "demo",
                                     .file_path = "/s/a.jsonl",
                                     .file_name = "a.jsonl",
                                     .queued_at = queued_at,
                                     .file_size = 42,
                                     .session_id = "s-1",
                                     .cwd = "/work/demo"}));

    // A size the row cannot really hold is sent as empty rather than wrapped around.
    row.file_size = -5;
    // A plain conversion of -5 to the unsigned size would give a number near the type's maximum.
    EXPECT_EQ(item_for_row(row, queued_at).file_size, 0u);
}

}  // namespace
}  // namespace sessalink
