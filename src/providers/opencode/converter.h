#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "canonical/canonical_entry.h"
#include "providers/opencode/transcript.h"

namespace sessalink::providers::opencode {

struct OpenCodeConversionError {
    std::string message;  // "Failed to parse OpenCode JSONL line {index}", …
    std::string cause;    // the reader's or writer's error

    bool operator==(const OpenCodeConversionError&) const = default;
};

// The canonical transcript of an intermediate transcript, one line per entry, or the first
// failing line's error (lines counted from 0, blank ones included). Every uuid in the result is
// distinct: entries that would share one get "-2", "-3", … in output order. Times are written in
// the canonical form; a timestamp that names no time is kept as it stands.
std::expected<std::string, OpenCodeConversionError> convert_opencode_entries(std::string_view text);

// The canonical entries of intermediate entries taken in output order, as
// `convert_opencode_entries` makes them from the entries' lines (one instance per transcript).
class OpenCodeCanonicalEntries {
public:
    CanonicalEntry next(const OpenCodeJsonLEntry& entry);

    // The entries made from here on can be taken back by `rewind`, which leaves the uuids as they
    // were here, so that the entries after a point of a transcript can be made again.
    void checkpoint();
    void rewind();

private:
    // Entries of one session that share a time would share a uuid; later ones get a count.
    std::string unique_uuid(const std::string& uuid);

    struct Given {
        std::string asked;
        std::size_t taken_before;
        std::string uuid;
    };

    std::unordered_map<std::string, std::size_t> taken_;  // by the uuid asked for
    std::unordered_set<std::string> used_;
    std::optional<std::vector<Given>> given_since_checkpoint_;
};

// The items as content blocks, leaving out those that yield none.
std::vector<ContentBlock> convert_opencode_content(const std::vector<OpenCodeJsonLContent>& items);
std::optional<ContentBlock> convert_opencode_content_item(const OpenCodeJsonLContent& item);

}  // namespace sessalink::providers::opencode
