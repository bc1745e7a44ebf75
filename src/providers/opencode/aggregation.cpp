/*
 * Turns one session stored as separate JSON files into a single list of transcript entries in time
 * order, with totals for tokens, cost, tool calls and files. Loading goes from the session file to
 * its project, then to the messages, then to the parts of each message, and the first error ends
 * the run. A builder takes the messages one by one in time order, and finishing it sorts the
 * entries by instant and uses it up. The same pass can run for instants alone, so an end time is
 * found by the very code that dates the entries.
 */
#include "providers/opencode/aggregation.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/path_component.h"
#include "platform/utf8_text.h"
#include "providers/common/provider_lists.h"
#include "providers/opencode/transcript.h"

namespace sessalink::providers::opencode {
namespace fs = std::filesystem;
using platform::UtcTime;

std::optional<std::int64_t> opencode_message_millis(const OpenCodeTime& time) {
    if (time.created) return time.created;
    if (time.completed) return time.completed;
    if (time.initialized) return time.initialized;
    return time.updated;
}

// The 0 serves ordering only: a message without a time is placed before those with positive times,
// while `add_message` dates its entries with the current time.
std::int64_t opencode_message_sort_key(const OpenCodeMessage& message) {
    return opencode_message_millis(message.time).value_or(0);
}

namespace {

// Clamps at the limits, since signed overflow is undefined behaviour. Overflow needs two operands
// of the same sign, so the sign of `b` alone tells the direction: max + 1 stays max, min + -1
// stays min.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Totals over the session's step-finish parts; a count that a part leaves out adds 0.
struct StepSums {
    std::int64_t input = 0, output = 0, reasoning = 0, cache_write = 0, cache_read = 0;
    double cost = 0;

    void add(const OpenCodePart& part) {
        if (part.tokens) {
            const OpenCodeTokens& tokens = *part.tokens;
            input = saturating_add(input, tokens.input.value_or(0));
            output = saturating_add(output, tokens.output.value_or(0));
            reasoning = saturating_add(reasoning, tokens.reasoning.value_or(0));
            if (tokens.cache) {
                cache_write = saturating_add(cache_write, tokens.cache->write.value_or(0));
                cache_read = saturating_add(cache_read, tokens.cache->read.value_or(0));
            }
        }
        if (part.cost) cost += *part.cost;
    }

    // Without a positive input or output sum the whole set is dropped, even if other counts exist:
    // reasoning 50 alone gives none. Past that test input and output are kept as summed, while the
    // other counts stay empty unless positive: input 10, output 0 and cache read 5 give output 0,
    // no reasoning, and a cache holding only the read count.
    std::optional<OpenCodeTokens> tokens() const {
        if (input <= 0 && output <= 0) return std::nullopt;
        auto positive = [](std::int64_t sum) { return sum > 0 ? std::optional(sum) : std::nullopt; };
        OpenCodeTokens tokens{.input = input, .output = output, .reasoning = positive(reasoning)};
        if (cache_write > 0 || cache_read > 0)
            tokens.cache = OpenCodeTokenCache{positive(cache_write), positive(cache_read)};
        return tokens;
    }
};

// What a session's entries are built for: the whole transcript, or only the instants of its entries.
enum class Keep { entries, instants };

// Messages must be added in time order, since each is numbered as it arrives. `finish` moves the
// fields out, hence its call on an rvalue only. Under `Keep::instants` no entries are stored, and
// `end_time` is the result to ask for.
class SessionBuilder {
public:
    SessionBuilder(std::string session_id, std::string cwd, Keep keep)
        : session_id_(std::move(session_id)), cwd_(std::move(cwd)), keep_(keep) {}

    // The entries of one message: its tool entries at once, its own entry after all its parts.
    void add_message(const OpenCodeMessage& message, std::vector<OpenCodePartContent> parts) {
        // A missing time and one that `from_epoch_millis` cannot turn into an instant both fall
        // back to the current time, so the entries of such a message can be dated differently on
        // the next run.
        const auto stored = opencode_message_millis(message.time);
        const UtcTime instant =
            (stored ? platform::from_epoch_millis(*stored) : std::nullopt).value_or(platform::now_utc());
        // Parts without a start count as 0: starts of 20, none and 10 are taken as none, 10, 20.
        // Stability keeps the reader's order among equal starts.
        std::stable_sort(parts.begin(), parts.end(), [](const OpenCodePartContent& a, const OpenCodePartContent& b) {
            return start_of(a) < start_of(b);
        });
        std::vector<OpenCodeJsonLContent> content;
        for (OpenCodePartContent& part : parts) add_part(std::move(part), instant, content);
        // Being added last, the message's own entry stays behind its tool entries when they share
        // its instant, because the sort in `finish` is stable.
        if (!content.empty()) add_entry(instant, message.role, {message.role, std::move(content)});
        // Counts messages that gave no entry too, so that an origin's number remains a valid index
        // into the message list: if message 1 is empty, the entries of message 2 still carry 2.
        ++message_;
    }

