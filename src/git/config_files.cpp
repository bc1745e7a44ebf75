/*
 * Checks configuration files before libgit2 opens them, and stops at the first one that exists but
 * cannot be read as a regular file. Candidates come from libgit2's own search paths and from the
 * repository's common folder. Each is read with a size limit, a small parser pulls the include
 * paths out of its text, and those are resolved and checked the same way, one level deeper.
 */
#include "git/config_files.h"

#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "git/handles.h"
#include "platform/known_folders.h"
#include "platform/regular_file.h"

namespace sessalink::git {

namespace fs = std::filesystem;

namespace {

// git's own limit on nested includes; deeper ones are an error there.
constexpr int kIncludeDepth = 10;
// 16 MiB, the limit handed to every read here.
constexpr std::size_t kLongestConfigFile = std::size_t{16} << 20;

// Reads the text as git does where it matters for includes: over-reading a key costs only a
// check of one more file.
class IncludeReader {
public:
    // Keeps only a view, so the text must outlive the reader.
    explicit IncludeReader(std::string_view text) : text_(text) {}

    std::vector<std::string> run() {
        // Each pass moves forward: even a line without a usable key is skipped up to its newline,
        // so malformed text cannot stall the loop.
        while (at_ < text_.size()) {
            skip_blanks();
            if (at_ >= text_.size()) break;
            const char c = text_[at_];
            if (c == '\n' || c == '\r') {
                ++at_;
            } else if (c == '#' || c == ';') {
                skip_line();
            } else if (c == '[') {
                section();
            } else {
                entry();
            }
        }
        return std::move(paths_);
    }

private:
    void skip_blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    }
    void skip_line() {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
    }
    // The cast matters because tolower is undefined for negative char values. Section names and
    // keys are compared in lower case.
    static char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

    // "[name]", "[name "sub"]" or the old "[name.sub]"; an entry may follow on the same line.
    void section() {
        ++at_;
        std::string name;
        // Stops at a quote, dot or blank, so [includeIf "gitdir:~/w/"] gives the name "includeif".
        while (at_ < text_.size() && std::string_view("]\" \t\n.").find(text_[at_]) == std::string_view::npos) {
            name += lower(text_[at_++]);
        }
        for (bool quoted = false; at_ < text_.size() && text_[at_] != '\n';) {
            const char c = text_[at_++];
            // Steps over the escaped character, so \" does not close the quoted part and a "]"
            // after it does not end the header.
            if (quoted && c == '\\' && at_ < text_.size()) {
                ++at_;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ']' && !quoted) {
                break;
            }
        }
        // The condition of an includeIf is not evaluated; its path is checked whether or not it
        // would apply.
        in_include_ = name == "include" || name == "includeif";
    }

    void entry() {
        std::string key;
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '-')) {
            key += lower(text_[at_++]);
        }
        skip_blanks();
        // A key without "=" has no value to read, so the rest of the line is dropped.
        if (key.empty() || at_ >= text_.size() || text_[at_] != '=') {
            skip_line();
            return;
        }
        ++at_;
        // Read even outside an include section, because a value can continue over several lines,
        // and those must not be taken for entries or headers.
        std::string value = read_value();
        if (in_include_ && key == "path" && !value.empty()) paths_.push_back(std::move(value));
    }

    // Quotes, escapes and continued lines; a comment ends the value, blanks around it go.
    std::string read_value() {
        skip_blanks();
        std::string value;
        // Length of the value up to the last character that must stay. Unquoted blanks are
        // appended without moving it, so "a b  # x" collects five characters, keeps three and
        // gives "a b".
        std::size_t kept = 0;
        for (bool quoted = false; at_ < text_.size() && text_[at_] != '\n';) {
            const char c = text_[at_++];
            if (!quoted && (c == '#' || c == ';')) {
                skip_line();
                break;
            }
            if (c == '\\' && at_ < text_.size()) {
                const char escaped = text_[at_++];
                // A backslash at the end of a line joins it to the next, with either kind of line
                // ending.
                if (escaped == '\n') continue;
                if (escaped == '\r' && at_ < text_.size() && text_[at_] == '\n') {
                    ++at_;
                    continue;
                }
                value += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped == 'b' ? '\b' : escaped;
                kept = value.size();
            } else if (c == '"') {
                quoted = !quoted;
                kept = value.size();
            } else {
                value += c;
                if (quoted || (c != ' ' && c != '\t' && c != '\r')) kept = value.size();
            }
        }
        value.resize(kept);
        return value;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    bool in_include_ = false;
    std::vector<std::string> paths_;
};

