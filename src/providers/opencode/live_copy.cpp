/*
 * Keeps each session's canonical copy up to date, rewriting only its end where it can. An update
 * first tries to grow the remembered copy. If any check fails on the way, that copy is dropped and
 * the session is converted whole. Both routes split the entries into a settled front and a tail
 * that may still move, and remember the byte length, uuids, keys and latest instant at the split.
 * The next growth rewinds to exactly that point, so these values have to be taken together.
 */
#include "providers/opencode/live_copy.h"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/provider_ids.h"
#include "platform/utf8_text.h"
#include "providers/common/appended_lines.h"
#include "providers/common/cache_path.h"
#include "providers/common/copy_writer.h"
#include "providers/opencode/aggregation.h"
#include "providers/opencode/storage.h"

namespace sessalink::providers::opencode {
namespace fs = std::filesystem;

namespace {

// Where the tail begins: its first message and its first entry. The latest place where every
// entry before comes from an earlier message than every entry after, and the messages on either
// side sort apart; the tail holds at least the last entry's message (all of them without one).
struct Split {
    // Both are indexes into the vectors given to tail_split. In a growth those hold just the
    // reread messages, so the indexes do not count from the start of the copy.
    std::size_t message = 0;
    std::size_t entry = 0;
};

// Walks back from the last entry and takes the first clean cut. With three messages and entries
// from messages 0, 1, 0, 2, latest_before is 0, 1, 2, 2, 3. At p = 3 both sides meet at message 2,
// so the split is {2, 3} if message 1 has a smaller key than message 2. If their keys are equal, p
// = 2 and p = 1 fail because message 0 still has an entry later on, and the split ends at {0, 0}.
Split tail_split(const std::vector<OpenCodeMessage>& messages, const std::vector<OpenCodeEntryOrigin>& origins) {
    // latest_before[p]: one more than the latest message of the entries before p.
    std::vector<std::size_t> latest_before(origins.size() + 1, 0);
    for (std::size_t p = 0; p < origins.size(); ++p)
        latest_before[p + 1] = std::max(latest_before[p], origins[p].message + 1);
    std::size_t earliest_after = messages.size();
    for (std::size_t p = origins.size(); p-- > 0;) {
        earliest_after = std::min(earliest_after, origins[p].message);
        const std::size_t first = latest_before[p];
        if (first > earliest_after) continue;
        // Messages with equal keys may not be parted, since their order rests on the folder
        // listing and a later one could come between them. The index is in range because first is
        // at most the message of entry p.
        if (first > 0 && opencode_message_sort_key(messages[first - 1]) >= opencode_message_sort_key(messages[first]))
            continue;
        return {first, p};
    }
    // Reached only without entries, because p = 0 always gives a valid split; every message then
    // belongs to the tail.
    return {};
}

// The lines of `entries` [from, to), each after a line feed unless it is the copy's first.
bool add_lines(const std::vector<OpenCodeJsonLEntry>& entries, std::size_t from, std::size_t to,
               OpenCodeCanonicalEntries& uuids, AppendedLines& lines) {
    for (std::size_t i = from; i < to; ++i) {
        // A failure leaves earlier lines in the buffer and their uuids taken, so the caller has to
        // give up the whole growth.
        if (!fits_transcript_lines(entries[i]) || !lines.add(uuids.next(entries[i]))) return false;
    }
    return true;
}

// The places of `names` in the folder's listing, read only as far as the last of them; none
// when one is missing.
std::optional<std::unordered_map<std::string, std::size_t>> listing_places(const fs::path& folder,
                                                                           const std::vector<std::string>& names) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) return std::nullopt;
    std::unordered_map<std::string, std::size_t> places;
    // Places count everything in the folder, so they mean something only when compared with each
    // other. The names have to be distinct, or the count would never be reached and the listing
    // would run to its end.
    for (std::size_t place = 0; places.size() < names.size(); ++place) {
        const dirent* entry = ::readdir(listing.get());
        // The end of the folder and a read error both arrive here as null, and both mean that the
        // order cannot be known.
        if (!entry) return std::nullopt;
        const std::string_view name = entry->d_name;
        if (std::find(names.begin(), names.end(), name) != names.end()) places.emplace(name, place);
    }
    return places;
}

