#include "providers/cursor/scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>

#include <fmt/format.h>

#include "events/bus.h"
#include "platform/atomic_file.h"
#include "providers/cursor/cursor_store.h"
#include "support/app_log_capture.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::cursor {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::chat_metadata;
using testing::chat_store;
using testing::field;
using testing::hex;
using testing::make_project_entry;
using testing::make_store;

json text_blob(const std::string& id, const std::string& text) {
    return {{"id", id}, {"hex", hex(field(1, field(1, text)) + field(2, "u-" + id))}};
}

class CursorScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_log_home();
        fs::create_directories(workspace_);
        make_project_entry(cursor_, workspace_.string());
    }
    void TearDown() override { platform::testing::set_before_rename_hook(nullptr); }

    fs::path add_chat(const std::string& session_id, std::int64_t created, json blobs) {
        fs::path store = chat_store(cursor_, workspace_.string(), session_id);
        EXPECT_TRUE(make_store(store, {{"meta", chat_metadata("chat", created)}, {"blobs", std::move(blobs)}}));
        return store;
    }

    fs::path copy_of(const std::string& session_id) const {
        return home_.data_dir() / "sessions" / "cursor" / "my-ws" / (session_id + ".jsonl");
    }

    TempHome home_;
    fs::path cursor_ = home_.path() / ".cursor";
    fs::path workspace_ = home_.path() / "code" / "my-ws";
};

TEST_F(CursorScannerTest, AStoppedImportEndsWithTheChatsItBegan) {
    constexpr std::size_t kChats = 150;
    const fs::path first = add_chat("chat-0", 1700000000000, {text_blob("a", "hello")});
    for (std::size_t i = 1; i < kChats; ++i) {
        const fs::path store = chat_store(cursor_, workspace_.string(), fmt::format("chat-{}", i));
        fs::create_directories(store.parent_path());
        fs::copy_file(first, store);
    }
    // The first copy put in place stops the import: the chats converted with it still finish.
    std::stop_source stop;
    platform::testing::set_before_rename_hook([&](const fs::path&) { stop.request_stop(); });
    const events::EventBus bus = events::create_event_bus(events::event_bus_capacity);
    auto events = bus.subscribe();

    auto counts = import_cursor_sessions(cursor_, bus, stop.get_token());
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_GT(counts->processed, 0u);
    EXPECT_LT(counts->processed, kChats);
    EXPECT_EQ(counts->failed, 0u);
    EXPECT_EQ(counts->messages, counts->processed);

    std::size_t published = 0;
    while (auto event = events.try_recv()) {
        ++published;
        EXPECT_TRUE(fs::exists(copy_of(event->kind.session_id))) << event->kind.session_id;
    }
    EXPECT_EQ(published, counts->processed);
    std::size_t copies = 0;
    for (std::size_t i = 0; i < kChats; ++i) copies += fs::exists(copy_of(fmt::format("chat-{}", i))) ? 1 : 0;
    EXPECT_EQ(copies, counts->processed);
    EXPECT_NE(app_log_line_with(fmt::format("✨ Cursor scan complete: {} processed, 0 failed, {} messages",
                                            counts->processed, counts->processed)),
              "");
}

// Near the end of representable time the later messages' timestamps stop growing: the copy keeps
// timestamp order, the earlier message of an equal pair first.
TEST_F(CursorScannerTest, LinesOfAChatAtTheEndOfTimeAreWrittenInTimestampOrder) {
    constexpr std::int64_t kLastMillis = 9'223'372'036'854;
    add_chat("late", kLastMillis - 1500, {text_blob("a", "zero"), text_blob("b", "one"), text_blob("c", "two")});

    auto sessions = scan_cursor_sessions(cursor_, std::nullopt);
    ASSERT_TRUE(sessions) << sessions.error();
    ASSERT_EQ(sessions->size(), 1u);
    const std::string copy = read_text_file(copy_of("late"));
    const auto at = [&](std::string_view text) { return copy.find(fmt::format(R"("content":"{}")", text)); };
    ASSERT_NE(at("one"), std::string::npos) << copy;
    EXPECT_LT(at("zero"), at("two"));
    EXPECT_LT(at("two"), at("one"));
    EXPECT_EQ(sessions->front().duration_ms, 1000);
}

}  // namespace
}  // namespace sessalink::providers::cursor