    // The last entry's instant, as `finish` gives it.
    std::optional<UtcTime> end_time() const { return latest_; }

    OpenCodeSessionEntries finish(std::string project_name) && {
        // Entry and origin are sorted as one pair, which keeps the two output lists parallel:
        // `origins[i]` belongs to `entries[i]`. Equal instants keep the order of adding, so a call
        // stays ahead of a result with the same time.
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const auto& a, const auto& b) { return a.origin.instant < b.origin.instant; });
        OpenCodeSessionEntries built;
        OpenCodeParsedSession& session = built.session;
        session.session_id = std::move(session_id_);
        session.project_name = std::move(project_name);
        session.cwd = std::move(cwd_);
        built.entries.reserve(entries_.size());
        built.origins.reserve(entries_.size());
        for (auto& entry : entries_) {
            built.entries.push_back(std::move(entry.entry));
            built.origins.push_back(entry.origin);
        }
        // A session without entries leaves start, end and duration empty; a single entry gives a
        // duration of 0.
        if (!entries_.empty()) {
            session.start_time = entries_.front().origin.instant;
            session.end_time = entries_.back().origin.instant;
            session.duration_ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(*session.end_time - *session.start_time).count();
        }
        if (sums_.cost > 0) session.total_cost = sums_.cost;
        session.tokens = sums_.tokens();
        session.tool_call_count = tool_calls_;
        session.file_count = files_;
        return built;
    }

private:
    static std::int64_t start_of(const OpenCodePartContent& content) {
        const OpenCodePart& part = content.part;
        return part.time ? part.time->start.value_or(0) : 0;
    }

    // A part counts only if every field its kind needs is present. A file part without a URL, for
    // example, adds no item and does not raise `files_`; unknown types are passed over in the same
    // way.
    void add_part(OpenCodePartContent read, UtcTime instant, std::vector<OpenCodeJsonLContent>& content) {
        OpenCodePart& part = read.part;
        if (part.type == "text" && part.text) {
            content.emplace_back(OpenCodeTextItem{"text", std::move(*part.text)});
        } else if (part.type == "patch" && part.files && !part.files->empty() && part.hash) {
            content.emplace_back(OpenCodePatchItem{"patch", std::move(*part.files), std::move(*part.hash)});
        } else if (part.type == "file" && part.filename && part.mime && part.url) {
            content.emplace_back(
                OpenCodeFileItem{"file", std::move(*part.filename), std::move(*part.mime), std::move(*part.url)});
            ++files_;
        } else if (part.type == "tool" && part.tool && part.call_id && part.state) {
            add_tool(std::move(read), instant);
            ++tool_calls_;
        } else if (part.type == "step-finish") {
            sums_.add(part);
        }
    }

    // Relies on `add_part` having checked the tool, call id and state. The call id goes into up to
    // two entries, so it is copied into the first and moved only into the second.
    void add_tool(OpenCodePartContent read, UtcTime message_instant) {
        OpenCodePart& part = read.part;
        OpenCodeToolState& state = *part.state;
        // The state's own time wins over the part's, and start and end are looked up separately: a
        // state with only a start can still take its end from the part.
        auto state_time = [&](auto member) -> std::optional<std::int64_t> {
            if (state.time && (*state.time).*member) return (*state.time).*member;
            if (part.time && (*part.time).*member) return (*part.time).*member;
            return std::nullopt;
        };
        const auto call_millis = state_time(&OpenCodePartTime::start);
        const UtcTime call =
            (call_millis ? platform::from_epoch_millis(*call_millis) : std::nullopt).value_or(message_instant);
        add_entry(call, "tool_use",
                  {"tool",
                   {OpenCodeToolUseItem{"tool_use", *part.call_id, std::move(*part.tool), std::move(read.tool_input)}}});
        // A call without output gives just its tool_use entry. An output that is present but empty
        // still gives a result entry here.
        if (!state.output) return;
        const auto end_millis = state_time(&OpenCodePartTime::end);
        auto result = end_millis ? platform::from_epoch_millis(*end_millis) : std::nullopt;
        // Without a usable end the result is placed just behind its call, so the two sort in that
        // order: a call at 1000 ms gets a result at 1001 ms.
        if (!result) result = one_millisecond_after(call);
        add_entry(*result, "tool_result",
                  {"tool",
                   {OpenCodeToolResultItem{"tool_result", std::move(*part.call_id), std::move(*state.output),
                                           state.status != "completed"}}});
    }

