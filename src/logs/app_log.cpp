/*
 * Carries records from Logger calls and from spdlog's default logger to the console and to
 * app.log. A record passes the level filter on the calling thread, is printed there, and is then
 * queued as a finished line for the writer thread, which alone touches the file. init_logging
 * builds these outputs and publishes them through one atomic pointer; while that is null, records
 * are dropped. A thread can divert its Logger records into a HeldAppLogRecords, whose write()
 * sends them through the same path later.
 */
#include "logs/app_log.h"
#include "logs/held_app_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "base/data_dir.h"
#include "logs/rotation.h"
#include "platform/quoted_text.h"
#include "platform/regular_file.h"
#include "platform/threads.h"
#include "platform/time_format.h"

namespace sessalink {
namespace {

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
        // Levels without a counterpart here, such as spdlog's critical, count as errors.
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
        // For " INFO" this is 1: the padding blank goes out before the colour range starts, so
        // only the word itself is coloured.
        const auto word = level.find_first_not_of(' ');
        dest.append(level.data(), level.data() + word);
        // spdlog declares the range fields mutable, so they can be set through the const message;
        // the console sink reads them after formatting.
        msg.color_range_start = dest.size();
        dest.append(level.data() + word, level.data() + level.size());
        msg.color_range_end = dest.size();
        dest.push_back(' ');
        dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
        dest.push_back('\n');
    }
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// Appends lines to app.log on its own thread with one unbuffered write each, rotating the file
// as the per-source files rotate. The queue holds at most `queue_lines` lines and drops new ones
// while full, so a logging caller never waits; it grows only as lines arrive.
class AppLogWriter {
public:
    AppLogWriter(platform::FileHandle fd, std::filesystem::path file)
        : fd_(std::move(fd)), file_(std::move(file)), thread_([this] {
              platform::name_this_thread("app-log");
              run();
          }) {}
    // Setting the flag under the lock keeps the writer from missing it between its check and its
    // sleep. The join waits until the lines still queued have been handled.
    ~AppLogWriter() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    AppLogWriter(const AppLogWriter&) = delete;
    AppLogWriter& operator=(const AppLogWriter&) = delete;

    void push(std::string line) {
        {
            std::lock_guard lock(mutex_);
            // A dropped line is not counted as accepted, otherwise wait_until_written would wait
            // for a line that never comes.
            if (queue_.size() >= queue_lines) return;
            queue_.push_back(std::move(line));
            ++accepted_;
        }
        // The writer and the flushing threads share one condition variable, so notify_one could
        // wake a flushing thread and leave the writer asleep.
        changed_.notify_all();
    }

    // Returns once every line accepted so far is in the file, or after a bound.
    void wait_until_written() {
        std::unique_lock lock(mutex_);
        // A snapshot, so lines pushed during the wait do not prolong it: with 12 accepted and 9
        // written it waits for three more, however many follow.
        const auto target = accepted_;
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return written_ >= target; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Reached with an empty queue only when stopping, so a stop takes effect after the
            // last queued line.
            if (queue_.empty()) return;
            std::string line = std::move(queue_.front());
            queue_.pop_front();
            // File work happens without the lock, so a slow disk does not hold up push. The
            // descriptor needs no lock because after construction only this thread uses it.
            lock.unlock();
            rotate_when_full();
            write_line(line);
            lock.lock();
            // Counts lines handled, including those write_line gave up on, so a failing disk does
            // not keep flush_app_log waiting for its full bound.
            ++written_;
            changed_.notify_all();
        }
    }

    // A failed rotation keeps appending to the file in hand.
    void rotate_when_full() {
        struct stat info {};
        // The size is taken before the new line goes in: a file of exactly the limit still takes
        // one more line and rotates before the next.
        if (::fstat(fd_.get(), &info) != 0 || std::uintmax_t(info.st_size) <= log_rotation_bytes) return;
        if (!rotate_log_file(file_)) return;
        auto reopened = open_log_for_append(file_);
        if (!reopened) return;
        fd_ = std::move(*reopened);
    }

    void write_line(std::string_view line) const {
        const char* data = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            // A write may take only part of the line. If 60 of 100 bytes are taken, the loop goes
            // on at byte 60 with 40 left.
            const auto written = ::write(fd_.get(), data, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;  // nowhere left to report it
            data += written;
            left -= std::size_t(written);
        }
    }

    platform::FileHandle fd_;
    const std::filesystem::path file_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::uint64_t accepted_ = 0;
    std::uint64_t written_ = 0;
    bool stopping_ = false;
    // Declared last: members are initialised in declaration order, and the thread uses the others
    // as soon as it starts.
    std::thread thread_;
};

struct AppLog {
    LevelFilter filter;
    std::shared_ptr<spdlog::sinks::sink> console;
    std::unique_ptr<AppLogWriter> file;
};

// Set once and kept until the process ends, so the writer thread runs until then.
std::atomic<AppLog*> installed{nullptr};

