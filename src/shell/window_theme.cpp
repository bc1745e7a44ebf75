/*
 * Keeps the last chosen window theme as a bare word in a small file and in memory. The constructor
 * reads the file once; after that remember compares with the copy in memory and writes only on a
 * difference.
 */
#include "shell/window_theme.h"

#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/known_folders.h"
#include "platform/regular_file.h"

namespace sessalink::shell {
namespace {

constexpr std::size_t kLongestThemeFile = 64;

std::string_view name_of(WindowTheme theme) { return theme == WindowTheme::dark ? "dark" : "light"; }

}  // namespace

// The match is exact: "dark" is known, while "Dark" or "dark" with a line end gives nothing.
std::optional<WindowTheme> window_theme_named(std::string_view name) {
    if (name == "dark") return WindowTheme::dark;
    if (name == "light") return WindowTheme::light;
    return std::nullopt;
}

std::optional<WindowTheme> read_window_theme(const std::filesystem::path& file) {
    auto text = platform::read_regular_file(file, kLongestThemeFile);
    if (!text) return std::nullopt;
    return window_theme_named(*text);
}

RememberedTheme RememberedTheme::of_app(std::string_view identifier) {
    auto data = platform::local_app_data_folder();
    if (!data) return RememberedTheme(std::nullopt);
    return RememberedTheme(*data / identifier / "window-theme");
}

// file_ is declared before theme_, so it is already set when theme_ is read through it; the
// parameter has been moved from by then.
RememberedTheme::RememberedTheme(std::optional<std::filesystem::path> file)
    : file_(std::move(file)), theme_(file_ ? read_window_theme(*file_) : std::nullopt) {}

Status RememberedTheme::remember(WindowTheme theme) {
    if (!file_ || theme_ == theme) return {};
    std::error_code error;
    std::filesystem::create_directories(file_->parent_path(), error);
    if (error) return fail(fmt::format("Failed to write {}: {}", file_->string(), error.message()));
    if (auto written = platform::write_file_atomically(*file_, name_of(theme)); !written) return written;
    // Set only after the write succeeded, so a failed one is tried again when the same theme comes
    // next.
    theme_ = theme;
    return {};
}

}  // namespace sessalink::shell