    // At the very end of the representable span the call's own instant stands in.
    static UtcTime one_millisecond_after(UtcTime call) {
        // The limit is lowered instead of raising `call` for the comparison, because that addition
        // could itself overflow.
        return call < UtcTime::max() - std::chrono::milliseconds(1) ? call + std::chrono::milliseconds(1) : call;
    }

    // `latest_` is a maximum, not the instant added last, because tool entries can be dated later
    // than entries added after them. It is updated before the early return, so both modes arrive
    // at the same end time.
    void add_entry(UtcTime instant, std::string type, OpenCodeJsonLMessage message) {
        if (!latest_ || *latest_ < instant) latest_ = instant;
        if (keep_ == Keep::instants) return;
        entries_.push_back({{instant, message_},
                            OpenCodeJsonLEntry{session_id_, platform::format_rfc3339_offset(instant), std::move(type),
                                               std::move(message), cwd_}});
    }

    struct Entry {
        OpenCodeEntryOrigin origin;
        OpenCodeJsonLEntry entry;
    };

    std::string session_id_;
    std::string cwd_;
    Keep keep_;
    std::vector<Entry> entries_;
    std::size_t message_ = 0;  // the place of the message being added
    std::optional<UtcTime> latest_;
    StepSums sums_;
    std::size_t tool_calls_ = 0;
    std::size_t files_ = 0;
};


}  // namespace

Result<OpenCodeSession> load_opencode_session(const fs::path& storage, std::string_view session_id) {
    // The id becomes part of a file name below, so it must pass as a single path component first.
    if (auto checked = platform::check_path_component(session_id, "session id"); !checked) {
        return std::unexpected(checked.error());
    }
    std::error_code error;
    fs::directory_iterator listing(storage / "session", error);
    if (error) return fail(fmt::format("Failed to read session base directory: {}", error.message()));
    const std::string file_name = std::string(session_id) + ".json";
    // A listing that breaks off ends the search, and the session is then reported as not found.
    for (fs::directory_iterator end; listing != end; listing.increment(error)) {
        if (error) break;
        std::error_code type_error;
        // An entry whose type cannot be read counts as no directory and is skipped.
        if (!listing->is_directory(type_error)) continue;
        const fs::path file = listing->path() / file_name;
        if (!path_exists(file)) continue;
        // The first match decides: if its file cannot be read or parsed, the error is returned and
        // no further folder is tried.
        auto text = platform::read_utf8_file(file);
        if (!text) return fail(fmt::format("Failed to read session file: {}", text.error()));
        auto session = parse_opencode_session_json(*text);
        if (!session) return fail(fmt::format("Failed to parse session JSON: {}", session.error()));
        if (!session->project_id) {
            std::string folder = listing->path().filename().string();
            // A folder name that is not valid UTF-8 leaves the project id empty, which
            // `build_session` later reports as an error.
            if (platform::is_valid_utf8(folder)) session->project_id = std::move(folder);
        }
        return session;
    }
    return fail(fmt::format("Session {} not found", session_id));
}

// A session that loads but ends up without a project id gives none as well.
std::optional<std::string> opencode_session_project(const fs::path& storage, std::string_view session_id) {
    auto session = load_opencode_session(storage, session_id);
    if (!session) return std::nullopt;
    return std::move(session->project_id);
}

