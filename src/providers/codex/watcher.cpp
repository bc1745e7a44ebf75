/*
 * Keeps canonical copies of Codex sessions up to date while their rollout files change.
 * start_codex_monitoring_with checks the settings and folders, puts the dated folders and their
 * root under a polling notifier, and gives the runtime hooks that hold a WatchLoop. An event
 * reaches WatchLoop::handle, which starts watching new dated folders and passes a rollout file on
 * to be converted and published. The loop remembers watched folders, file sizes and resumable
 * conversions between events. It takes no lock on them, so events must be handled one at a time.
 */
#include "providers/codex/watcher.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "base/provider_ids.h"
#include "logs/logging.h"
#include "logs/unchanged_failures.h"
#include "platform/atomic_file.h"
#include "platform/folder_listing.h"
#include "platform/json_fast.h"
#include "platform/json_strict.h"
#include "platform/line_reader.h"
#include "platform/memory.h"
#include "platform/path_component.h"
#include "providers/codex/rollout_file.h"
#include "providers/common/cache_path.h"
#include "providers/common/growing_copy.h"
#include "providers/common/recent_states.h"
#include "providers/common/tracked_files.h"
#include "settings/provider_config.h"

namespace sessalink::providers::codex {
namespace fs = std::filesystem;

namespace {

// Bytes a known file must gain between two events for its change to be logged. Converting and
// publishing do not depend on it.
constexpr std::uint64_t kLoggedGrowth = 1024;
// After converting a file this large the freed memory is handed back to the system.
constexpr std::uint64_t kLargeFile = 4 << 20;
constexpr std::size_t kHeadLines = 10;
// Sessions whose copies grow by their appended lines alone; each keeps a spare of its copy on disk.
constexpr std::size_t kFollowedSessions = 16;

void log(std::string_view level, const std::string& message) {
    write_provider_log_or_print(provider_id::codex, level, message);
}

void warn(const std::string& message) { log("WARN", message); }

// With a count of 2, "07" passes and "7" does not. The range test takes ASCII digits only,
// whatever the locale.
bool is_digits(std::string_view name, std::size_t count) {
    return name.size() == count && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The dated folders under `sessions`: year (4 digits), month and day (2 digits each).
enum class DatedLevel { year = 1, month = 2, day = 3 };

// Links are followed, so a link to a folder counts as one. A path that cannot be examined counts
// as no folder.
bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// The subfolders of `folder` whose names are `digits` ASCII digits, in listing order.
std::vector<fs::path> digit_folders(const fs::path& folder, std::size_t digits) {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : platform::list_folder_or_warn(folder, warn)) {
        const fs::path& path = entry.path();
        // The name is tested first, so the disk is asked only about entries that could be dated
        // folders.
        if (is_digits(path.filename().native(), digits) && is_folder(path)) found.push_back(path);
    }
    return found;
}

std::size_t digits_of(DatedLevel level) { return level == DatedLevel::year ? 4 : 2; }

// The dated level of a folder below `sessions`, from its place and its name.
std::optional<DatedLevel> dated_level(const fs::path& sessions, const fs::path& folder) {
    // Compares whole path components. When `sessions` is used up, `inside` stands at the first
    // component below it. With /s as `sessions`, /s/2025/03/07 has depth 3 and is a day, while
    // /s/2025/3 has no level because its month lacks a digit.
    auto [stop, inside] = std::mismatch(sessions.begin(), sessions.end(), folder.begin(), folder.end());
    if (stop != sessions.end()) return std::nullopt;
    int depth = 0;
    for (auto part = inside; part != folder.end(); ++part) {
        ++depth;
        // The depth is checked before the cast, so digits_of is only given one of the three
        // levels.
        if (depth > 3 || !is_digits(part->native(), digits_of(static_cast<DatedLevel>(depth)))) return std::nullopt;
    }
    // The sessions folder itself has depth 0, which is not a level.
    if (depth == 0) return std::nullopt;
    return static_cast<DatedLevel>(depth);
}

// Works by components and not by characters, so /s/ab does not lie under /s/a. A folder does not
// lie under itself.
bool lies_under(const fs::path& folder, const fs::path& path) {
    auto [stop, inside] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return stop == folder.end() && inside != path.end();
}

// Looks at the path alone and not at the disk. A file at any depth below `sessions` qualifies,
// inside a dated folder or not; a name with a leading dot does not.
bool is_rollout_path(const fs::path& path, const fs::path& sessions) {
    const std::string name = path.filename().string();
    if (name.starts_with('.')) return false;
    return path.extension() == ".jsonl" && lies_under(sessions, path);
}

// Calls `pick` on each of the first 10 lines that parse as a JSON object, until it finds a text.
template <typename Pick>
std::optional<std::string> search_head(const fs::path& file, Pick pick) {
    platform::LineReader lines;
    // A file that cannot be opened looks to the caller like one without a match.
    if (!lines.open(file)) return std::nullopt;
    platform::json::FastParser parser;
    for (std::size_t read = 0; read < kHeadLines; ++read) {
        auto next = lines.next();
        if (!next) continue;  // an unreadable line counts
        if (!*next) break;
        auto value = parser.parse(**next);
        simdjson::dom::object object;
        if (!value || value->get_object().get(object) != simdjson::SUCCESS) continue;
        // The found text is a view into the parser's memory, which the next parse reuses and which
        // ends with this function, so it is copied here.
        if (auto found = pick(object)) return std::string(*found);
    }
    return std::nullopt;
}

// A missing key and a value that is not a string both give nothing. An empty string counts as
// found: an empty "cwd" ends the search, and the project becomes "unknown".
std::optional<std::string_view> text_member(simdjson::dom::object object, std::string_view key) {
    std::string_view text;
    if (object[key].get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
    return text;
}

std::optional<std::string_view> payload_text(simdjson::dom::object object, std::string_view key) {
    simdjson::dom::object payload;
    if (object["payload"].get_object().get(payload) != simdjson::SUCCESS) return std::nullopt;
    return text_member(payload, key);
}

// A session id read from a file names a file: no separators, no drive colon, no dot steps.
std::optional<std::string_view> usable_id(std::optional<std::string_view> id) {
    // "a/b" or "c:x" is treated as no id at all, so the search goes on to the next place an id may
    // stand.
    if (!id || id->find_first_of("/\\:") != std::string_view::npos || *id == "." || *id == "..") return std::nullopt;
    return id;
}

// Looks for a UUID in the file name: five neighbouring parts between dashes that together make 36
// characters, 32 hex digits and 4 dashes. In "rollout-0a1b2c3d-0000-4000-8000-00000000000a" the
// window from "rollout" has 31 characters and fails; the next one has 36 and is the id.
std::optional<std::string> session_id_from_name(const fs::path& file) {
    const std::string stem = file.stem().string();
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dash = stem.find('-', start);
        // At the last part `dash` is npos, which as a length means the rest of the name.
        parts.push_back(std::string_view(stem).substr(start, dash == std::string::npos ? dash : dash - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    // Windows are tried from the left and the first match wins. A name with fewer than five parts
    // never enters the loop.
    for (std::size_t first = 0; first + 5 <= parts.size(); ++first) {
        const char* begin = parts[first].data();
        // The parts are views into the one string `stem`, so a span from the first part's start to
        // the fifth part's end is valid and takes in the dashes between them.
        const std::string_view window(begin, parts[first + 4].data() + parts[first + 4].size() - begin);
        const bool hex = std::all_of(window.begin(), window.end(),
                                     [](char c) { return c == '-' || std::isxdigit(static_cast<unsigned char>(c)); });
        if (window.size() == 36 && hex) return std::string(window);
    }
    return std::nullopt;
}

std::string project_name_of(const fs::path& file) {
    const auto cwd = search_head(file, [](simdjson::dom::object line) -> std::optional<std::string_view> {
        if (auto found = text_member(line, "cwd")) return found;
        return payload_text(line, "cwd");
    });
    if (!cwd) return "unknown";
    const auto name = platform::last_path_component(*cwd);
    return name && !name->empty() ? std::string(*name) : "unknown";
}

// What the last conversion of a rollout file left for converting only what is appended to it.
struct Growth {
    // How far the rollout file has been converted, and the copy that holds the result. The two
    // belong together: appending to the copy from any other point would repeat or lose lines.
    RolloutResume resume;
    GrowingCopy copy;
};

class WatchLoop {
public:
    WatchLoop(std::shared_ptr<platform::Notifier> notifier, fs::path sessions, std::set<fs::path> watched,
              events::EventBus bus)
        : notifier_(std::move(notifier)),
          sessions_(std::move(sessions)),
          watched_(std::move(watched)),
          bus_(std::move(bus)) {}

    // Folders come first, and only for create events. Then the paths are tried in order until one
    // is a rollout file with a session id; that one is processed and the rest of the event is
    // left. A file without an id is logged and passed over.
    void handle(const platform::FsEvent& event) {
        if (event.kind == platform::EventKind::create) {
            for (const fs::path& path : event.paths) {
                if (is_folder(path)) add_dated_folder(path);
            }
        }
        for (const fs::path& path : event.paths) {
            if (!is_rollout_path(path, sessions_)) continue;
            auto session_id = extract_codex_session_id(path);
            if (!session_id) {
                log("ERROR", fmt::format("❌ Failed to extract session ID from: {}", path.string()));
                log("ERROR", fmt::format("❌ Failed to extract session ID from filename: {}", path.string()));
                continue;
            }
            process(path, *session_id);
            return;
        }
    }

private:
    // A dated folder made after the start: it and the dated folders below it are watched, and
    // the rollout files already in a new day folder are converted once.
    void add_dated_folder(const fs::path& folder) {
        const auto level = dated_level(sessions_, folder);
        // Undated folders are ignored. A folder already in the set is not watched or converted a
        // second time.
        if (!level || watched_.contains(folder)) return;
        // The watch is set before the folder is listed, so that something created between the two
        // steps is not missed. If it fails, the folder stays out of `watched_`, and a later create
        // event tries again.
        if (auto watching = notifier_->watch(folder, platform::WatchMode::non_recursive); !watching) {
            log("ERROR", fmt::format("Codex file watcher error: {}", watching.error()));
            return;
        }
        watched_.insert(folder);
        if (*level == DatedLevel::day) {
            log("INFO", fmt::format("📁 Watching Codex session directory: {}", folder.string()));
            convert_existing(folder);
            return;
        }
        // A day has returned above, so the step goes only from year (1) to month (2) or from month
        // to day (3), and the recursion ends at the days.
        const auto below = static_cast<DatedLevel>(static_cast<int>(*level) + 1);
        for (const fs::path& child : digit_folders(folder, digits_of(below))) add_dated_folder(child);
    }

    void convert_existing(const fs::path& day) {
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : platform::list_folder_or_warn(day, warn)) {
            if (is_rollout_path(entry.path(), sessions_)) files.push_back(entry.path());
        }
        // One event per file, since `handle` stops after the first file it processes. The kind
        // `modify` keeps it out of the folder branch.
        for (const fs::path& file : files) handle({platform::EventKind::modify, {file}});
    }

    void process(const fs::path& file, const std::string& session_id) {
        const std::string project_name = project_name_of(file);
        std::error_code error;
        const std::uint64_t measured = fs::file_size(file, error);
        // On an error file_size returns the largest number there is, which would pass for enormous
        // growth; 0 takes its place.
        const std::uint64_t size = error ? 0 : measured;

        // Has to be asked before track_file, which enters the id; asked afterwards, no session
        // would count as new.
        const bool known = is_tracked_file(tracked_, session_id);
        TrackedFile& tracked = track_file(tracked_, session_id, size);
        // `size > tracked.size` guards the unsigned subtraction, which would wrap for a file that
        // shrank. From 5000 to 6024 bytes is a growth of 1024 and is logged; to 6023 is not.
        const bool grown = known && size > tracked.size && size - tracked.size >= kLoggedGrowth;

        // An event is published only for a conversion that succeeded. A failure goes through
        // `reported_`, which keeps the same message about the same file from being logged on each
        // poll.
        if (auto copy = convert(file, session_id)) {
            events::SessionUpdated updated{session_id, project_name, copy->first, copy->second};
            if (auto published = bus_.publish_event(provider_id::codex, std::move(updated)); !published) {
                log("ERROR", fmt::format("Failed to publish session event: {}", published.error()));
            }
        } else if (const auto message = fmt::format("Failed to convert session {} to canonical format: {}", session_id,
                                                    copy.error());
                   reported_.first_report(file, message)) {
            log("ERROR", message);
        }
        // Stored after a failed conversion too, so growth is measured from the last event. Small
        // steps are not added up: two of 600 bytes each log nothing.
        tracked.size = size;
        // By now `convert` has returned and its converter and text are destroyed, so their memory
        // is free to be handed back.
        if (size >= kLargeFile) platform::release_free_memory();
        if (!known) {
            log("INFO", fmt::format("🆕 New Codex session detected: {}", session_id));
        } else if (grown) {
            log("INFO", fmt::format("📝 Codex session changed: {} (size: {} bytes)", session_id, size));
        }
    }

    // The canonical copy's path and size. Lines of a type this reader does not know are left out
    // without a word, as the scan leaves them; any other faulty line is logged once. A file that
    // only grew since its last conversion has only its new lines converted.
    Result<std::pair<fs::path, std::uint64_t>> convert(const fs::path& file, const std::string& session_id) {
        const LineFaultHandler on_fault = [&](const LineFault& fault) -> Status {
            // A serialize fault is handed back as an error to the converter. The other faults
            // return success, so a bad line costs only itself.
            if (fault.stage == LineFault::Stage::serialize) return fail(fault.message);
            if (fault.unknown_type) return {};
            // A damaged line is a warning that names its file, where damaged lines are looked for.
            const bool damaged = fault.stage == LineFault::Stage::parse;
            const auto message = damaged ? fmt::format("Failed to parse Codex message at line {} of {}: {}",
                                                       fault.number, file.string(), fault.message)
                                         : fmt::format("Failed to convert Codex message at line {}: {}", fault.number,
                                                       fault.message);
            if (first_report_of_line(file, fault.number, message)) log(damaged ? "WARN" : "ERROR", message);
            return {};
        };
        // The slot belongs to the file's path, not to its session id. It is a reference into
        // `growing_`, so nothing further down may ask for another slot while it is in use.
        std::optional<Growth>& growth = growing_.at(file.string());
        if (growth && can_resume(growth->resume.point, file)) {
            // An appended conversion that fails is not reported. Control falls through to the full
            // conversion, whose result or error is the one that counts.
            if (auto grown = convert_appended(file, session_id, on_fault, *growth)) return grown;
        }
        // Cleared before the full conversion, so each failing return below leaves no state behind
        // and the next event converts the whole file again. The old growing copy is also let go
        // before its file is replaced.
        growth.reset();

        // A converter of its own each time: its buffers, as large as the file, go when it does.
        RolloutConverter converter;
        std::optional<RolloutResume> resume;
        auto converted = converter.convert(file, session_id, on_fault, &resume);
        if (!converted) return fail(std::move(converted.error().message));
        auto path = canonical_cache_path(provider_id::codex, converted->cwd, session_id);
        if (!path) return std::unexpected(std::move(path.error()));
        if (auto written = platform::write_file_atomically(*path, converted->text); !written) {
            return std::unexpected(std::move(written.error()));
        }
        struct stat placed {};
        // The copy is already written, so a failed stat is no error. The size is given as 0 and
        // nothing is kept for resuming.
        if (::stat(path->c_str(), &placed) != 0) return std::pair(*path, std::uint64_t{0});
        const auto size = static_cast<std::uint64_t>(placed.st_size);
        // Without a resume point the next change converts the whole file. With one, the device and
        // inode identify the very file just written, so adoption has to follow the write. A failed
        // spare is passed on as none, and a failed adoption leaves the slot empty; in both cases
        // the conversion itself still succeeds.
        if (resume) {
            auto spare = GrowingCopy::write_spare(*path, converted->text);
            if (auto copy = GrowingCopy::adopt(*path, CopyFile{{}, placed.st_dev, placed.st_ino, converted->text.size()},
                                               spare ? std::optional(*spare) : std::nullopt)) {
                growth.emplace(Growth{std::move(*resume), std::move(*copy)});
            }
        }
        return std::pair(*path, size);
    }

    static Result<std::pair<fs::path, std::uint64_t>> convert_appended(const fs::path& file,
                                                                       const std::string& session_id,
                                                                       const LineFaultHandler& on_fault, Growth& growth) {
        RolloutConverter converter;
        // The new converter takes its state from `growth.resume`. The last argument tells it
        // whether the copy is still empty.
        auto converted = converter.convert_appended(file, session_id, on_fault, growth.resume, growth.copy.size() == 0);
        if (!converted) return fail(std::move(converted.error().message));
        auto path = canonical_cache_path(provider_id::codex, converted->cwd, session_id);
        if (!path) return std::unexpected(std::move(path.error()));
        // Appended lines can change the cwd and with it the copy's folder. Text added to the old
        // copy would then be in the wrong place, so this fails and `convert` writes the whole copy
        // at the new path.
        if (*path != growth.copy.target()) return fail("the copy moves to another folder");
        // Appended lines may yield no canonical text, for instance when they are of unknown types.
        // The copy is then left alone, and its path and size are still returned.
        if (!converted->text.empty()) {
            if (auto added = growth.copy.append(converted->text); !added) return std::unexpected(added.error());
        }
        // The size of the whole copy, not of the part just added, as after a full conversion.
        return std::pair(*path, growth.copy.size());
    }

    std::shared_ptr<platform::Notifier> notifier_;
    fs::path sessions_;
    // Holds year, month and day folders. The sessions root is watched but not listed here;
    // dated_level already turns it away.
    std::set<fs::path> watched_;
    events::EventBus bus_;
    TrackedFileMap tracked_;
    UnchangedFailures reported_;
    RecentStates<Growth> growing_{kFollowedSessions};
};

// The lambda owns a share of the loop, so the loop and what it remembers live as long as the hooks
// do.
WatchHooks codex_watch_hooks(std::shared_ptr<WatchLoop> loop, std::chrono::milliseconds timeout) {
    return {.provider = provider_id::codex,
            .receive_timeout = timeout,
            .log = {.write = log, .watch = "Codex file watcher", .ended = "🛑 Codex file monitoring stopped"},
            .on_change = [loop = std::move(loop)](const platform::FsEvent& event) { loop->handle(event); }};
}

}  // namespace

std::optional<std::string> extract_codex_session_id(const fs::path& file) {
    // The name is tried first because that needs no read of the file. A stem that is not valid
    // UTF-8 is not searched, and the file's first lines decide instead.
    if (file.has_stem() && platform::json::is_valid_utf8(file.stem().native())) {
        if (auto id = session_id_from_name(file)) return id;
    }
    return search_head(file, [](simdjson::dom::object line) -> std::optional<std::string_view> {
        // An unusable "sessionId" counts as missing, so the payload's "id" on the same line is
        // still tried before the next line.
        if (auto id = usable_id(text_member(line, "sessionId"))) return id;
        return usable_id(payload_text(line, "id"));
    });
}

// NOLINTBEGIN(performance-unnecessary-value-param): the type of start_watcher in the provider table
Result<WatcherRuntime> start_codex_monitoring(std::vector<std::string> /*projects*/, std::shared_ptr<UploadQueue> queue,
                                              events::EventBus bus) {
    // The project list is not used: sessions of all projects are watched.
    return start_codex_monitoring_with(std::move(queue), std::move(bus), {});
}
// NOLINTEND(performance-unnecessary-value-param)

Result<WatcherRuntime> start_codex_monitoring_with(std::shared_ptr<UploadQueue> queue, events::EventBus bus,
                                                   CodexWatchOptions options) {
    log("INFO", "🔍 Starting Codex file monitoring");
    auto config = load_provider_config(provider_id::codex);
    if (!config) return fail(fmt::format("Failed to load provider config: {}", config.error()));
    if (!config->enabled) return fail("Codex provider is not enabled");

    const fs::path home = expand_tilde_owned(config->homeDirectory);
    std::error_code error;
    // Both folders must exist at the start, otherwise starting fails. A scan differs here: it
    // takes a missing sessions folder for no sessions.
    if (!fs::exists(fs::status(home, error))) {
        return fail(fmt::format("Codex home directory does not exist: {}", home.string()));
    }
    const fs::path sessions = home / "sessions";
    if (!fs::exists(fs::status(sessions, error))) {
        return fail(fmt::format("Codex sessions directory does not exist: {}", sessions.string()));
    }
    log("INFO", fmt::format("📁 Monitoring Codex sessions directory: {}", sessions.string()));
    log("INFO", fmt::format("⏱ Using the polling notifier for Codex sessions: checks for file changes every {} ms",
                            options.poll_interval.count()));
    auto created = platform::create_poll_notifier({.poll_interval = options.poll_interval, .compare_contents = true});
    if (!created) return std::unexpected(std::move(created.error()));
    // Shared because the runtime holds it while WatchLoop goes on adding folders to it.
    std::shared_ptr<platform::Notifier> notifier = std::move(*created);

    // All three levels are listed before the first watch is set: months are looked for only in
    // year folders, and days only in month folders.
    std::vector<fs::path> years = digit_folders(sessions, 4), months, days;
    for (const fs::path& year : years) {
        for (fs::path& month : digit_folders(year, 2)) months.push_back(std::move(month));
    }
    for (const fs::path& month : months) {
        for (fs::path& day : digit_folders(month, 2)) days.push_back(std::move(day));
    }
    log("INFO", fmt::format("📂 Found {} Codex session subdirectories to watch", days.size()));
    std::set<fs::path> watched;
    for (const fs::path& day : days) {
        // One folder that cannot be watched makes the whole start fail, unlike in WatchLoop, which
        // logs the error and carries on.
        if (auto watching = notifier->watch(day, platform::WatchMode::non_recursive); !watching) {
            return std::unexpected(std::move(watching.error()));
        }
        // Recorded so that a later create event for this folder does not convert its files as if
        // it were new.
        watched.insert(day);
        log("INFO", fmt::format("📁 Watching Codex session directory: {}", day.string()));
    }
    // Year and month folders report the day folders made after the start.
    for (const auto* folders : {&years, &months}) {
        for (const fs::path& folder : *folders) {
            if (auto watching = notifier->watch(folder, platform::WatchMode::non_recursive); !watching) {
                return std::unexpected(std::move(watching.error()));
            }
            watched.insert(folder);
        }
    }
    // Without this watch a year folder made later would go unnoticed, and so would the months and
    // days below it.
    if (auto watching = notifier->watch(sessions, platform::WatchMode::non_recursive); !watching) {
        return std::unexpected(std::move(watching.error()));
    }
    log("INFO", fmt::format("📂 Watching root sessions directory: {}", sessions.string()));

    // Comes after the last watch, because the finished set of folders moves into the loop. The
    // notifier is copied here and moved only on the next line. Nothing in this function converts a
    // file: that waits for an event.
    auto loop = std::make_shared<WatchLoop>(notifier, sessions, std::move(watched), std::move(bus));
    return WatcherRuntime(std::move(notifier), std::move(queue),
                          codex_watch_hooks(std::move(loop), options.receive_timeout));
}

void stop_codex_monitoring(WatcherRuntime& watcher) {
    watcher.clear_running();
    log("INFO", "🛑 Stopping Codex file monitoring");
}

}  // namespace sessalink::providers::codex
