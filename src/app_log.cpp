/*
 * Sends log records to the console and to app.log under one level filter. init_logging builds the
 * log once and publishes it through an atomic pointer; until then records are dropped. A record
 * that passes the filter goes to emit, which prints it at once and queues it for the single thread
 * that writes the file. Records from spdlog's default logger join the same path through a sink of
 * their own. flush_app_log queues a numbered flush and waits until the file sink has counted that
 * far.
 */
#include "app_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "data_dir.h"
#include "platform/time_format.h"

namespace sessalink {
namespace {

// When this many records wait, a new one overwrites the oldest, so a slow disk costs lines and
// does not hold up the caller.
constexpr std::size_t queue_lines = 128'000;
// Records that other code sends through spdlog's own default logger carry this target.
constexpr std::string_view facade_target = "sessalink_desktop";

spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
        case LogLevel::error: return spdlog::level::err;
        case LogLevel::warn: return spdlog::level::warn;
        case LogLevel::info: return spdlog::level::info;
        case LogLevel::debug: return spdlog::level::debug;
        case LogLevel::trace: return spdlog::level::trace;
    }
    return spdlog::level::info;
}

LogLevel from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return LogLevel::trace;
        case spdlog::level::debug: return LogLevel::debug;
        case spdlog::level::info: return LogLevel::info;
        case spdlog::level::warn: return LogLevel::warn;
        default: return LogLevel::error;
    }
}

std::string_view aligned_level(spdlog::level::level_enum level) {
    switch (from_spdlog(level)) {
        case LogLevel::trace: return "TRACE";
        case LogLevel::debug: return "DEBUG";
        case LogLevel::info: return " INFO";
        case LogLevel::warn: return " WARN";
        case LogLevel::error: return "ERROR";
    }
    return " INFO";
}

// "<time> <level> <payload>": the level padded to five characters and marked for colouring.
class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const auto time = platform::format_app_log_time(std::chrono::time_point_cast<std::chrono::nanoseconds>(msg.time));
        const auto level = aligned_level(msg.level);
        dest.append(time.data(), time.data() + time.size());
        dest.push_back(' ');
        // For " INFO" this is 1: the padding is written before the coloured range starts, so only
        // the letters are coloured. Each name has a letter, so a position is always found.
        const auto word = level.find_first_not_of(' ');
        dest.append(level.data(), level.data() + word);
        msg.color_range_start = dest.size();
        dest.append(level.data() + word, level.data() + level.size());
        msg.color_range_end = dest.size();
        dest.push_back(' ');
        dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
        dest.push_back('\n');
    }
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// Appends each line to app.log with one unbuffered write, so a line is in the file as soon as
// the writer thread has handled it. Counts handled flushes so a caller can wait for one.
class AppLogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit AppLogFileSink(int fd) : fd_(fd) { set_formatter_(std::make_unique<LineFormatter>()); }
    ~AppLogFileSink() override { ::close(fd_); }
    AppLogFileSink(const AppLogFileSink&) = delete;
    AppLogFileSink& operator=(const AppLogFileSink&) = delete;

    // Returns once flush number `ticket` (counting from 1) has been handled, or after a bound
    // in case the queue dropped it.
    void wait_for_flush(std::uint64_t ticket) {
        std::unique_lock lock(flushed_mutex_);
        flushed_changed_.wait_for(lock, std::chrono::seconds(10), [&] { return flushed_ >= ticket; });
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        const char* data = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            // A write may take only part of the line: of 100 bytes with 60 written, the next round
            // sends the other 40. A call broken off by a signal is repeated.
            const auto written = ::write(fd_, data, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;  // nowhere left to report it
            data += written;
            left -= std::size_t(written);
        }
    }

    // The lines went out with write already, so there is no buffer to empty; the flush only counts
    // itself and wakes the waiting callers.
    void flush_() override {
        {
            std::lock_guard lock(flushed_mutex_);
            ++flushed_;
        }
        flushed_changed_.notify_all();
    }

private:
    int fd_;
    std::mutex flushed_mutex_;
    std::condition_variable flushed_changed_;
    std::uint64_t flushed_ = 0;
};

struct AppLog {
    // Must stay the first member: build_app_log creates the struct from the filter alone.
    LevelFilter filter;
    std::shared_ptr<spdlog::sinks::sink> console;
    std::shared_ptr<AppLogFileSink> file_sink;
    // spdlog's asynchronous logger holds its pool only weakly, so this pointer keeps the writer
    // thread alive.
    std::shared_ptr<spdlog::details::thread_pool> writer;
    std::shared_ptr<spdlog::async_logger> file;
    // Guards flush_tickets and keeps the queued flushes in the order of their tickets.
    std::mutex flush_mutex;
    std::uint64_t flush_tickets = 0;
};

// Set once and kept until the process ends, so the writer thread runs until then.
std::atomic<AppLog*> installed{nullptr};

