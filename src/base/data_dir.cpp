/*
 * Locates the application's folder under the home folder, creates it, opens files in it and clears
 * leftovers from it. Functions that need the folder ask get_data_dir, which looks the home folder
 * up again at each call, so no path is held between calls. Whether a path lies inside is decided
 * on its text, while check_own_folders looks at what stands on disk.
 */
#include "base/data_dir.h"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/provider_ids.h"
#include "platform/known_folders.h"
#include "platform/regular_file.h"
#include "platform/temporary_files.h"

namespace sessalink {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view no_home = "Could not find home directory";

// "~" and "~/x" pass; "~x/y" does not, as its second character is no separator.
bool tilde_applies(std::string_view path) {
    return !path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/' || path[1] == '\\');
}

Status ensure_folder(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::status(folder, error))) return {};
    // This call sets the error code anew, so a failed look above counts only if the creation fails
    // too.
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

bool lies_in_data_dir(const std::filesystem::path& path) {
    auto dir = get_data_dir();
    if (!dir) return false;
    // With the data folder /h/.sessalink, "/h/.sessalink/logs/../x" gives "x" and is inside; the
    // folder itself gives "." and "/h/.sessalink-old" gives "../.sessalink-old", both outside. A
    // relative path gives an empty result, also outside.
    const auto relative = path.lexically_normal().lexically_relative(dir->lexically_normal());
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

Status check_own_folders(const std::filesystem::path& folder) {
    auto dir = get_data_dir();
    if (!dir) return std::unexpected(dir.error());
    if (!lies_in_data_dir(folder)) return fail(fmt::format("{} is not inside the data folder", folder.string()));
    std::filesystem::path at = *dir;
    for (const auto& part : folder.lexically_normal().lexically_relative(dir->lexically_normal())) {
        // A trailing separator in `folder` yields an empty last part, which names no further
        // folder.
        if (part.empty()) continue;
        at /= part;
        std::error_code error;
        // symlink_status reports a link as a link even when it leads to a folder. A missing folder
        // fails here too, so the folders must exist before this check.
        if (std::filesystem::symlink_status(at, error).type() != std::filesystem::file_type::directory)
            return fail(fmt::format("{} is not a folder of the data folder's own (a symbolic link?)", at.string()));
    }
    return {};
}

Result<platform::FileHandle> open_data_file(const std::filesystem::path& path) {
    auto dir = get_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return platform::open_regular_file_below(*dir, path);
}

Result<platform::FileHandle> open_log_for_append(const std::filesystem::path& file) {
    // Two parents up from `<data folder>/logs/<name>` is the data folder; a path of another depth
    // would set another root.
    return platform::open_regular_file_below_for_append(file.parent_path().parent_path(), file);
}

Result<platform::FileHandle> open_input_file(const std::filesystem::path& path) {
    return lies_in_data_dir(path) ? open_data_file(path) : platform::open_regular_file(path);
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

std::size_t sweep_abandoned_temporaries(std::chrono::system_clock::time_point started) {
    auto data = get_data_dir();
    if (!data) return 0;
    std::size_t removed = platform::remove_abandoned_temporaries(*data, started) +
                          platform::remove_abandoned_temporaries(*data / "providers", started);
    for (std::string_view provider : provider_ids) {
        const fs::path cache = *data / "sessions" / std::string(provider);
        removed += platform::remove_abandoned_temporaries(cache, started);
        std::error_code error;
        // A cache folder that cannot be listed sets the error, so the loop is skipped and the next
        // provider follows.
        fs::directory_iterator projects(cache, error);
        for (const fs::directory_iterator end; !error && projects != end; projects.increment(error)) {
            std::error_code type_error;
            // is_directory follows links, so the second test keeps the sweep out of folders a link
            // points to.
            if (projects->is_directory(type_error) && !projects->is_symlink(type_error))
                removed += platform::remove_abandoned_temporaries(projects->path(), started);
        }
    }
    return removed;
}

std::string expand_tilde(std::string_view path) { return expand_tilde_owned(std::string(path)); }

std::string expand_tilde_owned(std::string path) {
    if (!tilde_applies(path)) return path;
    auto home = platform::home_folder();
    if (!home) return path;
    // For home "/h", "~/x" becomes "/h" + "/x", and "~" alone adds nothing.
    return home->string() + path.substr(1);
}

}  // namespace sessalink
