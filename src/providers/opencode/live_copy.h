#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/time_format.h"
#include "providers/common/growing_copy.h"
#include "providers/opencode/converter.h"
#include "providers/opencode/session_copy.h"

namespace sessalink::providers::opencode {

// What changed among one session's files since its copy was last brought up to date.
struct OpenCodeSessionChanges {
    std::set<std::string> messages;  // message files written (by file name)
    std::set<std::string> parts;     // messages whose part files were written
    bool whole = false;              // anything else, or news that may have been missed
};

// The canonical copies of the sessions that change while the watcher runs. A session's copy is
// made whole once; after that, a change converts again only the messages it touched and those
// at the copy's end whose lines could still move (the tail), and replaces the copy from there
// on, as long as everything before sorts before them; anything else makes the copy whole again.
// Either way the copy is the one a whole conversion gives. Owned by the watch thread.
class OpenCodeLiveCopies {
public:
    explicit OpenCodeLiveCopies(std::filesystem::path storage);

    std::expected<OpenCodeSessionCopy, OpenCodeSessionCopyError> update(const std::string& session_id,
                                                                        const OpenCodeSessionChanges& changes);

    // The next update of the session (of every session) makes its copy whole.
    void forget(const std::string& session_id) { live_.erase(session_id); }
    void forget_all() { live_.clear(); }
    // Lets go of the copies (and their spares) not updated since `since`.
    void forget_unused_since(std::chrono::steady_clock::time_point since);

private:
    struct MessageMark {
        std::string role;
        std::optional<std::int64_t> millis;
        bool operator==(const MessageMark&) const = default;
    };

    // A copy with what its update needs: the messages before the tail (settled), their lines'
    // length and latest instant, the uuids given to them, and the tail's messages.
    struct Live {
        GrowingCopy copy;
        std::string project_id;
        std::string worktree;
        OpenCodeCanonicalEntries uuids;  // checkpointed after the settled lines
        std::unordered_map<std::string, MessageMark> settled;
        std::int64_t settled_last_key = 0;
        std::optional<platform::UtcTime> settled_latest;
        std::uint64_t settled_bytes = 0;
        bool settled_lines = false;
        std::vector<std::string> tail;
        std::chrono::steady_clock::time_point used;
    };

    std::expected<OpenCodeSessionCopy, OpenCodeSessionCopyError> make_whole(const std::string& session_id);
    std::optional<OpenCodeSessionCopy> grow(const std::string& session_id, Live& live,
                                            const OpenCodeSessionChanges& changes);
    bool settled_unchanged(const std::string& session_id, const Live& live, const OpenCodeSessionChanges& changes);
    std::optional<std::vector<OpenCodeMessage>> tail_messages(const std::string& session_id, const Live& live,
                                                              const OpenCodeSessionChanges& changes);

    std::filesystem::path storage_;
    OpenCodeCopyBuffers buffers_;
    std::unordered_map<std::string, Live> live_;
};

}  // namespace sessalink::providers::opencode
