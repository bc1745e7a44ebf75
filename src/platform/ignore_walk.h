#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sessalink::platform {

// The patterns of one ignore file in git's syntax: comments, negation with "!", a leading or inner
// "/" anchoring the pattern to the file's folder, a trailing "/" for folders only, "*", "?",
// bracket sets and "**" for any number of folders. Matching is case-sensitive.
class IgnorePatterns {
public:
    enum class Decision { none, ignore, keep };

    // A longer line is left out: no path is that long, and matching costs time with its length.
    static constexpr std::size_t kLongestPattern = 4096;

    static IgnorePatterns parse(std::string_view text);
    // How many lines of the text were left out as longer than kLongestPattern.
    std::size_t too_long() const { return too_long_; }

    // The last pattern that matches `relative_path` ("/"-separated, relative to the file's folder)
    // decides; none when no pattern matches.
    Decision decide(std::string_view relative_path, bool is_dir) const;
    bool empty() const { return patterns_.empty(); }

private:
    struct Pattern {
        std::string glob;
        bool negated = false;
        bool dir_only = false;
        bool anchored = false;                        // matched against the whole relative path, not the last name
        std::size_t whole_stars = std::string::npos;  // where a "**" that fills a component first starts
    };
    std::vector<Pattern> patterns_;
    std::size_t too_long_ = 0;
};

// Matches a glob against a "/"-separated path as git does for ignore files: "*" and "?" stop at
// "/", a "**" that fills a whole component also crosses folders.
bool glob_matches(std::string_view glob, std::string_view path);

struct IgnoreWalkOptions {
    // The user's global git ignore file; honoured only inside a git repository.
    std::optional<std::filesystem::path> global_git_ignore;
};

// Visits every entry under `root` (not `root` itself) that no ignore rule excludes: ".ignore"
// files in the walked folders and their parents; inside a git repository also ".gitignore" files
// up to the repository's top, its "info/exclude" and the global file. Nearer folders win, and
// ".ignore" wins over the git files. Hidden entries are visited, links to folders are not followed,
// git's own ".git" folders are not entered. Entry paths are `root` joined with the names below it.
// Entries that cannot be read are reported to `on_error` and the walk goes on.
void walk_ignoring(const std::filesystem::path& root, const IgnoreWalkOptions& options,
                   const std::function<void(const std::filesystem::directory_entry&)>& visit,
                   const std::function<void(const std::string&)>& on_error);

}  // namespace sessalink::platform
