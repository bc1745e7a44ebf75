/*
 * Serves the page's log commands from two stores: per-source logs, reached through the logging
 * library, and an activity log of one JSON record per line in day files. Adding a record turns it
 * into text and appends it to the file named after its UTC date. Reading lists the day files
 * newest first and fills one shared vector until the files or the limit run out. The files are the
 * only state kept between calls. Unreadable files and invalid lines are passed over, so one
 * damaged record does not hide the others.
 */
#include "commands/log_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "logs/log_entry.h"
#include "logs/logging.h"
#include "platform/error_text.h"
#include "platform/regular_file.h"
#include "platform/utf8_text.h"
#include "watchers/provider_registry.h"

namespace sessalink::commands {
namespace {

namespace fs = std::filesystem;
using json = CommandValue;

// Missing details appear as an explicit null, so the member is present in each entry the page
// receives.
json optional_details(const std::optional<nlohmann::json>& details) { return details ? json(*details) : json(nullptr); }

json log_entry_json(const LogEntry& entry) {
    return {{"timestamp", entry.timestamp},
            {"level", entry.level},
            {"provider", entry.provider},
            {"message", entry.message},
            {"details", optional_details(entry.details)}};
}

json activity_json(const ActivityLogEntry& entry) {
    return {{"timestamp", entry.timestamp},
            {"type", entry.type},
            {"provider", entry.provider},
            {"message", entry.message},
            {"details", optional_details(entry.details)}};
}

// The zero padding matters to the reader, which sorts the names as text: month 3 is written 03 and
// so sorts before 10, where a plain 3 would sort after it.
std::string day_file_name(platform::UtcTime now) {
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(now)};
    return fmt::format("{:04}-{:02}-{:02}.jsonl", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                       static_cast<unsigned>(day.day()));
}

// One write on a file opened for appending, so concurrent appends never overwrite each other. A
// link in the file's place is not written through: it could point anywhere.
Status append_line(const fs::path& file, std::string_view line) {
    auto fd = open_log_for_append(file);
    if (!fd) return std::unexpected(std::move(fd.error()));
    // The line already ends in its newline, so record and terminator go out in the same write and
    // another appender cannot come between them.
    const auto written = ::write(fd->get(), line.data(), line.size());
    if (written < 0) return fail(platform::error_text(errno));
    // A partial write is reported and not continued, as the remainder could land behind another
    // writer's line.
    if (static_cast<std::size_t>(written) != line.size()) return fail("short write");
    return {};
}

std::vector<fs::path> day_files_newest_first(const fs::path& logs) {
    std::vector<fs::path> files;
    std::error_code error;
    fs::directory_iterator it(logs, error);
    // A logs folder that does not exist yet or cannot be opened gives an empty list, which the
    // page sees as an empty log.
    if (error) return files;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        // An error midway ends the listing but keeps the files found so far.
        if (error) break;
        if (it->path().extension() == ".jsonl") files.push_back(it->path());
    }
    // The paths share one parent folder, so the file names decide the order, and descending names
    // mean the newest day first.
    std::ranges::sort(files, std::greater<>());
    return files;
}

// Appends the file's valid records; false once `limit` records are held.
bool read_day_file(const fs::path& file, std::vector<ActivityLogEntry>& out, std::optional<std::size_t> limit) {
    // A FIFO or a link to a device in a file's place would hang the read or fill the memory.
    auto opened = open_input_file(file);
    // Returns true, meaning carry on: a file that cannot be opened must not keep the older days
    // from being read.
    if (!opened) return true;
    auto text = platform::read_open_file(*opened, platform::longest_line());
    if (!text || !platform::is_valid_utf8(*text)) return true;  // not text: the whole file is passed over
    std::string_view rest = *text;
    while (!rest.empty()) {
        // The limit covers the records of all files together, as out is shared. With a limit of 5
        // and 3 records in the newest file, 2 more come from the next.
        if (limit && out.size() >= *limit) return false;
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // Without a further newline the line is the whole remainder, and rest becomes empty to end
        // the loop. For "a", newline, "b" the rounds yield "a" and then "b".
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        // A line that does not parse, a blank one for instance, is dropped and does not count
        // toward the limit.
        if (auto entry = parse_activity_log_entry_line(line)) out.push_back(std::move(*entry));
    }
    // Tested once more because the last line may have filled the limit; false then spares the
    // caller from opening the next file.
    return !(limit && out.size() >= *limit);
}

}  // namespace

Status append_activity_log(const ActivityLogEntry& entry, platform::UtcTime now) {
    // The folder must exist before the append, since the day file is opened inside it.
    if (auto made = ensure_logs_dir(); !made) return made;
    auto data_dir = get_data_dir();
    if (!data_dir) return std::unexpected(data_dir.error());
    std::string line;
    // Serialized before the file is opened, so a record that cannot be written as JSON leaves the
    // day file untouched.
    if (auto written = serialize_activity_log_entry(entry, line); !written) return written;
    line += '\n';
    return append_line(*data_dir / "logs" / day_file_name(now), line);
}

Result<std::vector<ActivityLogEntry>> read_activity_logs(std::optional<std::size_t> limit) {
    auto data_dir = get_data_dir();
    if (!data_dir) return std::unexpected(data_dir.error());
    std::vector<ActivityLogEntry> entries;
    // A limit of zero returns before the folder is listed. An absent limit does not equal 0, so it
    // goes on and reads everything.
    if (limit == 0u) return entries;
    for (const auto& file : day_files_newest_first(*data_dir / "logs")) {
        if (!read_day_file(file, entries, limit)) break;
    }
    return entries;
}

Result<json> get_provider_logs(const CommandCall& call) {
    const auto max_lines = call.args.optional_count("maxLines");
    const std::string source = call.args.text("provider");
    // A source that is not a known provider is still read, with a null line reader in place of the
    // provider's own.
    const ProviderDescription* provider = find_provider(source);
    auto entries = read_provider_logs(source, max_lines ? std::optional<std::size_t>(*max_lines) : std::nullopt,
                                      provider ? provider->read_log_line : nullptr);
    if (!entries) return std::unexpected(entries.error());
    json reply = json::array();
    for (const auto& entry : *entries) reply.push_back(log_entry_json(entry));
    return reply;
}

Result<json> log_updater_event_command(const CommandCall& call) {
    const nlohmann::json& details = call.args.value("details");
    const auto level = call.args.text("level");
    const auto message = call.args.text("message");
    // Null details select the call without a details argument, so they are not passed on as a
    // value of their own.
    auto written = details.is_null() ? write_provider_log("updater", level, message)
                                     : write_provider_log("updater", level, message, details);
    if (!written) return std::unexpected(written.error());
    return json(nullptr);
}

Result<json> add_activity_log_command(const CommandCall& call) {
    // The entry is checked in full before anything is written, and the error names the argument
    // and the command.
    auto entry = parse_activity_log_entry_arg(call.args.value("entry"));
    if (!entry) return fail(fmt::format("invalid args `entry` for command `{}`: {}", call.name, entry.error()));
    if (auto appended = append_activity_log(*entry, platform::now_utc()); !appended)
        return std::unexpected(appended.error());
    return json(nullptr);
}

Result<json> get_activity_logs_command(const CommandCall& call) {
    const auto limit = call.args.optional_count("limit");
    auto entries = read_activity_logs(limit ? std::optional<std::size_t>(*limit) : std::nullopt);
    if (!entries) return std::unexpected(entries.error());
    json reply = json::array();
    for (const auto& entry : *entries) reply.push_back(activity_json(entry));
    return reply;
}

}  // namespace sessalink::commands
