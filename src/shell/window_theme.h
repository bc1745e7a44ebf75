#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/result.h"

namespace sessalink::shell {

enum class WindowTheme { light, dark };

// "light" or "dark", the names the page sends; nothing for any other text.
std::optional<WindowTheme> window_theme_named(std::string_view name);

// The theme kept in `file`; nothing when the file is missing, unreadable, not a regular file or
// holds anything but a theme's name.
std::optional<WindowTheme> read_window_theme(const std::filesystem::path& file);

// The theme the window's page last chose, kept on disk: the next start paints its loading screen
// in it long before the page can say which theme the user chose.
class RememberedTheme {
public:
    // Kept in `<local app data>/<identifier>/window-theme`; nothing is kept without a data folder.
    static RememberedTheme of_app(std::string_view identifier);
    explicit RememberedTheme(std::optional<std::filesystem::path> file);

    const std::optional<WindowTheme>& theme() const { return theme_; }
    // Replaces the file whole, and only when the theme changed: the page sets it at every start.
    Status remember(WindowTheme theme);

private:
    std::optional<std::filesystem::path> file_;
    std::optional<WindowTheme> theme_;
};

}  // namespace sessalink::shell