// A file that is missing, unreadable or not a valid message gives the same empty result; callers
// answer it by having the copy made whole.
std::optional<OpenCodeMessage> read_message(const fs::path& file) {
    auto text = platform::read_utf8_file(file);
    if (!text) return std::nullopt;
    auto message = parse_opencode_message_json(*text);
    if (!message) return std::nullopt;
    return std::move(*message);
}

}  // namespace

OpenCodeLiveCopies::OpenCodeLiveCopies(fs::path storage) : storage_(std::move(storage)) {}

std::expected<OpenCodeSessionCopy, OpenCodeSessionCopyError> OpenCodeLiveCopies::update(
    const std::string& session_id, const OpenCodeSessionChanges& changes) {
    if (auto live = live_.find(session_id); live != live_.end() && !changes.whole) {
        // Stamped before the attempt, so a copy in use is not let go by forget_unused_since.
        live->second.used = std::chrono::steady_clock::now();
        if (auto grown = grow(session_id, live->second, changes)) return std::move(*grown);
    }
    // A failed growth may have rewound the uuids already, so its state cannot be used again. It
    // also has to go first because make_whole can return without storing a new one, which would
    // leave the old one in place.
    live_.erase(session_id);
    return make_whole(session_id);
}

// Converts the whole session and remembers what a later growth needs. Each fallback to the usual
// writer returns its result without remembering anything, so the next update comes here again.
std::expected<OpenCodeSessionCopy, OpenCodeSessionCopyError> OpenCodeLiveCopies::make_whole(const std::string& session_id) {
    auto whole_the_usual_way = [&] { return write_opencode_session_copy(storage_, session_id); };
    auto session = load_opencode_session(storage_, session_id);
    auto built = read_opencode_session_entries(storage_, session_id, buffers_.reader);
    // The project id is needed to recognise a moved session later, and at least one entry is
    // needed for the cwd that chooses the copy's path.
    if (!session || !session->project_id || !built || built->entries.empty()) return whole_the_usual_way();

    const Split split = tail_split(built->messages, built->origins);
    CopyWriter writer(buffers_.lines, true);
    if (!writer.open(provider_id::opencode)) return whole_the_usual_way();
    OpenCodeCanonicalEntries uuids;
    std::uint64_t settled_bytes = 0;
    for (std::size_t i = 0; i < built->entries.size(); ++i) {
        // Taken before the split entry is given its uuid or written, so that both the length and
        // the checkpoint cover the settled lines alone. With at least one entry the split always
        // lies inside the loop, so the checkpoint is always made.
        if (i == split.entry) {
            settled_bytes = writer.position();
            uuids.checkpoint();
        }
        if (!fits_transcript_lines(built->entries[i]) || !writer.append(uuids.next(built->entries[i])))
            return whole_the_usual_way();
    }
    auto path = canonical_cache_path(provider_id::opencode, built->entries.front().cwd, session_id);
    if (!path || !writer.commit(*path)) return whole_the_usual_way();

    OpenCodeSessionCopy copy{std::move(built->session), *path, writer.size()};
    // The copy is already in place here; if it cannot be adopted it is still a good result, just
    // not one that can grow.
    auto adopted = GrowingCopy::adopt(*path, CopyFile{{}, writer.device(), writer.inode(), writer.size()},
                                      writer.take_twin());
    if (!adopted) return copy;
    Live live{.copy = std::move(*adopted),
              .project_id = *session->project_id,
              .worktree = copy.session.cwd,
              .uuids = std::move(uuids),
              .settled_bytes = settled_bytes,
              .settled_lines = split.entry > 0,
              .used = std::chrono::steady_clock::now()};
    for (std::size_t m = 0; m < built->messages.size(); ++m) {
        const OpenCodeMessage& message = built->messages[m];
        if (m >= split.message) {
            live.tail.push_back(message.id);
            continue;
        }
        // Role and time are what a rewritten message file is later compared with; a change in
        // either could alter lines that are no longer converted again.
        live.settled.insert_or_assign(message.id, MessageMark{message.role, opencode_message_millis(message.time)});
        live.settled_last_key = std::max(live.settled_last_key, opencode_message_sort_key(message));
    }
    // Without settled entries this stays empty, and a growth then has no instant to compare with.
    if (split.entry > 0) live.settled_latest = built->origins[split.entry - 1].instant;
    live_.insert_or_assign(session_id, std::move(live));
    return copy;
}

