/*
 * Turns a stored session path into a resolved path with its size, or into a validation error. The
 * checks run from cheap to strict: the raw text, the resolved location against the allowed roots,
 * a closer comparison for the data folder, then the size. The roots are gathered afresh for each
 * check from the home folder and from the functions registered with allow_session_folders, a list
 * kept behind its own mutex.
 */
#include "upload_queue/validation.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "platform/error_text.h"
#include "platform/known_folders.h"

namespace sessalink {
namespace {

std::mutex session_folders_mutex;
std::vector<SessionFolder> session_folders;

std::unexpected<AppError> invalid(std::string message) {
    return std::unexpected(AppError::validation(std::move(message)));
}

// Splits at both kinds of slash and compares whole components, so "a/../b" and "a\..\b" are caught
// while "notes..txt" passes.
bool has_parent_step(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// realpath(3): absolute, every link followed; errno is left set on failure.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) {
    // Given a null buffer, realpath allocates the result with malloc, hence the free as deleter.
    // It fails for a path that does not exist.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::filesystem::path(resolved.get());
}

// Compares component by component, not as text: with the root /d/data, the path /d/data-old/x is
// refused although its text begins with the root. Both arguments must already be resolved.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto path_part = path.begin();
    for (const auto& root_part : root) {
        if (path_part == path.end() || *path_part != root_part) return false;
        ++path_part;
    }
    return true;
}

// Looked up on each check: the folders follow the environment that names them.
std::vector<std::filesystem::path> allowed_roots(const std::filesystem::path& home) {
    std::vector<std::filesystem::path> roots{home / ".sessalink"};
    // Held while the folder functions run, so none of them may call allow_session_folders, which
    // takes the same lock.
    std::lock_guard lock(session_folders_mutex);
    for (SessionFolder folder : session_folders) {
        if (auto found = folder()) roots.push_back(std::move(*found));
    }
    return roots;
}

}  // namespace

// Replaces the whole list; folders named by an earlier call are no longer allowed.
void allow_session_folders(std::vector<SessionFolder> folders) {
    std::lock_guard lock(session_folders_mutex);
    session_folders = std::move(folders);
}

std::expected<ValidatedPath, AppError> validate_session_file(std::string_view path) {
    // Has to look at the text as given, since resolving removes each ".." and leaves no trace of
    // it.
    if (has_parent_step(path)) return invalid(fmt::format("Path contains '..' component: {}", path));

    auto resolved = resolve(std::string(path));
    if (!resolved) return invalid(fmt::format("Failed to resolve path '{}': {}", path, platform::error_text(errno)));

    auto home = platform::home_folder();
    if (!home) return invalid("Could not find home directory");

    bool allowed = false;
    for (const auto& root : allowed_roots(*home)) {
        // The root is resolved as well, or a home folder reached through a link would not match
        // the resolved path. A root that cannot be resolved, such as a folder not yet created, is
        // passed over.
        auto resolved_root = resolve(root);
        if (resolved_root && lies_under(*resolved, *resolved_root)) {
            allowed = true;
            break;
        }
    }
    if (!allowed) return invalid(fmt::format("Path is outside allowed directories: {}", resolved->string()));
    // The data folder's own files are read where they stand: a link below it, even to another of
    // its files, is not followed.
    if (auto data = get_data_dir(); data && lies_in_data_dir(std::string(path))) {
        auto resolved_data = resolve(*data);
        const std::filesystem::path given = std::filesystem::path(path).lexically_normal();
        // The right side is where the file would be if no link lay below the data folder. With the
        // data folder /d and a link /d/a to /d/b, it gives /d/a while the path resolved to /d/b,
        // so the file is refused. A link above the data folder changes both sides alike and does
        // no harm.
        if (!resolved_data || *resolved != *resolved_data / given.lexically_relative(data->lexically_normal()))
            return invalid(fmt::format("Path leads through a symbolic link inside the data folder: {}", path));
    }

    struct stat info {};
    if (::stat(resolved->c_str(), &info) != 0) {
        return invalid(
            fmt::format("Failed to get file metadata for '{}': {}", resolved->string(), platform::error_text(errno)));
    }
    auto size = static_cast<std::uint64_t>(info.st_size);
    // The limit itself is accepted: 104857600 bytes pass, 104857601 do not.
    if (size > max_session_file_bytes) {
        return invalid(fmt::format("File size ({} bytes) exceeds maximum allowed size ({} bytes): {}", size,
                                   max_session_file_bytes, resolved->string()));
    }
    return ValidatedPath{*std::move(resolved), size};
}

}  // namespace sessalink
