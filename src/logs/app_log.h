#pragma once

#include <initializer_list>
#include <string_view>

#include "logs/log_filter.h"
#include "platform/result.h"

namespace sessalink {

// Environment variable that holds the level directives of the application log.
inline constexpr const char* log_filter_variable = "SESSALINK_LOG";

// Sets up the application log: the console output (stdout, coloured unless NO_COLOR is
// non-empty) and the app.log output in the logs folder (written by a background thread; when
// its queue is full lines are dropped rather than the caller waiting). The logs folder must
// exist. On failure nothing is installed and records go nowhere. Once it has succeeded, later
// calls do nothing.
Status init_logging();

// Waits until every app.log line queued so far has been written. Returns at once when the
// application log is not set up.
void flush_app_log();

// A text field is written as name="value" with escapes, a raw one as name=value.
struct LogField {
    std::string_view name;
    std::string_view value;
    bool text = true;
};

// Records of one target, the module path (e.g. "sessalink_desktop::commands"; the text must
// outlive the logger, as a literal does). Before the application log is set up, records go
// nowhere.
class Logger {
public:
    constexpr explicit Logger(std::string_view target) : target_(target) {}

    void log(LogLevel level, std::string_view message, std::initializer_list<LogField> fields = {}) const;
    void error(std::string_view message, std::initializer_list<LogField> fields = {}) const {
        log(LogLevel::error, message, fields);
    }
    void warn(std::string_view message, std::initializer_list<LogField> fields = {}) const {
        log(LogLevel::warn, message, fields);
    }
    void info(std::string_view message, std::initializer_list<LogField> fields = {}) const {
        log(LogLevel::info, message, fields);
    }
    void debug(std::string_view message, std::initializer_list<LogField> fields = {}) const {
        log(LogLevel::debug, message, fields);
    }
    // Lets a caller skip building an expensive message.
    bool enabled(LogLevel level) const;

    std::string_view target() const { return target_; }

private:
    std::string_view target_;
};

}  // namespace sessalink
