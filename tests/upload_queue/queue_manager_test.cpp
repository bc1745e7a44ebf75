/*
 * Tests the queue's own rules without a processor or a service, then the file reading, hashing and
 * compression that uploads rely on. A hand-set clock replaces real time, so retries become due
 * when a test moves it. next_item() puts a session in flight and finish() releases it; in between,
 * other items of that session are held back. The content tests work on real files, links and pipes
 * in temporary folders.
 */
#include "upload_queue/queue_manager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/gzip.h"
#include "support/temp_home.h"
#include "upload_queue/content.h"

namespace sessalink {
namespace {

using namespace std::chrono_literals;

struct ManualClock {
    platform::UtcTime now = platform::UtcTime(std::chrono::seconds(1'700'000'000));
};

// Each id gets a session of its own, so items block one another only where a test sets the same
// session_id.
UploadQueueItem item(const std::string& id, std::optional<platform::UtcTime> retry_at = std::nullopt) {
    UploadQueueItem out;
    out.id = id;
    out.session_id = "s-" + id;
    out.next_retry_at = retry_at;
    return out;
}

class QueueTest : public ::testing::Test {
protected:
    // Finishes the item at once, so the session is free again and the order of later items depends
    // on the queue alone.
    std::optional<std::string> next() {
        auto taken = queue.next_item();
        if (!taken) return std::nullopt;
        queue.finish(*taken);
        return taken->id;
    }
    // Declared before the queue, whose clock function reads it: members are built in this order
    // and destroyed in reverse.
    ManualClock clock;
    UploadQueue queue{{}, [this] { return clock.now; }};
};

TEST_F(QueueTest, DueRetriesGoFirstAndFutureOnesWait) {
    EXPECT_EQ(next(), std::nullopt);
    queue.append(item("ahead", clock.now + 2s));
    queue.append(item("new"));
    // A retry time equal to now is already due. The next item was due a second earlier but comes
    // out after it, so due retries keep their place in line and are not sorted by time.
    queue.append(item("due", clock.now));
    queue.append(item("due-later-in-line", clock.now - 1s));
    EXPECT_EQ(next(), "due");
    EXPECT_EQ(next(), "due-later-in-line");
    EXPECT_EQ(next(), "new");
    EXPECT_EQ(next(), std::nullopt);
    EXPECT_EQ(queue.waiting_items().size(), 1u);
    // Moves the clock exactly to the retry time of "ahead", 2 s on.
    clock.now += 2s;
    EXPECT_EQ(next(), "ahead");
}

TEST_F(QueueTest, ASessionInFlightIsNeitherHandedOutNorQueuedAgain) {
    queue.append(item("a"));
    auto in_flight = queue.next_item();
    ASSERT_TRUE(in_flight);
    auto twin = item("a-historical");
    twin.session_id = "s-a";
    queue.append(twin);
    // The twin has another id but the same session, and that is enough to hold it back.
    EXPECT_EQ(queue.next_item(), std::nullopt);
    // One of three is added: "a" belongs to the session in flight, and the second "b" repeats the
    // first.
    EXPECT_EQ(queue.append_new_sessions({item("a"), item("b"), item("b")}), 1u);
    queue.finish(*in_flight);
    EXPECT_EQ(next(), "a-historical");
    EXPECT_EQ(next(), "b");
    queue.append(item("gone"));
    EXPECT_EQ(queue.remove_items("gone"), 1u);
    EXPECT_EQ(next(), std::nullopt);
}

TEST_F(QueueTest, CredentialsNeedKeyServerAndTenant) {
    EXPECT_FALSE(queue.has_upload_credentials());
    SessalinkConfig config;
    config.apiKey = "";
    config.serverUrl = "http://x";
    queue.set_config(config);
    EXPECT_FALSE(queue.has_upload_credentials());
    config.tenantId = "t";
    queue.set_config(config);
    EXPECT_TRUE(queue.has_upload_credentials());
    // The count is unsigned, so going below zero would wrap to a huge number; it stays at 0.
    queue.decrement_processing();
    EXPECT_EQ(queue.processing(), 0u);
}

TEST_F(QueueTest, UploadedHashesArePrunedToTheNewestHundred) {
    TempHome home;
    for (int i = 0; i < 10000; ++i) queue.record_uploaded_hash(std::to_string(i));
    // A repeated hash adds no entry, so the count stays at 10000, the most that is kept.
    queue.record_uploaded_hash("5");
    EXPECT_EQ(queue.uploaded_hashes().size(), 10000u);
    // The 10001st entry triggers the pruning: "9901" to "9999" are 99 hashes, and "new" makes 100.
    queue.record_uploaded_hash("new");
    const auto kept = queue.uploaded_hashes();
    ASSERT_EQ(kept.size(), 100u);
    EXPECT_EQ(kept.front(), "9901");
    EXPECT_EQ(kept.back(), "new");
    EXPECT_FALSE(queue.has_uploaded_hash("5"));
    queue.clear_uploaded_hashes();
    EXPECT_FALSE(queue.has_uploaded_hash("new"));
}

// A copy, or a session folder, that a link replaced would upload what the link points to, even a
// file of the data folder itself.
TEST(ContentTest, LinksInTheDataFolderAreNotReadThrough) {
    TempHome home;
    const auto sessions = home.data_dir() / "sessions";
    const auto copy = sessions / "codex" / "proj" / "s1.jsonl";
    std::filesystem::create_directories(copy.parent_path());
    std::ofstream(copy, std::ios::binary) << "{}\n";
    std::filesystem::create_symlink(copy, copy.parent_path() / "s2.jsonl");
    // Here a folder on the way is the link, not the file, and the error names that folder.
    std::filesystem::create_directory_symlink(sessions / "codex", sessions / "gemini-code");
    EXPECT_EQ(read_file_bytes(copy).value(), "{}\n");
    EXPECT_EQ(read_file_bytes(copy.parent_path() / "s2.jsonl").error(),
              (copy.parent_path() / "s2.jsonl").string() + " is a symbolic link");
    EXPECT_EQ(hash_file(sessions / "gemini-code" / "proj" / "s1.jsonl").error(),
              "Failed to open file for hashing: " + (sessions / "gemini-code").string() + " is a symbolic link");

    // The data folder itself may be a link, to a disk of its own say.
    std::filesystem::rename(home.data_dir(), home.path() / "moved");
    // Linking needs the old name to be free, hence the rename first. The same path as before now
    // leads through the link.
    std::filesystem::create_directory_symlink(home.path() / "moved", home.data_dir());
    EXPECT_EQ(read_file_bytes(copy).value(), "{}\n");
}

TEST(ContentTest, HashesAndCompressesTheBytes) {
    EXPECT_EQ(hash_content(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    TempDir dir;
    const std::string text = "{\"a\":\"é\"}\n";
    std::ofstream(dir.path() / "t.jsonl", std::ios::binary) << text;
    EXPECT_EQ(hash_file(dir.path() / "t.jsonl").value(), hash_content(text));
    EXPECT_TRUE(hash_file(dir.path() / "missing").error().starts_with("Failed to open file for hashing: "));
    // Opening a FIFO for reading normally blocks until a writer appears, so a missing check would
    // hang the test instead of failing it.
    ASSERT_EQ(mkfifo((dir.path() / "fifo.jsonl").c_str(), 0600), 0);
    EXPECT_EQ(hash_file(dir.path() / "fifo.jsonl").error(),
              "Failed to open file for hashing: not a regular file (a FIFO)");
    EXPECT_EQ(read_file_bytes(dir.path() / "fifo.jsonl").error(), "not a regular file (a FIFO)");
    // Reading /dev/zero never reaches an end, so it has to be refused before any read to the end.
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.jsonl");
    EXPECT_FALSE(read_file_bytes(dir.path() / "zero.jsonl"));
    for (const std::string& input : {std::string(), text, std::string(100000, 'x')}) {
        const auto compressed = gzip_compress(input).value();
        // The length is given because the literal contains zero bytes and would otherwise end at
        // the first one.
        EXPECT_EQ(compressed.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
        EXPECT_EQ(platform::gzip_decompress(compressed).value(), input);
    }
}

}  // namespace
}  // namespace sessalink
