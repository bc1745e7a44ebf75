/*
 * Shifts the numbered generations of a log by renames alone, so no log data is copied.
 */
#include "logs/rotation.h"

#include <fmt/format.h>

namespace sessalink {
namespace {

namespace fs = std::filesystem;

constexpr int generations = 5;

fs::path generation(const fs::path& file, int number) { return fs::path(fmt::format("{}.{}", file.string(), number)); }

}  // namespace

Status rotate_log_file(const fs::path& file) {
    std::error_code error;
    // Going down from 4 keeps a rename from overwriting an unmoved generation: file.4 replaces
    // file.5, then file.3 becomes file.4.
    for (int n = generations - 1; n >= 1; --n) {
        const auto older = generation(file, n);
        if (!fs::exists(fs::status(older, error))) continue;
        fs::rename(older, generation(file, n + 1), error);
        if (error) return fail(error.message());
    }
    fs::rename(file, generation(file, 1), error);
    if (error) return fail(error.message());
    return {};
}

}  // namespace sessalink
