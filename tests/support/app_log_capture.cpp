/*
 * Lets tests read what the application logs. The first use sets logging up in a temporary home,
 * and the readers go through that same step before they flush and read the file, so tests may call
 * them in any order.
 */
#include "support/app_log_capture.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "base/data_dir.h"
#include "logs/app_log.h"
#include "support/temp_home.h"

namespace sessalink {
namespace {

// Unsets a variable for one scope.
class WithoutEnv {
public:
    explicit WithoutEnv(const char* name) : name_(name) {
        // Copies the value before the variable is unset, as the pointer from getenv may not stay
        // valid after that.
        if (const char* value = std::getenv(name)) saved_ = value;
        unsetenv(name);
    }
    ~WithoutEnv() {
        if (saved_) setenv(name_, saved_->c_str(), 1);
    }
    WithoutEnv(const WithoutEnv&) = delete;
    WithoutEnv& operator=(const WithoutEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

}  // namespace

const std::filesystem::path& app_log_home() {
    static const TempDir folder;
    // A static initialiser runs once, even with several threads. If it throws, the next call tries
    // again.
    static const bool ready = [] {
        TempHome home(folder.path().string());
        WithoutEnv filter(log_filter_variable), colour("NO_COLOR");
        if (!ensure_logs_dir() || !init_logging()) throw std::runtime_error("could not set up the application log");
        return true;
    }();
    (void)ready;
    return folder.path();
}

std::vector<std::string> app_log_lines() {
    const auto file = app_log_home() / ".sessalink" / "logs" / "app.log";
    flush_app_log();
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string app_log_line_with(std::string_view text) {
    for (auto& line : app_log_lines())
        if (line.find(text) != std::string::npos) return line;
    return {};
}

}  // namespace sessalink
