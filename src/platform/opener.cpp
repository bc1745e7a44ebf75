#include "platform/opener.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "platform/error_text.h"

namespace sessalink::platform {
namespace {

// The program that hands URLs and folders to the desktop; replaceable for tests.
std::string launcher() {
    const char* configured = std::getenv("SESSALINK_OPENER");
    return configured && *configured ? configured : "xdg-open";
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::string> find_on_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::string file_uri(const std::filesystem::path& absolute_path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char byte : absolute_path.string()) {
        const auto c = static_cast<unsigned char>(byte);
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

Status launch_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail("nothing to launch");
    const auto program = find_on_path(argv[0]);
    if (!program) return fail(fmt::format("{}: program not found", argv[0]));
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // The exec error travels back through a close-on-exec pipe: end of file means the program runs.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(platform::error_text(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return fail(platform::error_text(errno));
    }
    if (child == 0) {
        // The intermediate child exits at once so that the program is adopted and never a zombie here.
        ::setsid();
        if (::fork() == 0) {
            // The program gets no signal blocked, whatever the thread that launched it blocks.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);  // NOLINT(concurrency-mt-unsafe): the child has one thread
            ::execv(program->c_str(), args.data());
            int error = errno;
            (void)!::write(report[1], &error, sizeof error);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    int error = 0;
    const auto got = ::read(report[0], &error, sizeof error);
    ::close(report[0]);
    if (got == sizeof error) return fail(fmt::format("{}: {}", *program, platform::error_text(error)));
    return {};
}

Status open_url(std::string_view url) {
    // The handler gets the URL as a C string, which a NUL would cut short.
    if (url.find('\0') != std::string_view::npos) return fail("Refusing to open a URL that holds a NUL character");
    const auto colon = url.find(':');
    const std::string scheme = colon == std::string_view::npos ? std::string() : lower(url.substr(0, colon));
    if (scheme != "http" && scheme != "https" && scheme != "mailto")
        return fail(
            fmt::format("Refusing to open a URL with scheme '{}': only http, https and mailto are allowed", scheme));
    return launch_detached({launcher(), std::string(url)});
}

Status open_path(const std::filesystem::path& path) {
    // A relative path would name whatever lies under this process's working folder.
    if (!path.is_absolute()) return fail(fmt::format("Refusing to open a relative path: {}", path.string()));
    std::error_code error;
    std::filesystem::path folder = path;
    if (std::filesystem::is_regular_file(folder, error)) folder = folder.parent_path();
    if (!std::filesystem::is_directory(folder, error)) return fail(fmt::format("No such folder: {}", path.string()));
    return launch_detached({launcher(), file_uri(folder)});
}

}  // namespace sessalink::platform
