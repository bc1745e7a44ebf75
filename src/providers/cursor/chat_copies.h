#pragma once

// The canonical copies of Cursor's chats that the watcher's start-up import and the historical
// scan both write, often at the same time. A chat one of them converted is taken from it by the
// other as long as neither the store nor the copy changed since, instead of being converted and
// written again.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "canonical/canonical_entry.h"

namespace sessalink::providers::cursor {

// The message counts the import logs of a chat's conversion.
struct ConversionStats {
    std::size_t user_json = 0, user_protobuf = 0, assistant_json = 0, assistant_protobuf = 0, system = 0;
    std::size_t tool_use = 0, tool_result = 0;

    void count(const CanonicalEntry& line, bool json);
};

// What the import and the scan report of a chat whose copy is in place.
struct ChatCopyFacts {
    std::size_t lines = 0;
    ConversionStats stats;
    std::vector<std::string> failures;  // the records that did not convert
    std::optional<std::string> cwd;
    std::string first_timestamp;
    std::string last_timestamp;
    std::filesystem::path path;
    std::uint64_t size = 0;
};

// What tells one version of a file from another.
struct FileState {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    bool operator==(const FileState&) const = default;
};

// A store and its write-ahead log, where commits land until they are checkpointed.
struct StoreState {
    FileState store;
    std::optional<FileState> log;

    bool operator==(const StoreState&) const = default;
};

class SharedChatCopies;

// The right to convert a chat and share the result. Released without `settle`, the chat is left
// for the next one who asks. An empty claim shares nothing.
class ChatCopyClaim {
public:
    ChatCopyClaim() = default;
    ChatCopyClaim(ChatCopyClaim&& other) noexcept;
    ChatCopyClaim& operator=(ChatCopyClaim&& other) noexcept;
    ~ChatCopyClaim();

    // The copy is in place: whoever asks for the unchanged chat takes these facts.
    void settle(const ChatCopyFacts& facts);

private:
    friend class SharedChatCopies;
    ChatCopyClaim(SharedChatCopies& copies, std::string store);
    void release(const ChatCopyFacts* facts);

    SharedChatCopies* copies_ = nullptr;
    std::string store_;
};

// The facts of a chat's copy that is up to date, else the claim to convert the chat.
using ChatCopyLookup = std::variant<ChatCopyFacts, ChatCopyClaim>;

class SharedChatCopies {
public:
    // A store written moments ago gives an empty claim: a later write could not be told from it.
    // Never waits: nothing while another conversion of the chat is under way.
    std::optional<ChatCopyLookup> try_take(const std::filesystem::path& store);
    // The same, once the conversion under way is done. Only for a caller holding no claim, so
    // that two callers never wait for each other.
    ChatCopyLookup take(const std::filesystem::path& store);

private:
    friend class ChatCopyClaim;

    struct Entry {
        bool converting = false;
        StoreState store;  // as the conversion began to read it
        std::optional<ChatCopyFacts> facts;
        FileState copy;
    };

    std::optional<ChatCopyLookup> find(const std::filesystem::path& store, bool wait);
    void release(const std::string& store, const ChatCopyFacts* facts);

    std::mutex mutex_;
    std::condition_variable released_;
    std::map<std::string, Entry, std::less<>> entries_;
};

// The one the import and the scan share.
SharedChatCopies& shared_chat_copies();

// A thread's turn to convert chats, held for the thread's life: the import and the scan together
// convert on one thread per core, so that the two at once hold no more buffers, store caches and
// heaps than one. Taken before any claim and never while waiting for one.
class ConversionTurn {
public:
    ConversionTurn();
    ConversionTurn(ConversionTurn&& other) noexcept;
    ConversionTurn& operator=(ConversionTurn&&) = delete;
    ~ConversionTurn();

private:
    bool held_ = true;
};

}  // namespace sessalink::providers::cursor
