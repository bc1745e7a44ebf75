#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sessalink {

enum class LogLevel { error, warn, info, debug, trace };

// Which levels reach the application log, per target. Directives are separated by commas: a
// level alone ("info") applies to every target, "target=level" to targets that start with
// `target`, and a bare target means every level for it. The most specific directive wins; a
// target that no directive matches is not logged. Levels (any case): off, error, warn, info,
// debug, trace, or 0 (off) to 5 (trace).
class LevelFilter {
public:
    struct Directive {
        std::string target;                    // empty: every target
        std::optional<LogLevel> most_verbose;  // empty: off
    };

    // Of two directives for the same target, the later one holds.
    explicit LevelFilter(std::vector<Directive> directives);

    bool allows(LogLevel level, std::string_view target) const;

private:
    std::vector<Directive> directives_;  // longest target first
};

// Every directive must be valid (and there must be one); otherwise empty.
std::optional<LevelFilter> parse_level_filter(std::string_view text);
// Skips invalid directives; with none left, only errors pass.
LevelFilter build_env_filter(std::string_view text);

}  // namespace sessalink
