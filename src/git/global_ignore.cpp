#include "git/global_ignore.h"

#include "git/config_files.h"
#include "git/handles.h"
#include "platform/interrupt_after.h"
#include "platform/known_folders.h"

namespace sessalink::git {

namespace fs = std::filesystem;

namespace {

struct Buffer {
    git_buf buf = GIT_BUF_INIT;
    ~Buffer() { git_buf_dispose(&buf); }
};

// libgit2 keeps the home folder it saw when it started; the files are named here so that a changed
// HOME or XDG_CONFIG_HOME counts. A file that is, or includes, something else than a regular file
// is left out: libgit2 would wait on it for good.
Config user_config(const std::string& folder) {
    git_config* raw = nullptr;
    if (git_config_new(&raw) != 0) return nullptr;
    Config config(raw);
    const auto add = [&](const fs::path& file, git_config_level_t level, const git_repository* repository) {
        std::error_code ec;
        if (fs::is_regular_file(file, ec) && check_config_files(std::span(&file, 1)))
            git_config_add_file_ondisk(raw, file.c_str(), level, repository, 0);
    };
    add("/etc/gitconfig", GIT_CONFIG_LEVEL_SYSTEM, nullptr);
    if (auto config_home = platform::roaming_app_data_folder()) {
        add(*config_home / "git" / "config", GIT_CONFIG_LEVEL_XDG, nullptr);
    }
    if (auto home = platform::home_folder()) add(*home / ".gitconfig", GIT_CONFIG_LEVEL_GLOBAL, nullptr);
    if (auto repository = discover_repository(folder)) {
        add(fs::path(git_repository_commondir(repository.get())) / "config", GIT_CONFIG_LEVEL_LOCAL, repository.get());
    }
    return config;
}

std::optional<fs::path> expand_home(const std::string& path) {
    if (path != "~" && !path.starts_with("~/")) return fs::path(path);
    auto home = platform::home_folder();
    if (!home) return std::nullopt;
    return path.size() <= 2 ? *home : *home / path.substr(2);
}

}  // namespace

std::optional<fs::path> global_ignore_file(const std::string& folder) {
    ensure_initialised();
    const platform::InterruptAfter limit(kLongestFileWait);
    if (auto config = user_config(folder)) {
        Buffer value;
        if (git_config_get_string_buf(&value.buf, config.get(), "core.excludesfile") == 0) {
            return expand_home(std::string(value.buf.ptr, value.buf.size));
        }
    }
    auto config_home = platform::roaming_app_data_folder();
    if (!config_home) return std::nullopt;
    return *config_home / "git" / "ignore";
}

}  // namespace sessalink::git
