/*
 * Runs two event handlers against a real bus: one stores sessions in the database, the other
 * passes session ids on to the app handle. They work in the background, so a test either lets the
 * handler go out of scope, which waits for the events it was given, or polls with wait_for before
 * it looks at rows, log lines or recorded emits. Holding the connection or stalling an emit builds
 * up a backlog, which the database handler must work off in full while the frontend handler may
 * skip overwritten events.
 */
#include "events/handlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "database/database_fixture.h"
#include "logs/log_entry.h"
#include "logs/logging.h"
#include "support/text_files.h"
#include "support/wait_for.h"

namespace sessalink::events {
namespace {

using testing::DatabaseTest;
using testing::RecordingAppHandle;

class DatabaseHandlerTest : public DatabaseTest {
protected:
    // Writes a one-line session file under the test's data folder and describes it with its real
    // path and size, so the event matches a file that exists.
    SessionUpdated written_session(const std::string& id) {
        const auto file = home_.data_dir() / "sessions" / "claude-code" / "demo" / (id + ".jsonl");
        const std::string text = R"({"uuid":"u1","timestamp":"2024-05-01T10:00:00.000Z","type":"user"})";
        write_text_file(file, text);
        return {.session_id = id, .project_name = "demo", .file_path = file, .file_size = text.size()};
    }
    std::int64_t stored_sessions() { return sql("SELECT COUNT(*) AS n FROM agent_sessions")[0]["n"]; }
};

TEST_F(DatabaseHandlerTest, SavesEveryEventEvenWhenFarBehind) {
    // Half again as many events as the bus holds; a small bus keeps the saves few.
    constexpr int kCapacity = 10;
    // 10 * 3 / 2 gives 15 events, five more than the ring has room for, so a handler that read
    // lossily would miss some.
    constexpr int kEvents = kCapacity * 3 / 2;
    EventBus bus = create_event_bus(kCapacity);
    const auto session = written_session("s");
    {
        auto handler = start_database_event_handler(bus);
        {
            // Holding the connection keeps the handler on its first save while the bus fills up.
            auto held = database::lock_connection();
            ASSERT_TRUE(held);
            // Publishing must not wait for the saves. The connection is given back when the inner
            // block ends, and that has to come before the handler stops, because its remaining
            // saves need it.
            for (int i = 1; i <= kEvents; ++i) {
                auto copy = session;
                copy.session_id = fmt::format("s{}", i);
                ASSERT_EQ(bus.publish_event("claude-code", std::move(copy)).value(), static_cast<std::uint64_t>(i));
            }
        }
    }  // the handler works through what it was given before it stops
    EXPECT_EQ(stored_sessions(), kEvents);
    // The event s15 is the last one, published when the ring had long been full.
    auto row = sql("SELECT provider, project_name, file_size FROM agent_sessions WHERE session_id = 's15'");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0]["provider"], "claude-code");
    EXPECT_EQ(row[0]["file_size"], static_cast<std::int64_t>(session.file_size));
}

// Another connection holds the write lock past the busy timeout (as a long page write can): the
// save fails, and once the lock is free the row catches up without a further event.
TEST_F(DatabaseHandlerTest, ASaveRefusedByTheLockIsTriedAgainUntilItPasses) {
    // The failed save is noticed only through the provider's log, whose folder is made here.
    ASSERT_TRUE(ensure_logs_dir());
    EventBus bus = create_event_bus(event_bus_capacity);
    auto handler = start_database_event_handler(bus);
    const auto session = written_session("s");
    {
        auto writer = database::Connection::open_existing(database::database_file_path().value());
        ASSERT_TRUE(writer);
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write, so
        // the lock is already held when the event is published.
        ASSERT_TRUE(writer->execute_script("BEGIN IMMEDIATE"));
        ASSERT_TRUE(bus.publish_event("claude-code", session));
        ASSERT_TRUE(testing::wait_for([] {
            auto entries = read_provider_logs("claude-code");
            return entries && std::ranges::any_of(*entries, [](const LogEntry& entry) {
                       return entry.message == "Database handler error: database is locked";
                   });
        })) << "the first save waits out the busy timeout and fails";
    }  // the writer's transaction rolls back as it closes
    // The handler was declared outside the block and is still running here; its own retry is what
    // writes the row.
    EXPECT_TRUE(testing::wait_for([&] {
        auto row = sql("SELECT file_size FROM agent_sessions WHERE session_id = 's'");
        return row.size() == 1 && row[0]["file_size"] == static_cast<std::int64_t>(session.file_size);
    }));
}

