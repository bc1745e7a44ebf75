/*
 * Replaces the program's file on Linux and starts the new program in the same process.
 * `running_executable` must be called once before the file is replaced, since it keeps the path
 * from its first call. `restart_application` then rebuilds the argument list from /proc, marks
 * open descriptors to close and calls execv on that path.
 */
#include "platform/error_text.h"
#include "shell/plugins/self_update.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/regular_file.h"

namespace sessalink::shell {
namespace {

// Far more than the kernel passes to a program.
constexpr std::size_t kLongestCommandLine = std::size_t{16} << 20;

// Each argument in the file ends with a NUL: "app", NUL, "-v", NUL gives two arguments, and an
// empty argument between two NULs is kept. An unreadable file gives an empty list.
std::vector<std::string> own_arguments() {
    const std::string all = platform::read_regular_file("/proc/self/cmdline", kLongestCommandLine).value_or("");
    std::vector<std::string> args;
    for (std::size_t start = 0; start < all.size();) {
        const auto end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    return args;
}

// The new program must not inherit the listening socket, the database or the log files.
void close_descriptors_on_exec() {
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return;
    const int own = ::dirfd(fds);
    while (const dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        // Marking instead of closing keeps the descriptors usable if execv fails. Standard streams
        // stay open, and "." and ".." are passed over because atoi makes them 0.
        if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::closedir(fds);
}

}  // namespace

const std::filesystem::path& running_executable() {
    // Once the file is replaced, /proc/self/exe names the old, deleted program: resolve it first.
    static const std::filesystem::path path = [] {
        std::error_code error;
        auto resolved = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::filesystem::path("/proc/self/exe") : resolved;
    }();
    return path;
}

Status replace_executable(const std::filesystem::path& executable, std::string_view package) {
    struct stat current {};
    if (::stat(executable.c_str(), &current) != 0)
        return fail(fmt::format("Failed to install the update: {}: {}", executable.string(), platform::error_text(errno)));
    // The mask keeps the permission bits, with set-user-ID, set-group-ID and sticky, and drops the
    // file type that st_mode also holds.
    auto written = platform::write_file_atomically(executable, package, {.mode = current.st_mode & 07777});
    if (!written) return fail(fmt::format("Failed to install the update: {}", written.error()));
    return {};
}

Status restart_application() {
    const std::filesystem::path& program = running_executable();
    std::vector<std::string> args = own_arguments();
    if (args.empty()) args.push_back(program.string());
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must not change from here to execv.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    close_descriptors_on_exec();
    // execv discards this process's memory, and with it any output still buffered.
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(program.c_str(), argv.data());
    return fail(fmt::format("Failed to restart: {}", platform::error_text(errno)));
}

}  // namespace sessalink::shell
