/*
 * Turns Cursor chat stores into canonical copies, for two callers that may run at once: the
 * historical scan, which returns session infos, and the import, which publishes events. Both
 * discover the chats, then ask the shared chat copies for each store and get a claim to convert
 * it, the facts of a copy already made, or word that the other side is busy with it. A conversion
 * streams records through ChatCopy into a staged file. The claim is settled after that file is
 * committed, and busy chats are taken up once the caller's own claims are released.
 */
#include "providers/cursor/scanner.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/every_core.h"
#include "base/provider_ids.h"
#include "canonical/canonical_writer.h"
#include "logs/app_log.h"
#include "logs/held_app_log.h"
#include "logs/logging.h"
#include "platform/atomic_file.h"
#include "platform/time_format.h"
#include "platform/utf8_text.h"
#include "providers/common/cache_path.h"
#include "providers/common/copy_writer.h"
#include "providers/common/parallel_scan.h"
#include "providers/common/tracked_files.h"
#include "providers/cursor/chat_copies.h"
#include "providers/cursor/converter.h"
#include "providers/cursor/db.h"

namespace sessalink::providers::cursor {
namespace fs = std::filesystem;
namespace {


const Logger scanner_log{"sessalink_desktop::providers::cursor::scanner"};

constexpr std::size_t kChatsPerBatch = 64;

// The callers differ in the prefix alone, "Error: " for the scan and "Original error: " for the
// import; the error text follows it directly, so the prefix brings its own space.
std::string discovery_failure(const fs::path& home, std::string_view prefix, const std::string& error) {
    return fmt::format("Cursor is not installed or the chats directory was not found at '{}'. Please check your "
                       "Cursor installation or update the home directory in settings. {}{}",
                       (home / "chats").string(), prefix, error);
}

// An unreadable timestamp gives nothing instead of an error, so the session is still reported,
// without that time and without a duration.
std::optional<SessionInfo::Instant> instant_of(const std::string& timestamp) {
    auto parsed = platform::parse_rfc3339(timestamp);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// Replaces just the reported name when it is empty or not UTF-8; session_of still hands on the
// real path beside it.
std::string file_name_of(const fs::path& path) {
    std::string name = path.filename().native();
    if (name.empty() || !platform::is_valid_utf8(name)) return "unknown.jsonl";
    return name;
}

// Message timestamps ascend with the message index unless the creation time is so near the end of
// representable time that later ones are clamped (a store holds far fewer than 2^31 messages);
// only such a chat's lines wait to be sorted, the others go to the copy as they are converted.
bool lines_need_sorting(std::int64_t created_at_ms) {
    const auto base = platform::from_epoch_millis(created_at_ms);
    // 2147483647 seconds, about 68 years. It is subtracted from the maximum because adding it to a
    // late creation time could overflow. A creation time that cannot be converted gives false, so
    // that chat's lines are written at once.
    constexpr auto kMessagesBound = std::chrono::seconds(std::numeric_limits<std::int32_t>::max());
    return base && *base > platform::UtcTime::max() - kMessagesBound;
}

// A chat's lines written into its copy in timestamp order as they are converted; a line that
// cannot be written is left out, and a failed write is kept for the moment the copy is staged.
class ChatCopy {
public:
    // The buffer is borrowed and must outlive this object. A failed open is kept like a failed
    // write, so the conversion still runs and its statistics and failures can be logged before
    // stage() returns the error.
    ChatCopy(std::string& buffer, bool sort) : copy_(buffer), sort_(sort) {
        if (auto opened = copy_.open(provider_id::cursor); !opened) write_error_ = std::move(opened.error());
    }

    // Counted on arrival, before the line may be moved into the held ones.
    void add(CanonicalEntry line, bool from_json) {
        stats_.count(line, from_json);
        if (sort_) held_.push_back(std::move(line));
        else write(line);
    }
    void failed(std::string error) { failures_.push_back(std::move(error)); }

    // Writes the lines held for sorting.
    void finish() {
        if (!sort_) return;
        // Timestamps are compared as text, which follows time as long as they share one
        // fixed-width form. The sort is stable so that lines clamped to the same time keep their
        // conversion order: times 5, 9, 9 leave the two nines as they came.
        std::stable_sort(held_.begin(), held_.end(),
                         [](const CanonicalEntry& a, const CanonicalEntry& b) { return a.timestamp < b.timestamp; });
        for (const CanonicalEntry& line : held_) write(line);
        held_.clear();
    }

    bool empty() const { return lines_ == 0; }
    std::size_t lines() const { return lines_; }
    const ConversionStats& stats() const { return stats_; }
    const std::vector<std::string>& failures() const { return failures_; }
    const std::optional<std::string>& cwd() const { return cwd_; }

    // What the copy staged at `path` tells of the chat.
    ChatCopyFacts facts(fs::path path) const {
        // Copies the members instead of moving them, since convert_for_import still reads lines()
        // after taking the facts.
        return {.lines = lines_,
                .stats = stats_,
                .failures = failures_,
                .cwd = cwd_,
                .first_timestamp = first_timestamp_,
                .last_timestamp = last_timestamp_,
                .path = std::move(path),
                .size = copy_.size()};
    }

    // Call after finish(), or held lines would be absent from the file. The error returned is the
    // first one met while opening or flushing.
    Result<platform::StagedFile> stage(const fs::path& target) {
        if (write_error_) return std::unexpected(*write_error_);
        return copy_.stage(target);
    }

private:
    // The cwd and both time bounds follow the order of writing, so for a chat that needs sorting
    // they are taken after the sort, not in the order the converter gave the lines.
    void write(const CanonicalEntry& line) {
        if (lines_++ == 0) {
            cwd_ = line.cwd;
            first_timestamp_ = line.timestamp;
        }
        last_timestamp_ = line.timestamp;
        // After an error nothing more is added, and so the first error is the one kept; the count
        // and the time bounds go on regardless.
        if (write_error_ || !copy_.add(line)) return;
        if (auto flushed = copy_.flush_when_full(); !flushed) write_error_ = std::move(flushed.error());
    }

    CopyWriter copy_;
    bool sort_;
    std::optional<std::string> write_error_;
    // Filled only when sort_ is set, and held in memory until finish() writes them.
    std::vector<CanonicalEntry> held_;
    ConversionStats stats_;
    std::vector<std::string> failures_;
    std::size_t lines_ = 0;
    std::optional<std::string> cwd_;
    std::string first_timestamp_;
    std::string last_timestamp_;
};

// Streams the chat's store through the converter into its copy; the number of records read.
Result<std::size_t> convert_chat_store(const CursorSession& chat, ChatCopy& copy) {
    auto store = open_cursor_store(chat.store_path);
    if (!store) return std::unexpected(std::move(store.error()));
    // Doubles as the index of the next record. A record that fails to convert still uses up its
    // index, so the later ones keep their positions: if record 1 of three fails, the third is
    // still converted with index 2.
    std::size_t records = 0;
    auto read = for_each_cursor_blob(*store, [&](const CursorBlobView& blob) {
        convert_next_record(
            chat, blob.message, blob.data, records++,
            [&](CanonicalEntry line, bool from_json) { copy.add(std::move(line), from_json); },
            [&](std::string error) { copy.failed(std::move(error)); });
    });
    // A store that cannot be read to its end fails the whole chat. The lines converted so far are
    // never staged, so no partial copy is put in place.
    if (!read) return std::unexpected(std::move(read.error()));
    copy.finish();
    return records;
}

// No selection accepts every project, while an empty list accepts none.
bool is_selected(const std::optional<std::vector<std::string>>& selected_projects, const std::string& project_name) {
    return !selected_projects ||
           std::find(selected_projects->begin(), selected_projects->end(), project_name) != selected_projects->end();
}

// Works from the copy's facts alone besides the chat itself, so a chat converted here and one
// taken from the import are described in the same way.
SessionInfo session_of(const CursorSession& chat, std::string project_name, const ChatCopyFacts& copy) {
    SessionInfo info;
    info.provider = std::string(provider_id::cursor);
    info.project_name = std::move(project_name);
    info.session_id = chat.session_id;
    info.file_name = file_name_of(copy.path);
    info.file_path = copy.path;
    info.session_start_time = instant_of(copy.first_timestamp);
    info.session_end_time = instant_of(copy.last_timestamp);
    // The duration needs both ends. A chat from 10:00:00.000 to 10:01:30.500 gets 90500 ms.
    if (info.session_start_time && info.session_end_time) {
        info.duration_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(*info.session_end_time - *info.session_start_time).count();
    }
    info.file_size = copy.size;
    info.cwd = copy.cwd;
    return info;
}

// One chat of the historical scan converted under `claim`; nothing when it is not selected.
Result<std::optional<SessionInfo>> convert_for_scan(const CursorSession& chat,
                                                    const std::optional<std::vector<std::string>>& selected_projects,
                                                    std::string& buffer, ScannedFile& out, ChatCopyClaim claim) {
    ChatCopy copy(buffer, lines_need_sorting(chat.metadata.createdAt));
    auto records = convert_chat_store(chat, copy);
    // Returning before the commit callback is registered drops the claim unsettled, as do the
    // other early returns below, so no facts are shared for a copy that was not placed.
    if (!records) return std::unexpected(std::move(records.error()));
    if (*records == 0) return fail("Empty session (no messages)");
    if (copy.empty()) return fail("No valid messages after conversion");

    // The project name can depend on the cwd found in the converted lines, so the selection is
    // checked only after the conversion. A chat that is not selected is left before anything is
    // staged.
    std::string project_name = cursor_project_name(copy.cwd(), chat.metadata);
    if (!is_selected(selected_projects, project_name)) return std::nullopt;
    auto path = canonical_cache_path(provider_id::cursor, copy.cwd(), chat.session_id);
    if (!path) return fail(fmt::format("Failed to get canonical path: {}", path.error()));
    auto staged = copy.stage(*path);
    if (!staged) return fail(fmt::format("Failed to write canonical file: {}", staged.error()));

    ChatCopyFacts facts = copy.facts(std::move(*path));
    SessionInfo info = session_of(chat, std::move(project_name), facts);
    out.keep_copy(std::move(*staged),
                  [](std::string_view error) { return fmt::format("Failed to write canonical file: {}", error); });
    // The claim lives on in the callback because the file is only staged at this point. It is
    // settled with the facts once the copy is placed; if placing fails, it goes away with the
    // callback and the facts are not shared.
    out.after_commit([claim = std::make_shared<ChatCopyClaim>(std::move(claim)), facts = std::move(facts)](bool placed) {
        if (placed) claim->settle(facts);
    });
    return info;
}

// One chat of the historical scan, from the copy another conversion put in place or converted.
Result<std::optional<SessionInfo>> scan_chat(const CursorSession& chat,
                                             const std::optional<std::vector<std::string>>& selected_projects,
                                             std::string& buffer, ScannedFile& out, ChatCopyLookup lookup) {
    // A claim means this scan has to convert the chat. Otherwise the lookup holds the facts of a
    // finished copy, and nothing is read, staged or committed for it.
    auto* claim = std::get_if<ChatCopyClaim>(&lookup);
    if (claim) return convert_for_scan(chat, selected_projects, buffer, out, std::move(*claim));
    const ChatCopyFacts& copy = std::get<ChatCopyFacts>(lookup);
    std::string project_name = cursor_project_name(copy.cwd, chat.metadata);
    // The selection applies here too, since the import converts chats without regard to it.
    if (!is_selected(selected_projects, project_name)) return std::nullopt;
    return session_of(chat, std::move(project_name), copy);
}

// Chats the import is converting are left for a second pass, which takes its copies once they
// are in place. The scan waits only after its own copies are in place (and their claims released):
// a claim held while waiting could be what the other side waits for.
std::vector<SessionInfo> scan_chats(const std::vector<CursorSession>& chats, const ScanListing& listing,
                                    const ScanFailureTexts& texts,
                                    const std::optional<std::vector<std::string>>& selected_projects) {
    ParallelScan scan(listing, texts);
    SharedChatCopies& copies = shared_chat_copies();
    const auto scan_one = [&](std::size_t index, std::string& buffer, ChatCopyLookup lookup) {
        // The worker refers to the caller's buffer and lookup and moves the lookup out, so
        // scan.scan() must run it before returning and no more than once.
        auto worker = [&](std::size_t, ScannedFile& out) {
            auto scanned = scan_chat(chats[index], selected_projects, buffer, out, std::move(lookup));
            if (!scanned) out.failed(std::move(scanned.error()));
            else if (*scanned) out.found(std::move(**scanned));
        };
        scan.scan(index, worker);
    };
    // Starting with the large stores keeps a long conversion from being left to the end while
    // other cores idle. Sizes 10, 500 and 40 give the order 1, 2, 0. The entries are chat indexes,
    // so what follows goes through order[n].
    const std::vector<std::size_t> order = largest_first(listing.sizes());
    std::mutex busy_mutex;
    std::vector<std::size_t> busy;
    for_each_index_on_every_core(order.size(), [&] {
        // The outer function makes one state per worker, so a buffer is reused from chat to chat
        // without being shared between threads.
        return [&, turn = ConversionTurn(), buffer = std::string()](std::size_t n) mutable {
            auto lookup = copies.try_take(chats[order[n]].store_path);
            if (lookup) {
                scan_one(order[n], buffer, std::move(*lookup));
                return;
            }
            // Workers arrive here in no fixed order. What is stored is the chat's own index, not
            // its place in `order`, so the second pass can use it directly.
            const std::lock_guard lock(busy_mutex);
            busy.push_back(order[n]);
        };
    });
    scan.commit_kept();
    std::string buffer;
    for (const std::size_t index : busy) {
        // A stop leaves out the busy chats not yet taken; what was scanned before is still
        // returned.
        if (application_stop_token().stop_requested()) break;
        scan_one(index, buffer, copies.take(chats[index].store_path));
        // Committing after each chat releases its claim before the next take() may wait on the
        // import.
        scan.commit_kept();
    }
    return scan.finish();
}

// One chat of the import, converted and staged on a worker; reported in its turn.
struct ImportedChat {
    // Stays false for a chat a stop kept from being started; such a chat is neither logged nor
    // counted.
    bool begun = false;
    bool busy = false;              // the scan was converting it: taken once the batch is in place
    HeldAppLogRecords records;      // written before the chat is reported
    // Zero without an error stands for a chat with nothing to publish, which still counts as
    // processed.
    Result<std::size_t> lines = 0;  // published lines, or the error
    std::optional<platform::StagedFile> copy;
    ChatCopyClaim claim;  // settled once the copy is in place
    // Meaningful only while `lines` holds a count above zero; the path and size in the published
    // event come from here.
    ChatCopyFacts facts;
};

// Used for chats converted here and for those taken from the scan, so both leave the same log.
// Three JSON and two protobuf user lines print as "5 user [3 JSON + 2 protobuf]".
void log_conversion(const CursorSession& chat, const std::vector<std::string>& failures, const ConversionStats& stats,
                    std::size_t lines) {
    for (const std::string& failure : failures) {
        scanner_log.warn(fmt::format("Failed to convert blob in session {}: {}", chat.session_id, failure));
    }
    scanner_log.info(fmt::format(
        "Conversion stats for session {}: {} messages ({} user [{} JSON + {} protobuf], {} assistant [{} JSON + {} "
        "protobuf], {} system, {} tool_use, {} tool_result, {} skipped, {} failed)",
        chat.session_id, lines, stats.user_json + stats.user_protobuf, stats.user_json, stats.user_protobuf,
        stats.assistant_json + stats.assistant_protobuf, stats.assistant_json, stats.assistant_protobuf, stats.system,
        stats.tool_use, stats.tool_result, 0, failures.size()));
}

// Converts the chat under `claim` and stages its copy; the copy is put in place with its batch
// and published after.
void convert_for_import(const CursorSession& chat, std::string& buffer, ImportedChat& out, ChatCopyClaim claim) {
    ChatCopy copy(buffer, lines_need_sorting(chat.metadata.createdAt));
    auto records = convert_chat_store(chat, copy);
    if (!records) {
        out.lines = std::unexpected(std::move(records.error()));
        return;
    }
    // Leaves `lines` at zero, so an empty store is a processed chat here, while the scan reports
    // it as a failure.
    if (*records == 0) return;
    log_conversion(chat, copy.failures(), copy.stats(), copy.lines());
    if (copy.empty()) return;
    auto path = canonical_cache_path(provider_id::cursor, chat.project_path, chat.session_id);
    if (!path) {
        out.lines = std::unexpected(std::move(path.error()));
        return;
    }
    auto staged = copy.stage(*path);
    if (!staged) {
        out.lines = std::unexpected(std::move(staged.error()));
        return;
    }
    out.copy.emplace(std::move(*staged));
    // The claim is handed on only with a staged copy. On the earlier returns it ends with this
    // function, so the chat does not stay claimed while the rest of the batch is converted.
    out.claim = std::move(claim);
    out.facts = copy.facts(std::move(*path));
    out.lines = copy.lines();
}

// The chat from the copy another conversion put in place, or converted.
void import_chat(const CursorSession& chat, std::string& buffer, ImportedChat& out, ChatCopyLookup lookup) {
    // While `hold` lives, log records go into `out.records` instead of the log. Workers run side
    // by side, and this lets the import write them later in chat order.
    const HoldAppLogRecords hold(out.records);
    if (auto* claim = std::get_if<ChatCopyClaim>(&lookup)) {
        convert_for_import(chat, buffer, out, std::move(*claim));
        return;
    }
    // The copy is already in place, so `out.copy` stays empty and commit_copies passes this chat
    // over.
    out.facts = std::move(std::get<ChatCopyFacts>(lookup));
    log_conversion(chat, out.facts.failures, out.facts.stats, out.facts.lines);
    out.lines = out.facts.lines;
}

// Makes the batch's copies durable together; a copy that cannot be put in place fails its chat.
// Every claim is settled or released.
void commit_copies(std::span<ImportedChat> batch) {
    // The two lists run in parallel: copies[i] belongs to owners[i], and results[i] tells how it
    // went. If chats 0 and 2 of three have copies, results[1] decides chat 2.
    std::vector<platform::StagedFile> copies;
    std::vector<ImportedChat*> owners;
    for (ImportedChat& chat : batch) {
        if (!chat.copy) continue;
        copies.push_back(std::move(*chat.copy));
        // Moving out of an optional leaves it engaged, so the reset is what marks this chat as
        // having nothing left to commit.
        chat.copy.reset();
        owners.push_back(&chat);
    }
    const std::vector<Status> results = platform::commit_staged_files(copies);
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i]) owners[i]->claim.settle(owners[i]->facts);
        else owners[i]->lines = std::unexpected(results[i].error());
        // Assigning an empty claim lets go now and not when the batch is destroyed. The import may
        // next wait in take(), which it must not do while holding claims.
        owners[i]->claim = ChatCopyClaim();
    }
}

