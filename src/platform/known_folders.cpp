/*
 * Finds per-user folders from environment variables first and from the account's home directory
 * second. A variable counts only when it holds an absolute path; an unset, empty or relative one
 * is passed over, and the two data folders then append a fixed subpath to the home. The result is
 * a path that nothing here creates or checks for existence.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace sessalink::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_from_password_database() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size; 16384 bytes serve then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return std::nullopt;
    // The path copies the text, which lives in `buffer` and ends with this call.
    return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> env_or_home_child(const char* name, const char* child) {
    if (auto folder = absolute_env(name)) return folder;
    auto home = home_folder();
    if (!home) return std::nullopt;
    return *home / child;
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
    if (auto home = absolute_env("HOME")) return home;
    return home_from_password_database();
}

std::optional<std::filesystem::path> local_app_data_folder() {
    return env_or_home_child("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> roaming_app_data_folder() {
    return env_or_home_child("XDG_CONFIG_HOME", ".config");
}

}  // namespace sessalink::platform
