/*
 * Writes and reads the per-source log files, one JSON record per line, and also reads app.log. A
 * write checks the source, sends a copy to the application log, and then either appends to the
 * file under that source's lock or adds the line to the thread's held lines, which go out when the
 * outermost HeldLogLines ends. Appending also rotates the file and reopens it when needed. Reading
 * tries each line as JSON first, then as another known form, and returns the newest entries first.
 */
#include "logs/logging.h"

#include "logs/log_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "base/provider_ids.h"
#include "logs/rotation.h"
#include "platform/blank_text.h"
#include "platform/error_text.h"
#include "platform/json_read.h"
#include "platform/json_writer.h"
#include "platform/path_component.h"
#include "platform/regular_file.h"
#include "platform/time_format.h"

namespace sessalink {
namespace {

namespace fs = std::filesystem;

const Logger logging_log{"sessalink_desktop::logging"};
const Logger startup_log{"sessalink_desktop"};

constexpr std::array<std::string_view, 5> fixed_sources = {"database", "events", "upload-queue", "system", "updater"};

// The sources of per-source files: the fixed ones, then the provider ids.
constexpr auto log_sources = [] {
    std::array<std::string_view, fixed_sources.size() + provider_ids.size()> all{};
    std::ranges::copy(provider_ids, std::ranges::copy(fixed_sources, all.begin()).out);
    return all;
}();
constexpr std::string_view app_source = "app";

// One lock per source, so that a rotation and the appends of one file never interleave.
std::array<std::mutex, log_sources.size()> source_locks;

// Each source's file stays open between lines (a scan writes thousands of them): a line costs
// one stat and one write. The stat notices a rotation, a removal or another data folder, and the
// file is opened again. Guarded by the source's lock.
struct OpenLogFile {
    fs::path path;
    platform::FileHandle fd;
    dev_t device = 0;
    ino_t inode = 0;
};
std::array<OpenLogFile, log_sources.size()> open_log_files;

// The position also selects the source's lock, open file and held text, since those arrays are
// sized by log_sources; "events" gives 1.
Result<std::size_t> source_index(std::string_view source) {
    const auto found = std::ranges::find(log_sources, source);
    if (found == log_sources.end()) return fail(fmt::format("Unknown log source: {}", source));
    return std::size_t(found - log_sources.begin());
}

Status check_readable_source(std::string_view source) {
    // "app" can be read but not written through this module: it is not in log_sources, so
    // write_entry refuses it.
    if (source == app_source) return {};
    if (auto index = source_index(source); !index) return std::unexpected(index.error());
    return {};
}

Result<fs::path> source_file(std::string_view source) {
    if (auto checked = platform::check_path_component(source, "log source"); !checked)
        return std::unexpected(checked.error());
    auto dir = get_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / "logs" / fmt::format("{}.log", source);
}

// Compared by exact case: "error" or an unknown word counts as info. This affects only the copy in
// the application log; the file's record keeps the text as given.
LogLevel record_level(std::string_view level) {
    if (level == "ERROR") return LogLevel::error;
    if (level == "WARN") return LogLevel::warn;
    if (level == "DEBUG") return LogLevel::debug;
    return LogLevel::info;
}

Status open_log_file(OpenLogFile& open, const fs::path& file) {
    // Cleared first, so after a failure nothing counts as open and the next line tries again.
    open = {};
    auto fd = open_log_for_append(file);
    if (!fd) return std::unexpected(std::move(fd.error()));
    struct stat info {};
    // Asked of the descriptor and not of the path, so device and inode belong to the file really
    // opened even if the name has meanwhile been given to another.
    if (::fstat(fd->get(), &info) != 0) return fail(platform::error_text(errno));
    open = {file, std::move(*fd), info.st_dev, info.st_ino};
    return {};
}

// Rotates the file first when it has grown too large. The file is looked at where it stands, so
// that a link put in its place is told from the file open.
Status append_line(OpenLogFile& open, const fs::path& file, std::string_view line) {
    struct stat info {};
    bool present = ::lstat(file.c_str(), &info) == 0;
    if (present && static_cast<std::uintmax_t>(info.st_size) > log_rotation_bytes) {
        if (auto rotated = rotate_log_file(file); !rotated) return rotated;
        // After a rotation `info` describes the file that was moved away, so the file counts as
        // missing and is opened anew.
        present = false;
    }
    if (!present) {
        if (auto made = ensure_logs_dir(); !made) return made;
    }
    // `present` is tested first because `info` is meaningless without it. For a link, lstat gives
    // the link's own inode, which does not match the open file's, so the path goes through
    // open_log_file again.
    if (!present || !open.fd || open.path != file || open.device != info.st_dev || open.inode != info.st_ino) {
        if (auto opened = open_log_file(open, file); !opened) return opened;
    }
    while (!line.empty()) {
        const auto written = ::write(open.fd.get(), line.data(), line.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            // Saved before the descriptor is closed, as closing may change errno.
            const int error = errno;
            open = {};
            return fail(platform::error_text(error));
        }
        // After a partial write the loop goes on with the remainder, so a line is not cut short by
        // it.
        line.remove_prefix(std::size_t(written));
    }
    return {};
}

std::string now_timestamp() { return platform::format_rfc3339_offset(platform::now_utc()); }

// app.log: "<time> <LEVEL> <target>: <message>[ provider="<source>"]".
std::optional<LogEntry> read_app_line(std::string_view line) {
    // The line `T  INFO core: Saved provider="events"` gives timestamp T, level INFO, message
    // Saved and provider events.
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto time = line.substr(0, space);
    auto after_time = line.substr(space + 1);
    // With nothing but blanks left, find_first_not_of returns npos; min turns that into the
    // length, as remove_prefix must not go past the end.
    after_time.remove_prefix(std::min(after_time.find_first_not_of(' '), after_time.size()));
    const auto level_end = after_time.find(' ');
    if (level_end == std::string_view::npos || level_end == 0) return std::nullopt;
    const auto level = after_time.substr(0, level_end);
    const auto rest = after_time.substr(level_end + 1);
    if (rest.empty()) return std::nullopt;
    // The blank matters: targets contain "::", as in sessalink_desktop::logging, and a search for
    // a lone colon would stop inside them.
    const auto colon = rest.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    const auto message = platform::trim_blanks(rest.substr(colon + 2));

    LogEntry entry;
    entry.timestamp = std::string(platform::trim_blanks(time));
    entry.level = std::string(platform::trim_blanks(level));
    std::ranges::transform(entry.level, entry.level.begin(), [](char c) { return char(std::toupper((unsigned char)c)); });
    entry.provider = std::string(app_source);
    if (const auto field = message.find("provider=\""); field != std::string_view::npos) {
        // 10 is the length of `provider="`, so `value` starts at the name itself.
        const auto value = message.substr(field + 10);
        if (const auto quote = value.find('"'); quote != std::string_view::npos)
            entry.provider = value.substr(0, quote);
    }
    // The message ends at the first "provider=", quoted or not, and anything after it, other
    // fields included, is left out.
    const auto field_start = message.find("provider=");
    entry.message = field_start == std::string_view::npos
                        ? std::string(message)
                        : std::string(platform::trim_blanks(message.substr(0, field_start)));
    return entry;
}

std::optional<LogEntry> read_foreign_line(std::string_view source, std::string_view line, LogLineReader read_other_line) {
    // Lines of app.log go only to its own reader; `read_other_line` is not asked about them.
    if (source == app_source) return read_app_line(line);
    if (read_other_line) return read_other_line(line);
    return std::nullopt;
}

}  // namespace

struct HeldLogLines::Lines {
    struct Kept {
        fs::path file;
        std::string text;
    };
    std::array<Kept, log_sources.size()> by_source;