Result<std::size_t> publish_imported(const CursorSession& chat, ImportedChat& imported, const events::EventBus& bus) {
    // Runs after commit_copies, so the event names a copy that is in place. An error or a count of
    // zero is passed back and nothing is published.
    if (!imported.lines || *imported.lines == 0) return std::move(imported.lines);
    auto published = bus.publish_event(provider_id::cursor,
                                       {chat.session_id, cursor_project_name(chat.project_path, chat.metadata),
                                        imported.facts.path, imported.facts.size});
    if (!published) return std::unexpected(std::move(published.error()));
    return imported.lines;
}

// A failed publication also counts the chat as failed, although its copy stays in place; its lines
// are then not added to the messages.
void report_imported(const CursorSession& chat, Result<std::size_t> imported, CursorImportCounts& counts) {
    const std::string project = cursor_project_name(chat.project_path, chat.metadata);
    if (imported) {
        ++counts.processed;
        counts.messages += *imported;
        scanner_log.debug(fmt::format("✅ Processed session {} ({}) - {} messages", chat.session_id, project, *imported));
    } else {
        ++counts.failed;
        scanner_log.warn(
            fmt::format("❌ Failed to process session {} ({}): {}", chat.session_id, project, imported.error()));
    }
}

}  // namespace

void convert_next_record(const CursorSession& chat, const DecodedCursorBlob& message, std::string_view bytes,
                         std::size_t index, const std::function<void(CanonicalEntry line, bool from_json)>& line,
                         const std::function<void(std::string error)>& failure) {
    // The conversion succeeds or fails as a whole: on an error no line of this record is handed
    // on, just the one failure.
    auto lines = convert_cursor_message(message, bytes, chat.metadata.createdAt, index);
    if (!lines) {
        failure(std::move(lines.error()));
        return;
    }
    const bool json = std::holds_alternative<JsonMessage>(message);
    for (CanonicalEntry& converted : *lines) {
        converted.session_id = chat.session_id;
        if (!converted.cwd && chat.project_path) converted.cwd = chat.project_path;
        line(std::move(converted), json);
    }
}

