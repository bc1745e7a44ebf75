#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "logs/app_log.h"
#include "logs/rotation.h"
#include "platform/result.h"

namespace sessalink {

// Start-up step: makes the logs folder and sets the application log up; once it is set up,
// later calls do nothing. A failure is printed on standard error as "Failed to initialize
// logging: {e}" and the program goes on without log output.
void start_logging();

// ---- Per-source log files (logs/<source>.log) ----

// Appends one entry to `logs/<source>.log` and emits a record to the application log.
// Callable from any thread. The source must be one of the known log sources.
Status write_provider_log(std::string_view source, std::string_view level, std::string_view message);
Status write_provider_log(std::string_view source, std::string_view level, std::string_view message,
                          const nlohmann::json& details);

// While one lives, the per-source lines its thread writes are kept and appended when it ends, one
// write per file instead of one per line (a scan's saves log thousands of lines). The application
// log still gets each record at once. Within one, only the first on a thread holds.
class HeldLogLines {
public:
    HeldLogLines();
    ~HeldLogLines();
    HeldLogLines(const HeldLogLines&) = delete;
    HeldLogLines& operator=(const HeldLogLines&) = delete;

    // Lines kept per source index; the log module fills and writes them.
    struct Lines;

private:
    std::unique_ptr<Lines> lines_;
};

// For callers that cannot do more than tell the user: a failure is printed on standard error
// as "Logging error: {e}".
void write_provider_log_or_print(std::string_view source, std::string_view level, std::string_view message);
void write_provider_log_or_print(std::string_view source, std::string_view level, std::string_view message,
                                 const nlohmann::json& details);

}  // namespace sessalink
