/*
 * Lets several callers share one conversion of a chat. `try_take` and `take` both go through
 * `find`, which compares the file state of the store and its log with a recorded entry and hands
 * back either the finished facts or a claim. A claim ends through `settle` or its destructor; both
 * reach `SharedChatCopies::release`, which updates the entry and wakes the waiters. The entries
 * sit in one map under one mutex, keyed by the store's path. Apart from that, a process-wide
 * semaphore limits how many `ConversionTurn` objects hold a turn at once.
 */
#include "providers/cursor/chat_copies.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <semaphore>
#include <thread>
#include <utility>

namespace sessalink::providers::cursor {
namespace fs = std::filesystem;
namespace {

// Modification times are taken from a coarse clock: a write this soon after the last one could
// leave the store's time, and maybe its size, as they were.
constexpr std::chrono::seconds kSettled{2};

std::int64_t nanoseconds_of(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::optional<FileState> file_state(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileState{.device = info.st_dev,
                     .inode = info.st_ino,
                     .size = info.st_size,
                     .modified_ns = nanoseconds_of(info.st_mtim),
                     .changed_ns = nanoseconds_of(info.st_ctim)};
}

// The store's state when no write since it could go unseen; nothing when it cannot be read.
std::optional<StoreState> settled_store_state(const fs::path& store) {
    // The clock is read before the files: read afterwards, a slow look could let a fresh write
    // pass as settled. At 100 s the limit is 98 s, so a store modified at 97.9 s passes and one at
    // 98 s does not.
    const std::int64_t settled_before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            (std::chrono::system_clock::now() - kSettled).time_since_epoch())
                                            .count();
    auto state = file_state(store);
    if (!state || state->modified_ns >= settled_before) return std::nullopt;
    fs::path log_path = store;
    log_path += "-wal";
    // A missing log is a valid state and is kept as empty, so a log that appears later makes the
    // states differ.
    auto log = file_state(log_path);
    if (log && log->modified_ns >= settled_before) return std::nullopt;
    return StoreState{*state, log};
}

}  // namespace

void ConversionStats::count(const CanonicalEntry& line, bool json) {
    const MessageContent& message = line.message;
    if (message.role == "user") ++(json ? user_json : user_protobuf);
    else if (message.role == "assistant") ++(json ? assistant_json : assistant_protobuf);
    else if (message.role == "system") ++system;
    if (const auto* blocks = std::get_if<std::vector<ContentBlock>>(&message.content)) {
        for (const ContentBlock& block : *blocks) {
            if (std::holds_alternative<ToolUseBlock>(block)) ++tool_use;
            if (std::holds_alternative<ToolResultBlock>(block)) ++tool_result;
        }
    }
}

ChatCopyClaim::ChatCopyClaim(SharedChatCopies& copies, std::string store)
    : copies_(&copies), store_(std::move(store)) {}

ChatCopyClaim::ChatCopyClaim(ChatCopyClaim&& other) noexcept
    : copies_(std::exchange(other.copies_, nullptr)), store_(std::move(other.store_)) {}

ChatCopyClaim& ChatCopyClaim::operator=(ChatCopyClaim&& other) noexcept {
    if (this != &other) {
        // A claim already held is given up unsettled first; otherwise its entry would stay marked
        // as converting and its waiters would never wake.
        release(nullptr);
        copies_ = std::exchange(other.copies_, nullptr);
        store_ = std::move(other.store_);
    }
    return *this;
}

ChatCopyClaim::~ChatCopyClaim() { release(nullptr); }

void ChatCopyClaim::settle(const ChatCopyFacts& facts) { release(&facts); }

void ChatCopyClaim::release(const ChatCopyFacts* facts) {
    if (!copies_) return;
    // The pointer is cleared before the call, so the destructor after `settle` does nothing. A
    // second release could unmark a conversion that another caller has begun since.
    std::exchange(copies_, nullptr)->release(store_, facts);
}

std::optional<ChatCopyLookup> SharedChatCopies::try_take(const fs::path& store) { return find(store, false); }

// With `wait` true, `find` has no path that returns nothing.
ChatCopyLookup SharedChatCopies::take(const fs::path& store) { return std::move(*find(store, true)); }

std::optional<ChatCopyLookup> SharedChatCopies::find(const fs::path& store, bool wait) {
    // Read before any conversion starts, so a write during the conversion makes the next caller's
    // state differ from the recorded one.
    const auto state = settled_store_state(store);
    if (!state) return ChatCopyClaim();
    std::unique_lock lock(mutex_);
    // The reference outlives the wait below, which unlocks the mutex: map nodes do not move and no
    // entry is erased.
    Entry& entry = entries_[store.native()];
    if (entry.converting && !wait) return std::nullopt;
    released_.wait(lock, [&] { return !entry.converting; });
    if (entry.facts && entry.store == *state && file_state(entry.facts->path) == entry.copy) return *entry.facts;
    entry.converting = true;
    entry.store = *state;
    entry.facts.reset();
    return ChatCopyClaim(*this, store.native());
}

// A copy that cannot be looked at once in place is not shared: nobody could tell it was replaced.
void SharedChatCopies::release(const std::string& store, const ChatCopyFacts* facts) {
    const auto copy = facts ? file_state(facts->path) : std::nullopt;
    {
        const std::lock_guard lock(mutex_);
        Entry& entry = entries_[store];
        entry.converting = false;
        if (copy) {
            entry.facts = *facts;
            entry.copy = *copy;
        }
    }
    // One condition variable serves every chat, so waking a single thread might pick one that
    // waits for another chat.
    released_.notify_all();
}

SharedChatCopies& shared_chat_copies() {
    static SharedChatCopies copies;
    return copies;
}

namespace {

std::counting_semaphore<>& conversion_turns() {
    // `hardware_concurrency` may return 0, and with no turns at all the first `acquire` would
    // block forever.
    static std::counting_semaphore<> turns(std::max<std::ptrdiff_t>(1, std::thread::hardware_concurrency()));
    return turns;
}

}  // namespace

ConversionTurn::ConversionTurn() { conversion_turns().acquire(); }

ConversionTurn::ConversionTurn(ConversionTurn&& other) noexcept : held_(std::exchange(other.held_, false)) {}

ConversionTurn::~ConversionTurn() {
    if (held_) conversion_turns().release();
}

}  // namespace sessalink::providers::cursor