Result<std::vector<SessionInfo>> scan_cursor_sessions(const fs::path& home,
                                                      const std::optional<std::vector<std::string>>& selected_projects) {
    auto chats = discover_cursor_sessions(home);
    if (!chats) return fail(discovery_failure(home, "Error: ", chats.error()));
    write_provider_log_or_print(provider_id::cursor, "INFO",
                                fmt::format("📊 Found {} Cursor sessions to scan", chats->size()));
    ScanListing listing;
    for (const CursorSession& chat : *chats) {
        // The error_code overload does not throw. A store whose size cannot be read is listed with
        // size 0 instead of being skipped, because the listing and `chats` must share the same
        // indexes.
        std::error_code size_error;
        const auto size = fs::file_size(chat.store_path, size_error);
        listing.add_file(size_error ? 0 : size);
    }
    // The text function refers to `chats`, which must therefore stay alive and unmoved until the
    // scan has finished.
    const ScanFailureTexts texts{provider_id::cursor, [&](std::size_t index, std::string_view reason) {
                                     return fmt::format("Failed to scan Cursor session {}: {}",
                                                        (*chats)[index].session_id, reason);
                                 }};
    std::vector<SessionInfo> sessions = scan_chats(*chats, listing, texts, selected_projects);
    write_provider_log_or_print(provider_id::cursor, "INFO",
                                fmt::format("✅ Scanned {} Cursor sessions", sessions.size()));
    return sessions;
}