namespace {

// The builder is handed over unfinished, so the caller can choose between its full entries and its
// end time.
struct BuiltSession {
    SessionBuilder builder;
    std::string worktree;
    std::vector<OpenCodeMessage> messages;  // in time order
};

// On failure the builder is left partly filled; both callers return the error and discard it.
Status add_messages(const fs::path& storage, const std::vector<OpenCodeMessage>& messages, OpenCodeRecordReader& reader,
                    SessionBuilder& builder) {
    for (const OpenCodeMessage& message : messages) {
        if (auto checked = platform::check_path_component(message.id, "message id"); !checked) {
            return std::unexpected(checked.error());
        }
        auto parts = reader.parts(storage / "part" / message.id);
        if (!parts) return std::unexpected(std::move(parts.error()));
        builder.add_message(message, std::move(*parts));
    }
    return {};
}

// Every message and part of the session read into its entries; fails with the first error.
Result<BuiltSession> build_session(const fs::path& storage, std::string_view session_id, OpenCodeRecordReader& reader,
                                   Keep keep) {
    auto session = load_opencode_session(storage, session_id);
    if (!session) return std::unexpected(std::move(session.error()));
    if (!session->project_id) return fail(fmt::format("Session {} has no project ID", session_id));
    // The project id may come from inside the session file, so it needs a check of its own before
    // it names a file.
    if (auto checked = platform::check_path_component(*session->project_id, "project id"); !checked) {
        return std::unexpected(checked.error());
    }
    auto project = load_opencode_project(storage / "project" / (*session->project_id + ".json"));
    if (!project) return std::unexpected(std::move(project.error()));

    // The session id was already checked by `load_opencode_session`.
    auto messages = reader.messages(storage / "message" / std::string(session_id));
    if (!messages) return std::unexpected(std::move(messages.error()));
    // The position reached here is the one that entry origins refer to. Messages with equal keys
    // keep the reader's order.
    std::stable_sort(messages->begin(), messages->end(), [](const OpenCodeMessage& a, const OpenCodeMessage& b) {
        return opencode_message_sort_key(a) < opencode_message_sort_key(b);
    });

    SessionBuilder builder{std::string(session_id), project->worktree, keep};
    if (auto added = add_messages(storage, *messages, reader, builder); !added) return std::unexpected(added.error());
    return BuiltSession{std::move(builder), project->worktree, std::move(*messages)};
}

}  // namespace

Result<OpenCodeSessionEntries> read_opencode_session_entries(const fs::path& storage, std::string_view session_id,
                                                             OpenCodeRecordReader& reader) {
    auto built = build_session(storage, session_id, reader, Keep::entries);
    if (!built) return std::unexpected(std::move(built.error()));
    OpenCodeSessionEntries entries = std::move(built->builder).finish(opencode_project_name(built->worktree));
    // `finish` leaves `messages` empty; they are moved in with their sorted order intact, so the
    // origins index into them.
    entries.messages = std::move(built->messages);
    return entries;
}

// Neither the session file nor the project file is read, and the given order is taken as it is.
// Origins count from 0 within the given list: for the fourth and fifth message of a session they
// are 0 and 1, not 3 and 4.
Result<OpenCodeSessionEntries> read_opencode_message_entries(const fs::path& storage, std::string_view session_id,
                                                             const std::string& worktree,
                                                             std::vector<OpenCodeMessage> messages,
                                                             OpenCodeRecordReader& reader) {
    SessionBuilder builder{std::string(session_id), worktree, Keep::entries};
    if (auto added = add_messages(storage, messages, reader, builder); !added) return std::unexpected(added.error());
    OpenCodeSessionEntries entries = std::move(builder).finish(opencode_project_name(worktree));
    entries.messages = std::move(messages);
    return entries;
}

Result<OpenCodeParsedSession> aggregate_opencode_session(const fs::path& storage, std::string_view session_id) {
    OpenCodeRecordReader reader;
    auto built = read_opencode_session_entries(storage, session_id, reader);
    if (!built) return std::unexpected(std::move(built.error()));
    // Line feeds go between the lines only; none is added after the last.
    built->session.content = fmt::format("{}", fmt::join(serialize_opencode_entries(built->entries), "\n"));
    return std::move(built->session);
}

// Every part is still read, which is why it fails in the same cases; only storing and sorting the
// entries is saved. The result is none if no message gave an entry.
Result<std::optional<UtcTime>> opencode_session_end_time(const fs::path& storage, std::string_view session_id,
                                                         OpenCodeRecordReader& reader) {
    auto built = build_session(storage, session_id, reader, Keep::instants);
    if (!built) return std::unexpected(std::move(built.error()));
    return built->builder.end_time();
}

}  // namespace sessalink::providers::opencode
