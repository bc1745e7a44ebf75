#include "projects/project_metadata.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "logs/app_log.h"
#include "platform/blank_text.h"
#include "platform/error_text.h"
#include "platform/json_read.h"
#include "platform/path_component.h"
#include "platform/regular_file.h"

namespace sessalink {
namespace {

constexpr std::string_view github_host = "github.com";
constexpr std::size_t max_git_config_bytes = 1024 * 1024;
// A larger file is no manifest (a link to /dev/zero never ends).
constexpr std::size_t max_manifest_bytes = 1024 * 1024;

const Logger metadata_log{"sessalink_desktop::projects::project_metadata"};

bool is_unsafe_folder_char(char c) {
    switch (c) {
        case '|':
        case '<':
        case '>':
        case '"':
        case '?':
        case '*':
        case ':':
        case ' ':
        case '/':
        case '\\': return true;
        default: return false;
    }
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Only a regular file of at most `limit` bytes is read: opening a FIFO would block.
std::optional<std::string> read_utf8_file(const std::string& path, std::size_t limit) {
    auto text = platform::read_regular_file(path, limit);
    if (!text) {
        metadata_log.warn(fmt::format("Skipping {}: {}", path, text.error()));
        return std::nullopt;
    }
    if (!platform::json::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

// A present, readable manifest's text; a missing one passes on silently, an unreadable one with a
// warning.
std::optional<std::string> read_manifest(std::string_view cwd, std::string_view file_name) {
    std::string path = fmt::format("{}/{}", cwd, file_name);
    if (!exists(path)) return std::nullopt;
    return read_utf8_file(path, max_manifest_bytes);
}

std::optional<std::string> package_json_name(const std::string& text) {
    auto json = platform::json::parse(text);
    if (!json || !json->is_object()) return std::nullopt;
    auto name = json->find("name");
    if (name == json->end() || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
}

// A `name = …` line's value between its first "=" and the next one, trimmed, without its
// surrounding double and then single quotes.
std::optional<std::string> scanned_name(std::string_view line) {
    line = platform::trim_blanks(line);
    if (!line.starts_with("name") || line.find('=') == std::string_view::npos) return std::nullopt;
    std::string_view value = line.substr(line.find('=') + 1);
    value = platform::trim_blanks(value.substr(0, value.find('=')));
    for (char quote : {'"', '\''}) {
        while (value.starts_with(quote)) value.remove_prefix(1);
        while (value.ends_with(quote)) value.remove_suffix(1);
    }
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

// The first name line of the file, or of its sections in `sections` when that is not empty.
std::optional<std::string> scan_name_lines(const std::string& text, std::initializer_list<std::string_view> sections) {
    std::istringstream lines(text);
    bool inside = sections.size() == 0;
    for (std::string line; std::getline(lines, line);) {
        const std::string_view trimmed = platform::trim_blanks(line);
        if (sections.size() != 0 && trimmed.starts_with("[")) {
            inside = std::find(sections.begin(), sections.end(), trimmed) != sections.end();
        } else if (inside) {
            if (auto name = scanned_name(trimmed)) return name;
        }
    }
    return std::nullopt;
}

// The first name line anywhere in the file decides, whatever table it stands in.
std::optional<std::string> cargo_name(const std::string& text) { return scan_name_lines(text, {}); }

std::optional<std::string> pyproject_name(const std::string& text) {
    return scan_name_lines(text, {"[project]", "[tool.poetry]"});
}

std::optional<std::string> go_module_name(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::string_view trimmed = platform::trim_blanks(line);
        if (!trimmed.starts_with("module ")) continue;
        std::string_view module_path = platform::trim_blanks(trimmed.substr(7));
        auto slash = module_path.rfind('/');
        return std::string(slash == std::string_view::npos ? module_path : module_path.substr(slash + 1));
    }
    return std::nullopt;
}

std::optional<std::string> folder_name(std::string_view cwd) {
    auto last = platform::last_path_component(cwd);
    if (!last || !platform::json::is_valid_utf8(*last)) return std::nullopt;
    return std::string(*last);
}

// A declared name that cannot name the project's folder (empty, "." or "..", longer than a file
// name, holding a control character) is no name: the next source, at last the folder's own
// name, gives it.
bool names_a_folder(std::string_view name) {
    const std::string folder = project_folder_name(name);
    return !folder.empty() && platform::check_path_component(folder, "project folder name");
}

struct NameSource {
    std::string_view file_name;
    std::string_view project_type;
    std::optional<std::string> (*read_name)(const std::string& text);
};

constexpr std::array<NameSource, 4> manifest_sources{{
    {"package.json", "nodejs", package_json_name},
    {"Cargo.toml", "rust", cargo_name},
    {"pyproject.toml", "python", pyproject_name},
    {"go.mod", "go", go_module_name},
}};

// The value between the first "=" of a `key = value` line and the next one, trimmed.
std::string_view config_value(std::string_view line) {
    std::string_view value = line.substr(line.find('=') + 1);
    return platform::trim_blanks(value.substr(0, value.find('=')));
}

bool is_origin_header(std::string_view line) {
    return line.starts_with("[remote \"origin\"]") || line.starts_with("[remote 'origin']");
}

// The first non-empty `url` of a `[remote "origin"]` section of the repository rooted exactly
// at `cwd` (a session in a sub-folder does not take its parent's remote). The file is read as
// text: a git library would also apply the user's global URL rewrites.
std::optional<std::string> origin_remote(std::string_view cwd) {
    std::string config_path = fmt::format("{}/.git/config", cwd);
    struct stat info {};
    if (::stat(config_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (static_cast<std::uintmax_t>(info.st_size) > max_git_config_bytes) return std::nullopt;
    auto text = read_utf8_file(config_path, max_git_config_bytes);
    if (!text) return std::nullopt;

    std::istringstream lines(*text);
    std::string raw_line;
    bool in_origin = false;
    while (std::getline(lines, raw_line)) {
        std::string_view line = platform::trim_blanks(raw_line);
        if (is_origin_header(line)) {
            in_origin = true;
        } else if (line.starts_with("[")) {
            in_origin = false;
        } else if (in_origin && line.starts_with("url") && line.find('=') != std::string_view::npos) {
            std::string_view url = config_value(line);
            if (!url.empty()) return normalize_git_remote(url);
        }
    }
    return std::nullopt;
}

// The folder's real path.
Result<std::string> check_folder(std::string_view cwd) {
    std::string path(cwd);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(fmt::format("Directory does not exist: {}", cwd));
    if (!S_ISDIR(info.st_mode)) return fail(fmt::format("Path is not a directory: {}", cwd));
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return fail(fmt::format("Failed to resolve path '{}': {}", cwd, platform::error_text(errno)));
    return std::string(resolved.get());
}

}  // namespace

Result<ProjectMetadata> extract_project_metadata(std::string_view cwd) {
    auto real = check_folder(cwd);
    if (!real) return std::unexpected(std::move(real.error()));

    ProjectMetadata metadata{.cwd = std::string(cwd), .real_cwd = std::move(*real)};
    bool named = false;
    for (const NameSource& source : manifest_sources) {
        auto text = read_manifest(cwd, source.file_name);
        if (!text) continue;
        if (auto name = source.read_name(*text); name && names_a_folder(*name)) {
            metadata.project_name = std::move(*name);
            metadata.project_type = source.project_type;
            named = true;
            break;
        }
    }
    if (!named) {
        auto name = folder_name(metadata.real_cwd);
        if (!name) return fail("Invalid directory name");
        metadata.project_name = std::move(*name);
        metadata.project_type = "generic";
    }
    metadata.git_remote_url = origin_remote(cwd);
    return metadata;
}

std::string project_folder_name(std::string_view project_name) {
    std::string folder(project_name);
    for (char& c : folder) {
        if (is_unsafe_folder_char(c)) c = '-';
    }
    auto start = folder.find_first_not_of('-');
    if (start == std::string::npos) return {};
    auto end = folder.find_last_not_of('-');
    return folder.substr(start, end - start + 1);
}

std::string normalize_git_remote(std::string_view url) {
    std::string scp_prefix = fmt::format("git@{}:", github_host);
    std::string ssh_prefix = fmt::format("ssh://git@{}/", github_host);
    for (const std::string& prefix : {scp_prefix, ssh_prefix}) {
        if (url.starts_with(prefix)) return fmt::format("https://{}/{}", github_host, url.substr(prefix.size()));
    }
    return std::string(url);
}

}  // namespace sessalink
