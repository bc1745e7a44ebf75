/*
 * Finds the application's folder in the user's home, creates it and its log folder when they are
 * missing, and expands a leading tilde in paths. Without a known home the folder functions fail,
 * while the expansion returns the path as it came.
 */
#include "app/data_dir.h"

#include <system_error>

#include "platform/known_folders.h"

namespace sessalink {
namespace {

constexpr std::string_view no_home = "Could not find home directory";

// Accepts ~, ~/x and ~\x but not ~name, which stays as it is.
bool tilde_applies(std::string_view path) {
    return !path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/' || path[1] == '\\');
}

Status ensure_folder(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::status(folder, error))) return {};
    std::filesystem::create_directories(folder, error);
    if (error) return fail(error.message());
    return {};
}

}  // namespace

Result<std::filesystem::path> get_data_dir() {
    auto home = platform::home_folder();
    if (!home) return fail(std::string(no_home));
    return *home / ".sessalink";
}

Status ensure_data_dir() {
    auto dir = get_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return ensure_folder(*dir);
}

Status ensure_logs_dir() {
    auto dir = get_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return ensure_folder(*dir / "logs");
}

std::string expand_tilde(std::string_view path) {
    return expand_tilde_owned(std::string(path));
}

std::string expand_tilde_owned(std::string path) {
    if (!tilde_applies(path)) return path;
    auto home = platform::home_folder();
    if (!home) return path;
    // Only the tilde is cut, so with the home /home/u the path ~/a becomes /home/u/a.
    return home->string() + path.substr(1);
}

}  // namespace sessalink