void OpenCodeLiveCopies::forget_unused_since(std::chrono::steady_clock::time_point since) {
    std::erase_if(live_, [&](const auto& item) { return item.second.used < since; });
}

// The session's project as the copy knows it, and the settled messages' files as they were:
// a settled message may only have been written again with the same role and time.
bool OpenCodeLiveCopies::settled_unchanged(const std::string& session_id, const Live& live,
                                           const OpenCodeSessionChanges& changes) {
    // Read again at every growth, because the session may have moved to another project or the
    // project to another worktree, and either would affect the settled lines too.
    auto session = load_opencode_session(storage_, session_id);
    if (!session || session->project_id != live.project_id) return false;
    auto project = load_opencode_project(storage_ / "project" / (live.project_id + ".json"));
    if (!project || project->worktree != live.worktree) return false;
    for (const std::string& id : changes.parts) {
        // Parts supply the content of lines already settled, so one changed part there is enough
        // to need a whole conversion.
        if (live.settled.contains(id)) return false;
    }
    for (const std::string& id : changes.messages) {
        const auto settled = live.settled.find(id);
        // New messages and those of the tail are left to tail_messages, which reads them anyway.
        if (settled == live.settled.end()) continue;
        auto message = read_message(storage_ / "message" / session_id / (id + ".json"));
        if (!message || message->id != id ||
            MessageMark{message->role, opencode_message_millis(message->time)} != settled->second)
            return false;
    }
    return true;
}

// The tail's messages and the new ones, in the order a whole conversion puts them; none when
// they would not all sort after the settled ones.
std::optional<std::vector<OpenCodeMessage>> OpenCodeLiveCopies::tail_messages(const std::string& session_id,
                                                                              const Live& live,
                                                                              const OpenCodeSessionChanges& changes) {
    // The whole tail is read again even if one message changed, as its lines are all replaced. The
    // set joins the sources without repeats: a tail of m3 with changes to m3 and m4 gives m3 and
    // m4, each read once.
    std::set<std::string> ids(live.tail.begin(), live.tail.end());
    for (const auto* changed : {&changes.messages, &changes.parts}) {
        for (const std::string& id : *changed) {
            if (!live.settled.contains(id)) ids.insert(id);
        }
    }
    std::vector<OpenCodeMessage> messages;
    for (const std::string& id : ids) {
        const fs::path file = storage_ / "message" / session_id / (id + ".json");
        if (!path_exists(file)) {
            // A tail message that has vanished has lines in the copy, so it cannot simply be
            // passed over as a new one can.
            if (std::find(live.tail.begin(), live.tail.end(), id) != live.tail.end()) return std::nullopt;
            continue;  // parts of a message not written yet
        }
        auto message = read_message(file);
        if (!message || message->id != id || live.settled.contains(message->id)) return std::nullopt;
        if (!opencode_message_millis(message->time)) return std::nullopt;  // placed at the time of reading
        // An equal key is refused as well, since its place beside the settled message would depend
        // on the folder listing. The key is compared only when something is settled; before that
        // it is just its initial zero.
        if (!live.settled.empty() && opencode_message_sort_key(*message) <= live.settled_last_key) return std::nullopt;
        messages.push_back(std::move(*message));
    }
    std::sort(messages.begin(), messages.end(), [](const OpenCodeMessage& a, const OpenCodeMessage& b) {
        return opencode_message_sort_key(a) < opencode_message_sort_key(b);
    });
    auto same_key = [](const OpenCodeMessage& a, const OpenCodeMessage& b) {
        return opencode_message_sort_key(a) == opencode_message_sort_key(b);
    };
    // With distinct keys the order is complete and the folder need not be listed; an empty result
    // also leaves here.
    if (std::adjacent_find(messages.begin(), messages.end(), same_key) == messages.end()) return messages;
    // Messages of one time keep the order of the folder's listing, as in a whole conversion.
    std::vector<std::string> names;
    for (const OpenCodeMessage& message : messages) names.push_back(message.id + ".json");
    auto listed = listing_places(storage_ / "message" / session_id, names);
    if (!listed) return std::nullopt;
    std::sort(messages.begin(), messages.end(), [&](const OpenCodeMessage& a, const OpenCodeMessage& b) {
        const auto key_a = opencode_message_sort_key(a), key_b = opencode_message_sort_key(b);
        // With keys 5, 5, 7 at places 9, 4, 1 the order becomes second, first, third: the place
        // decides only between equal keys. The lookups cannot fail, as listing_places gives a
        // place for every name or nothing at all.
        return key_a != key_b ? key_a < key_b : listed->at(a.id + ".json") < listed->at(b.id + ".json");
    });
    return messages;
}

