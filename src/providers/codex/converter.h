#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "canonical/canonical_entry.h"
#include "platform/json_fast.h"
#include "platform/result.h"
#include "providers/codex/line.h"

namespace sessalink::providers::codex {

// The identifiers given so far in one file. A line's identifier is a hash of its timestamp and
// session-id text, which Codex repeats within a file; the k-th repeat hashes the same input with
// the decimal k appended, so every line of a file keeps an identifier of its own, the same on
// every conversion.
class LineIdentifiers {
public:
    // How many entries took this hash input before.
    std::uint32_t repeats(std::uint64_t input_hash) const;
    void record(std::uint64_t input_hash) { ++taken_[input_hash]; }

private:
    std::unordered_map<std::uint64_t, std::uint32_t> taken_;
};

// What the conversion of one file carries from line to line.
struct RolloutContext {
    LineIdentifiers identifiers;
    // The running total of the last token count, as written: Codex repeats a token count with an
    // unchanged total after a tool call, and only a changed total adds usage.
    std::string last_total;
};

// The identifier of an entry: five groups of lower-case hex digits made from the SipHash-1-3 of
// the timestamp, 0xFF, the session-id text, 0xFF (and the decimal `repeat` when it is not 0).
std::string codex_entry_uuid(std::string_view timestamp, std::string_view session_id, std::uint32_t repeat = 0);

// Converts parsed rollout lines into canonical lines. A line's `sessionId` is the session's id
// only on its session-meta entry ("unknown" elsewhere); callers that know the id set it. The
// result borrows free-form values (tool inputs) from the line's parser and from this converter:
// write it before either is used again. One converter per thread.
class CodexEntryConverter {
public:
    // An entry, nothing for the kinds the transcript does not carry, or the reason the line is
    // left out.
    Result<std::optional<CanonicalEntry>> convert_codex_entry(const CodexLine& line, RolloutContext& context);

    // Gives back what a huge tool input made the converter take; entries converted before may
    // no longer borrow from it.
    void shrink() { arguments_.shrink(); }
    bool holds_long_document() const { return arguments_.holds_long_document(); }

private:
    Result<std::optional<CanonicalEntry>> convert_codex_response_item(const ResponseItemPayload& item,
                                                                      CanonicalEntry entry);

    platform::json::FastParser arguments_;
    std::string hash_input_;
};

}  // namespace sessalink::providers::codex