fs::path resolve_include(const std::string& path, const fs::path& including) {
    if (path.starts_with("~/")) {
        if (auto home = platform::home_folder()) return *home / path.substr(2);
    }
    // A relative path counts from the folder of the including file: "extra/work" in
    // /home/u/.gitconfig means /home/u/extra/work.
    const fs::path named(path);
    return named.is_absolute() ? named : including.parent_path() / named;
}

Status check_config_file(const fs::path& file, int depth) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return {};
    auto text = platform::read_regular_file(file, kLongestConfigFile);
    if (!text) return fail(fmt::format("{}: {}", file.string(), text.error()));
    // Tested after the read, so a file at depth 10 is still checked while its own includes are not
    // followed. This also ends cycles: a file that includes just itself is read 11 times, at
    // depths 0 to 10.
    if (depth >= kIncludeDepth) return {};
    for (const std::string& included : include_paths(*text)) {
        if (auto checked = check_config_file(resolve_include(included, file), depth + 1); !checked) return checked;
    }
    return {};
}

// The files libgit2 takes for the system and user levels, from its own search paths.
std::vector<fs::path> library_config_files() {
    // Pairs each level with the file name looked for in that level's folders.
    static constexpr std::pair<git_config_level_t, const char*> levels[] = {
        {GIT_CONFIG_LEVEL_PROGRAMDATA, "config"},
        {GIT_CONFIG_LEVEL_SYSTEM, "gitconfig"},
        {GIT_CONFIG_LEVEL_XDG, "config"},
        {GIT_CONFIG_LEVEL_GLOBAL, ".gitconfig"},
    };
    std::vector<fs::path> files;
    for (const auto& [level, name] : levels) {
        git_buf found = GIT_BUF_INIT;
        if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &found) == 0 && found.ptr) {
            std::string_view list(found.ptr, found.size);
            while (!list.empty()) {
                // One level can list several folders: at the system level on Unix, "/a:/b" yields
                // /a/gitconfig and /b/gitconfig. Empty parts are passed over.
                const auto end = list.find(GIT_PATH_LIST_SEPARATOR);
                if (const auto folder = list.substr(0, end); !folder.empty()) files.push_back(fs::path(folder) / name);
                list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
            }
        }
        git_buf_dispose(&found);
    }
    return files;
}

// A linked worktree's configuration is its common folder's.
fs::path common_folder(const fs::path& git_dir) {
    auto common = platform::read_regular_file(git_dir / "commondir", kLongestConfigFile);
    // Without a readable commondir file, the folder is taken as its own common folder.
    if (!common) return git_dir;
    while (!common->empty() && std::isspace(static_cast<unsigned char>(common->back()))) common->pop_back();
    const fs::path named(*common);
    // With "../.." in /r/.git/worktrees/w this leads back to /r/.git.
    return named.is_absolute() ? named : git_dir / named;
}

}  // namespace

std::vector<std::string> include_paths(std::string_view text) { return IncludeReader(text).run(); }

Status check_config_files(std::span<const fs::path> files) {
    for (const fs::path& file : files) {
        if (auto checked = check_config_file(file, 0); !checked) return checked;
    }
    return {};
}

Status check_repository_config(const std::string& path) {
    // libgit2 must be initialised before the search path and discovery calls below.
    ensure_initialised();
    auto files = library_config_files();
    git_buf found = GIT_BUF_INIT;
    // Finding the folder reads no configuration.
    if (git_repository_discover(&found, path.c_str(), 0, nullptr) == 0 && found.ptr) {
        // The path is copied out of the buffer, which is released just after. When no repository
        // is found, only the system and user files are checked.
        files.push_back(common_folder(fs::path(std::string(found.ptr, found.size))) / "config");
    }
    git_buf_dispose(&found);
    return check_config_files(files);
}

}  // namespace sessalink::git