// Converts the tail again and replaces the copy from the end of the settled lines. An empty result
// may leave the state half changed, which is why update then erases it.
std::optional<OpenCodeSessionCopy> OpenCodeLiveCopies::grow(const std::string& session_id, Live& live,
                                                            const OpenCodeSessionChanges& changes) {
    if (!settled_unchanged(session_id, live, changes)) return std::nullopt;
    auto messages = tail_messages(session_id, live, changes);
    if (!messages) return std::nullopt;
    auto built = read_opencode_message_entries(storage_, session_id, live.worktree, std::move(*messages),
                                               buffers_.reader);
    if (!built) return std::nullopt;
    // An entry earlier than the last settled one would belong among the settled lines, which this
    // path does not touch; an equal instant may follow them.
    if (live.settled_latest && !built->origins.empty() && built->origins.front().instant < *live.settled_latest)
        return std::nullopt;

    const Split split = tail_split(built->messages, built->origins);
    // Without this the uuids given to the old tail would still count as used, and the same entries
    // would come out with "-2" added.
    live.uuids.rewind();
    AppendedLines lines(buffers_.lines, !live.settled_lines);
    if (!add_lines(built->entries, 0, split.entry, live.uuids, lines)) return std::nullopt;
    // Measured between the two calls, so it is the length of the lines that settle now. With 1000
    // bytes settled, 300 settling and 200 in the new tail, 500 bytes replace everything after
    // 1000, and the next growth starts at 1300.
    const std::size_t settled_now = lines.text().size();
    live.uuids.checkpoint();
    if (!add_lines(built->entries, split.entry, built->entries.size(), live.uuids, lines)) return std::nullopt;
    // Needs the old settled length, so the fields below are moved forward only once the
    // replacement has succeeded.
    if (!live.copy.replace_after(live.settled_bytes, lines.text())) return std::nullopt;

    live.settled_bytes += settled_now;
    live.settled_lines = live.settled_lines || split.entry > 0;
    for (std::size_t m = 0; m < split.message; ++m) {
        const OpenCodeMessage& message = built->messages[m];
        live.settled.insert_or_assign(message.id, MessageMark{message.role, opencode_message_millis(message.time)});
        live.settled_last_key = std::max(live.settled_last_key, opencode_message_sort_key(message));
    }
    // When nothing new settles, the earlier instant still holds and is kept.
    if (split.entry > 0) live.settled_latest = built->origins[split.entry - 1].instant;
    live.tail.clear();
    for (std::size_t m = split.message; m < built->messages.size(); ++m) live.tail.push_back(built->messages[m].id);
    return OpenCodeSessionCopy{std::move(built->session), live.copy.target(), live.copy.size()};
}

}  // namespace sessalink::providers::opencode