    // A line for another file (the data folder moved) first writes what was kept for the old one.
    void hold(std::size_t index, const fs::path& file, std::string_view line) {
        Kept& kept = by_source[index];
        if (!kept.text.empty() && kept.file != file) write(index);
        kept.file = file;
        kept.text += line;
    }

    void write(std::size_t index) {
        Kept& kept = by_source[index];
        if (kept.text.empty()) return;
        Status written;
        {
            // Taken once for the whole kept text, so its lines stay together in the file.
            // append_line checks the size only before writing, so a rotation does not split them
            // either.
            std::lock_guard lock(source_locks[index]);
            written = append_line(open_log_files[index], kept.file, kept.text);
        }
        if (!written) std::fprintf(stderr, "Logging error: %s\n", written.error().c_str());
        // Cleared even after a failure: the lines are reported on stderr and dropped, not tried
        // again.
        kept.text.clear();
    }

    void write_all() {
        for (std::size_t index = 0; index < by_source.size(); ++index) write(index);
    }
};

namespace {
// Set on the thread that made the outermost HeldLogLines; other threads go on writing directly.
thread_local HeldLogLines::Lines* held_lines = nullptr;
}  // namespace

void start_logging() {
    // The folder comes first because init_logging opens app.log inside it.
    auto status = ensure_logs_dir();
    if (status) status = init_logging();
    if (status) return;
    const auto message = fmt::format("Failed to initialize logging: {}", status.error());
    startup_log.error(message);
    // A Logger drops its records while no application log is installed, so the message goes to
    // stderr as well.
    std::fprintf(stderr, "%s\n", message.c_str());
}

Status write_log_entry_json(std::string& out, const LogEntry& entry) {
    platform::JsonWriter json(out);
    json.begin_object();
    json.member("timestamp", entry.timestamp);
    json.member("level", entry.level);
    json.member("provider", entry.provider);
    json.member("message", entry.message);
    json.key("details");
    if (entry.details) json.value(*entry.details);
    else json.null();
    json.end_object();
    return json.status();
}

namespace {

Status write_entry(std::string_view source, std::string_view level, std::string_view message,
                   std::optional<nlohmann::json> details) {
    const auto index = source_index(source);
    if (!index) return std::unexpected(index.error());

    // The time is taken here, so a held line keeps the moment it was made even though it reaches
    // the file later.
    const LogEntry entry{now_timestamp(), std::string(level), std::string(source), std::string(message),
                         std::move(details)};
    // Sent before the file is touched, so the record reaches the application log even if the
    // append fails. The provider field is what lets read_app_line recover the source.
    logging_log.log(record_level(level), message, {{"provider", source}});

    const auto file = source_file(source);
    if (!file) return std::unexpected(file.error());
    std::string line;
    line.reserve(128);
    if (auto written = write_log_entry_json(line, entry); !written) return written;
    line += '\n';

    if (held_lines) {
        held_lines->hold(*index, *file, line);
        // Success here means only that the line is kept; a later failure to write it shows up on
        // stderr and not in a Status.
        return {};
    }
    std::lock_guard lock(source_locks[*index]);
    return append_line(open_log_files[*index], *file, line);
}

void print_failure(const Status& status) {
    if (!status) std::fprintf(stderr, "Logging error: %s\n", status.error().c_str());
}

}  // namespace

Status write_provider_log(std::string_view source, std::string_view level, std::string_view message) {
    return write_entry(source, level, message, std::nullopt);
}

Status write_provider_log(std::string_view source, std::string_view level, std::string_view message,
                          const nlohmann::json& details) {
    return write_entry(source, level, message, details);
}

HeldLogLines::HeldLogLines() {
    // Only the outermost object on a thread collects lines. A nested one leaves `lines_` null and
    // its destructor does nothing, so the lines wait for the outer one.
    if (held_lines) return;
    lines_ = std::make_unique<Lines>();
    held_lines = lines_.get();
}

HeldLogLines::~HeldLogLines() {
    if (!lines_) return;
    // The pointer is per thread, so the object must end on the thread that made it. Clearing it
    // sends that thread's later lines straight to their files again.
    held_lines = nullptr;
    lines_->write_all();
}

void write_provider_log_or_print(std::string_view source, std::string_view level, std::string_view message) {
    print_failure(write_provider_log(source, level, message));
}

void write_provider_log_or_print(std::string_view source, std::string_view level, std::string_view message,
                                 const nlohmann::json& details) {
    print_failure(write_provider_log(source, level, message, details));
}

Result<LogEntry> parse_log_entry_line(std::string_view line) {
    return platform::json::decode_text(line, [](platform::json::Reader& in) {
        LogEntry entry;
        platform::json::RecordReader fields(in, "struct LogEntry",
                                            {"timestamp", "level", "provider", "message", "details"});
        while (auto field = fields.next()) {
            switch (*field) {
                case 0: entry.timestamp = in.read_string(); break;
                case 1: entry.level = in.read_string(); break;
                case 2: entry.provider = in.read_string(); break;
                case 3: entry.message = in.read_string(); break;
                case 4:
                    if (!in.take_null()) entry.details = in.read_value();
                    break;
            }
        }
        // "details" may be missing; like an explicit null, that leaves the optional empty.
        fields.require({0, 1, 2, 3});
        return entry;
    });
}

Result<std::vector<LogEntry>> read_provider_logs(std::string_view source, std::optional<std::size_t> max_entries,
                                                 LogLineReader read_other_line) {
    if (auto checked = check_readable_source(source); !checked) return std::unexpected(checked.error());
    const auto file = source_file(source);
    if (!file) return std::unexpected(file.error());
    std::error_code error;
    // The error_code form keeps a failed look-up from throwing.
    if (!fs::exists(fs::status(*file, error))) return std::vector<LogEntry>{};

    // Read as a regular file of bounded size: a FIFO or a link to a device in its place would hang
    // or fill the memory.
    auto opened = open_input_file(*file);
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto content = platform::read_open_file(*opened, platform::longest_line());
    if (!content) return std::unexpected(std::move(content.error()));
    std::vector<LogEntry> entries;
    std::string_view rest = *content;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line may lack its line feed. Without this case npos + 1 would wrap to 0, give
        // the same rest again and never end the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // One line that is not valid UTF-8 is reported and skipped; the entries around it are
        // still returned.
        if (auto text = platform::json::check_utf8(line); !text) {
            std::fprintf(stderr, "Error reading log line: %s\n", text.error().c_str());
            continue;
        }
        // JSON comes first even for app.log. A line that neither this nor the fallback can read is
        // passed over without a message.
        if (auto entry = parse_log_entry_line(line)) entries.push_back(std::move(*entry));
        else if (auto foreign = read_foreign_line(source, line, read_other_line))
            entries.push_back(std::move(*foreign));
    }
    std::ranges::reverse(entries);
    // Cut after the reversal, so the limit keeps the newest: of entries 1 to 5 with a limit of 2,
    // 5 and 4 remain.
    if (max_entries && entries.size() > *max_entries) entries.resize(*max_entries);
    return entries;
}

}  // namespace sessalink