Result<CursorImportCounts> import_cursor_sessions(const fs::path& home, const events::EventBus& bus,
                                                  const std::stop_token& stop) {
    scanner_log.info("🔍 Starting Cursor session scan");
    auto chats = discover_cursor_sessions(home);
    if (!chats) return fail(discovery_failure(home, "Original error: ", chats.error()));
    scanner_log.info(fmt::format("📊 Found {} Cursor sessions to scan", chats->size()));
    CursorImportCounts counts;
    SharedChatCopies& copies = shared_chat_copies();
    // Chats go in batches: converted on every core, made durable with one sync, then reported in
    // order. Those the scan was converting are taken from it once the batch's own claims are
    // released, so that neither side waits while holding what the other waits for. A stop leaves
    // the chats not begun.
    for (std::size_t first = 0; first < chats->size() && !stop.stop_requested(); first += kChatsPerBatch) {
        // The last batch may be shorter: of 150 chats, the third batch starts at 128 and has 22.
        const std::size_t count = std::min(kChatsPerBatch, chats->size() - first);
        std::vector<ImportedChat> batch(count);
        for_each_index_on_every_core(
            count,
            [&] {
                return [&, turn = ConversionTurn(), buffer = std::string()](std::size_t i) mutable {
                    // Each index has its own element in a vector that is not resized, so workers
                    // write without a lock. Indexes not handed out after a stop keep the false
                    // that the reporting loop looks for.
                    batch[i].begun = true;
                    auto lookup = copies.try_take((*chats)[first + i].store_path);
                    if (lookup) import_chat((*chats)[first + i], buffer, batch[i], std::move(*lookup));
                    else batch[i].busy = true;
                };
            },
            stop);
        commit_copies(batch);
        std::string buffer;
        for (std::size_t i = 0; i < count; ++i) {
            if (!batch[i].busy) continue;
            if (stop.stop_requested()) {
                // Its turn had come, but it was found busy and nothing was converted, so it is
                // left out of the report like a chat never started.
                batch[i].begun = false;
                continue;
            }
            import_chat((*chats)[first + i], buffer, batch[i], copies.take((*chats)[first + i].store_path));
            // A batch of one: the claim must be released before the next take(), which may wait
            // for the scan.
            commit_copies(std::span(&batch[i], 1));
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!batch[i].begun) continue;
            const CursorSession& chat = (*chats)[first + i];
            // Held records come first, so a chat's conversion messages stand before its own
            // processed or failed line.
            batch[i].records.write();
            report_imported(chat, publish_imported(chat, batch[i], bus), counts);
        }
    }
    scanner_log.info(fmt::format("✨ Cursor scan complete: {} processed, {} failed, {} messages", counts.processed,
                                 counts.failed, counts.messages));
    return counts;
}

}  // namespace sessalink::providers::cursor