// The caller has checked the filter.
void emit(const AppLog& log, LogLevel level, std::string_view target, std::string_view body) {
    // One time for both outputs, so the console line and the app.log line of a record agree.
    const auto now = spdlog::log_clock::now();
    try {
        log.console->log(spdlog::details::log_msg(now, {}, "", to_spdlog(level), body));
        // Only the file's line names the target; the console shows the bare body. The reader of
        // app.log in logging.cpp looks for this ": " separator.
        const auto file_body = fmt::format("{}: {}", target, body);
        spdlog::memory_buf_t line;
        LineFormatter().format(spdlog::details::log_msg(now, {}, "", to_spdlog(level), file_body), line);
        log.file->push(std::string(line.data(), line.size()));
    } catch (...) {
        // A failed record is dropped; logging never fails its caller.
    }
}

// Lets code that logs through spdlog's default logger reach the same outputs and filter.
class FacadeSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    explicit FacadeSink(const AppLog& log) : log_(log) {}

protected:
    // With null_mutex the base class takes no lock here; the console sink and the writer's queue
    // lock for themselves. The filter is checked here because the facade logger passes every level
    // on.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const auto level = from_spdlog(msg.level);
        if (!log_.filter.allows(level, facade_target)) return;
        emit(log_, level, facade_target, std::string_view(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    const AppLog& log_;
};

// "Saved" with a raw field count=3 and a text field name=a becomes: Saved count=3 name="a".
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
        body += platform::quote_debug(field.value);
    }
    return body;
}

LevelFilter filter_from_environment() {
    if (const char* text = std::getenv(log_filter_variable); text && *text) {
        // The strict parser is used, so one invalid directive discards the whole variable and
        // "info" applies, as it does when the variable is unset or empty.
        if (auto filter = parse_level_filter(text)) return *filter;
    }
    return build_env_filter("info");
}

spdlog::color_mode console_colours() {
    const char* no_color = std::getenv("NO_COLOR");
    // Mode "always" colours the output even when stdout is not a terminal, for example when it is
    // piped.
    return no_color && *no_color ? spdlog::color_mode::never : spdlog::color_mode::always;
}

Result<std::unique_ptr<AppLog>> build_app_log() {
    auto dir = get_data_dir();
    if (!dir) return std::unexpected(dir.error());
    auto file = *dir / "logs" / "app.log";
    auto fd = open_log_for_append(file);
    if (!fd) return std::unexpected(std::move(fd.error()));
    auto log = std::make_unique<AppLog>(filter_from_environment());
    try {
        // This starts the writer thread. If the console sink below throws, destroying `log` stops
        // and joins that thread again.
        log->file = std::make_unique<AppLogWriter>(std::move(*fd), std::move(file));
        log->console = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(console_colours());
        log->console->set_formatter(std::make_unique<LineFormatter>());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return log;
}

void install_facade(const AppLog& log) {
    auto facade = std::make_shared<spdlog::logger>(std::string(facade_target), std::make_shared<FacadeSink>(log));
    // A new spdlog logger starts at info and would hide debug and trace records before FacadeSink
    // could apply the real filter.
    facade->set_level(spdlog::level::trace);
    spdlog::set_default_logger(std::move(facade));
}

}  // namespace

Status init_logging() {
    static std::mutex init_mutex;
    // Two first calls at once would otherwise each build a log, with two writer threads on one
    // file.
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
    // Published last and with release order, so a thread that loads a non-null pointer sees a
    // completely built log.
    installed.store(kept, std::memory_order_release);
    return {};
}

void flush_app_log() {
    AppLog* log = installed.load(std::memory_order_acquire);
    if (!log) return;
    log->file->wait_until_written();
}

namespace {
// Per thread, null while records go straight out; set and restored by HoldAppLogRecords.
thread_local HeldAppLogRecords* held_records = nullptr;
}  // namespace

void Logger::log(LogLevel level, std::string_view message, std::initializer_list<LogField> fields) const {
    const AppLog* log = installed.load(std::memory_order_acquire);
    if (!log || !log->filter.allows(level, target_)) return;
    // The filter has been applied by now, so held records are written later without a second
    // check.
    if (held_records) held_records->add(level, target_, record_body(message, fields));
    else emit(*log, level, target_, record_body(message, fields));
}

void HeldAppLogRecords::add(LogLevel level, std::string_view target, std::string body) {
    records_.push_back({level, target, std::move(body)});
}

// The time in each line is taken by emit, so held records show when they were written out, not
// when they were made. Without an installed log they are discarded.
void HeldAppLogRecords::write() {
    const AppLog* log = installed.load(std::memory_order_acquire);
    if (log) {
        for (const Record& record : records_) emit(*log, record.level, record.target, record.body);
    }
    records_.clear();
}

// Remembering the previous target lets holders nest: when the inner one ends, the outer one
// receives records again. Since the pointer is per thread, a holder must be destroyed on the
// thread that made it, in reverse order of creation.
HoldAppLogRecords::HoldAppLogRecords(HeldAppLogRecords& into) : previous_(std::exchange(held_records, &into)) {}

HoldAppLogRecords::~HoldAppLogRecords() { held_records = previous_; }

bool Logger::enabled(LogLevel level) const {
    const AppLog* log = installed.load(std::memory_order_acquire);
    return log && log->filter.allows(level, target_);
}

}  // namespace sessalink