// The caller has checked the filter.
void emit(const AppLog& log, LogLevel level, std::string_view target, std::string_view body) {
    const auto now = spdlog::log_clock::now();
    try {
        // The console line is written here on the caller's thread and without the target; only the
        // file line carries the target and goes through the queue.
        log.console->log(spdlog::details::log_msg(now, {}, "", to_spdlog(level), body));
        const auto file_body = fmt::format("{}: {}", target, body);
        log.file->log(now, {}, to_spdlog(level), file_body);
    } catch (...) {
        // A failed record is dropped; logging never fails its caller.
    }
}

// Lets code that logs through spdlog's default logger reach the same outputs and filter.
class FacadeSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    explicit FacadeSink(const AppLog& log) : log_(log) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const auto level = from_spdlog(msg.level);
        // The facade's logger lets every level through, so the filter decides here.
        if (!log_.filter.allows(level, facade_target)) return;
        emit(log_, level, facade_target, std::string_view(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    const AppLog& log_;
};

void append_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                } else {
                    out += c;
                }
        }
    }
}

// Appends the fields to the message: "saved" with a number count and a text name gives saved
// count=3 name="a b". Only text values are quoted and escaped.
std::string record_body(std::string_view message, std::initializer_list<LogField> fields) {
    std::string body(message);
    for (const auto& field : fields) {
        body += ' ';
        body += field.name;
        body += '=';
        if (!field.text) {
            body += field.value;
            continue;
        }
        body += '"';
        append_escaped(body, field.value);
        body += '"';
    }
    return body;
}

LevelFilter filter_from_environment() {
    if (const char* text = std::getenv(log_filter_variable); text && *text) {
        if (auto filter = parse_level_filter(text)) return *filter;
    }
    return build_env_filter("info");
}

// Colour is on also when the output is not a terminal; a NO_COLOR that is set but empty does not
// turn it off.
spdlog::color_mode console_colours() {
    const char* no_color = std::getenv("NO_COLOR");
    return no_color && *no_color ? spdlog::color_mode::never : spdlog::color_mode::always;
}

// Creates the file but not its folder: without the logs folder the open fails and the error is
// returned.
Result<int> open_app_log() {
    auto dir = get_data_dir();
    if (!dir) return std::unexpected(dir.error());
    const auto path = *dir / "logs" / "app.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(std::strerror(errno));
    return fd;
}

Result<std::unique_ptr<AppLog>> build_app_log() {
    auto fd = open_app_log();
    if (!fd) return std::unexpected(fd.error());
    auto log = std::make_unique<AppLog>(filter_from_environment());
    // From here the sink owns the descriptor, so a failure below closes it with the log.
    log->file_sink = std::make_shared<AppLogFileSink>(*fd);
    try {
        log->console = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(console_colours());
        log->console->set_formatter(std::make_unique<LineFormatter>());
        // A single writer thread keeps the lines in the order they were queued.
        log->writer = std::make_shared<spdlog::details::thread_pool>(queue_lines, 1);
        log->file = std::make_shared<spdlog::async_logger>("app.log", log->file_sink, log->writer,
                                                           spdlog::async_overflow_policy::overrun_oldest);
        // A new spdlog logger starts at info and would drop debug and trace records that the
        // filter has let through.
        log->file->set_level(spdlog::level::trace);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return log;
}

void install_facade(const AppLog& log) {
    auto facade = std::make_shared<spdlog::logger>(std::string(facade_target), std::make_shared<FacadeSink>(log));
    facade->set_level(spdlog::level::trace);
    spdlog::set_default_logger(std::move(facade));
}

}  // namespace

// Once logging is installed, later calls succeed without doing anything; after a failure nothing
// is installed, so a call can try again.
Status init_logging() {
    static std::mutex init_mutex;
    std::lock_guard lock(init_mutex);
    if (installed.load(std::memory_order_acquire)) return {};
    auto log = build_app_log();
    if (!log) return std::unexpected(log.error());
    AppLog* kept = log->release();
    try {
        install_facade(*kept);
    } catch (const std::exception& e) {
        delete kept;
        return fail(e.what());
    }
    // Stored last and with release order, so a thread that loads the pointer sees the finished
    // log.
    installed.store(kept, std::memory_order_release);
    return {};
}

void flush_app_log() {
    AppLog* log = installed.load(std::memory_order_acquire);
    if (!log) return;
    std::uint64_t ticket;
    {
        std::lock_guard lock(log->flush_mutex);
        ticket = ++log->flush_tickets;
        // The flush goes through the same queue as the lines, so once it is counted the lines
        // queued before it have been handled.
        log->file->flush();
    }
    log->file_sink->wait_for_flush(ticket);
}

void Logger::log(LogLevel level, std::string_view message, std::initializer_list<LogField> fields) const {
    const AppLog* log = installed.load(std::memory_order_acquire);
    if (!log || !log->filter.allows(level, target_)) return;
    emit(*log, level, target_, record_body(message, fields));
}

// Lets a caller skip the work for a message that would be dropped; false until logging is
// installed.
bool Logger::enabled(LogLevel level) const {
    const AppLog* log = installed.load(std::memory_order_acquire);
    return log && log->filter.allows(level, target_);
}

}  // namespace sessalink