TEST(DatabaseHandler, AFailedSaveIsLoggedToTheProviderAndTheNextEventFollows) {
    TempHome home;
    ASSERT_TRUE(ensure_logs_dir());
    database::close_database();  // every save fails
    EventBus bus = create_event_bus(event_bus_capacity);
    {
        auto handler = start_database_event_handler(bus);
        ASSERT_TRUE(bus.publish_event("codex", {.session_id = "a"}));
        ASSERT_TRUE(bus.publish_event("codex", {.session_id = "b"}));
    }
    // The handler has gone out of scope, so both failures are already in the log and no polling is
    // needed.
    auto entries = read_provider_logs("codex");
    ASSERT_TRUE(entries);
    // The save logs lines of its own besides.
    std::vector<std::string> handler_errors;
    for (const auto& entry : *entries)
        if (entry.message.starts_with("Database handler")) handler_errors.push_back(entry.level + " " + entry.message);
    const std::string expected = "ERROR Database handler error: Query is not read-only";
    // Exactly two lines, one for each event: the first failure neither ends the handler nor is
    // logged over and over.
    EXPECT_EQ(handler_errors, std::vector<std::string>(2, expected));
}

TEST(FrontendHandler, EmitsOneSessionUpdatedPerEventInBusOrder) {
    auto app = std::make_shared<RecordingAppHandle>();
    EventBus bus = create_event_bus(event_bus_capacity);
    auto handler = start_frontend_event_handler(bus, app);
    // The id "a" comes twice on purpose, to show that repeated updates of one session are not
    // merged.
    for (const char* id : {"a", "b", "a"}) ASSERT_TRUE(bus.publish_event("gemini-code", {.session_id = id}));

    ASSERT_TRUE(testing::wait_for([&] { return app->events().size() >= 3; }));
    // The payload is the bare session id as a JSON string, not the whole event.
    const std::vector<std::pair<std::string, nlohmann::json>> expected{
        {"session-updated", "a"}, {"session-updated", "b"}, {"session-updated", "a"}};
    EXPECT_EQ(app->events(), expected);
}

// Holds the first emit until released, as a page that does not keep up.
class StalledAppHandle : public RecordingAppHandle {
public:
    // Records the event first, so it counts as emitted even while the call is stuck, and then
    // blocks until released_ is set. The wait gives up the mutex, which lets release() take it.
    // The flag stays set afterwards, so later emits pass straight through.
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        RecordingAppHandle::emit(event, payload);
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    // Returns once the handler is inside emit. Because entered_ stays set, it also returns when
    // emit got there before this call.
    void wait_until_stalled() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // One condition variable serves both flags, so the waits test their own flag and the setters
    // wake all waiters.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false, released_ = false;
};

TEST(FrontendHandler, SkipsWhatTheRingOverwroteAndGoesOn) {
    auto app = std::make_shared<StalledAppHandle>();
    EventBus bus = create_event_bus(event_bus_capacity);
    auto handler = start_frontend_event_handler(bus, app);
    ASSERT_TRUE(bus.publish_event("codex", {.session_id = "1"}));
    // The handler must have taken event 1 out of the ring before the flood starts; otherwise that
    // event could be overwritten too and the counts below would shift.
    app->wait_until_stalled();
    // These are 1100 events, of which the ring keeps the newest 1024, numbers 78 to 1101. Together
    // with the one held in emit that makes 1025 emits.
    for (int i = 2; i <= 1101; ++i) ASSERT_TRUE(bus.publish_event("codex", {.session_id = std::to_string(i)}));
    app->release();

    ASSERT_TRUE(testing::wait_for([&] { return app->events().size() >= 1025; }));
    const auto events = app->events();
    ASSERT_EQ(events.size(), 1025u);
    EXPECT_EQ(events[0].second, "1");
    EXPECT_EQ(events[1].second, "78");  // 2 to 77 were overwritten
    EXPECT_EQ(events.back().second, "1101");
}

}  // namespace
}  // namespace sessalink::events
