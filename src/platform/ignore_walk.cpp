#include "platform/ignore_walk.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "platform/regular_file.h"

namespace sessalink::platform {

namespace fs = std::filesystem;

namespace {

bool in_named_class(std::string_view name, unsigned char c) {
    if (name == "alnum") return std::isalnum(c);
    if (name == "alpha") return std::isalpha(c);
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "cntrl") return std::iscntrl(c);
    if (name == "digit") return std::isdigit(c);
    if (name == "graph") return std::isgraph(c);
    if (name == "lower") return std::islower(c);
    if (name == "print") return std::isprint(c);
    if (name == "punct") return std::ispunct(c);
    if (name == "space") return std::isspace(c);
    if (name == "upper") return std::isupper(c);
    if (name == "xdigit") return std::isxdigit(c);
    return false;
}

// A bracket set starting at glob[start] == '['. Returns the index past its ']' and whether `c` is
// in it, or nothing when the set is not closed (the '[' is then an ordinary character).
std::optional<std::pair<std::size_t, bool>> match_set(std::string_view glob, std::size_t start, char c) {
    std::size_t i = start + 1;
    bool negated = false;
    if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) {
        negated = true;
        ++i;
    }
    bool matched = false;
    bool first = true;
    while (i < glob.size() && (glob[i] != ']' || first)) {
        first = false;
        if (glob.substr(i).starts_with("[:")) {
            const auto close = glob.find(":]", i + 2);
            if (close != std::string_view::npos) {
                matched |= in_named_class(glob.substr(i + 2, close - i - 2), static_cast<unsigned char>(c));
                i = close + 2;
                continue;
            }
        }
        char low = glob[i];
        if (low == '\\' && i + 1 < glob.size()) low = glob[++i];
        ++i;
        char high = low;
        if (i + 1 < glob.size() && glob[i] == '-' && glob[i + 1] != ']') {
            high = glob[i + 1];
            if (high == '\\' && i + 2 < glob.size()) high = glob[++i + 1];
            i += 2;
        }
        if (low <= c && c <= high) matched = true;
    }
    if (i >= glob.size()) return std::nullopt;
    return std::pair{i + 1, matched != negated};
}

// Matching without memory, in time that grows with the glob's and the path's lengths rather than
// with their product: a glob is split at its whole-component "**" into parts, and each part at
// its other stars into segments of single-character items. Each segment, and each part after a
// "**/", takes its leftmost place, never tried again: no later place could leave more for what
// follows, as neither "*" nor an item crosses a "/". A segment's places lie within one name.
class GlobMatch {
public:
    GlobMatch(std::string_view glob, std::string_view path) : glob_(glob), path_(path) {}

    // Where the glob's first whole-component "**" starts, or npos: known before any path, so that
    // a glob without one is read only as far as a path takes it.
    std::size_t first_whole_stars() const { return whole_stars_from(0); }

    // Given the glob's first_whole_stars().
    bool matches(std::size_t stars) const {
        if (stars == npos) return part_matches(0, glob_.size(), 0, path_.size());
        std::size_t at = part_end_at(0, stars, 0);
        while (at != npos) {
            const std::size_t stars_end_at = stars_end(stars);
            if (stars_end_at == glob_.size()) return true;  // a trailing "/**" takes the rest
            const std::size_t part = stars_end_at + 1;      // past the "/" of "**/"
            stars = whole_stars_from(part);
            if (stars == npos) return last_part_matches(part, at);
            at = leftmost_part_end(part, stars, at);
        }
        return false;
    }

private:
    static constexpr std::size_t npos = std::string_view::npos;

    // The end of the single-character item at glob[g] (not a star).
    std::size_t item_end(std::size_t g) const {
        if (glob_[g] == '[') {
            if (auto set = match_set(glob_, g, '\0')) return set->first;
        } else if (glob_[g] == '\\' && g + 1 < glob_.size()) {
            return g + 2;
        }
        return g + 1;
    }
    // Whether that item matches the path's character at `p` (none past the end): "?" and sets
    // never match "/".
    bool item_matches(std::size_t g, std::size_t p) const {
        if (p >= path_.size()) return false;
        const char c = path_[p];
        switch (glob_[g]) {
            case '?': return c != '/';
            case '[':
                if (auto set = match_set(glob_, g, c)) return c != '/' && set->second;
                return c == '[';  // an unclosed '[' is literal
            case '\\': return c == glob_[g + 1 < glob_.size() ? g + 1 : g];
            default: return c == glob_[g];
        }
    }

    std::size_t stars_end(std::size_t g) const {
        while (g < glob_.size() && glob_[g] == '*') ++g;
        return g;
    }
    // The first star at an item boundary in [g, end), or `end`.
    std::size_t next_star(std::size_t g, std::size_t end) const {
        while (g < end && glob_[g] != '*') g = item_end(g);
        return std::min(g, end);
    }
    // Two or more stars that fill a whole component cross folders.
    bool whole_component(std::size_t g) const {
        const std::size_t end = stars_end(g);
        return end - g >= 2 && (g == 0 || glob_[g - 1] == '/') && (end == glob_.size() || glob_[end] == '/');
    }
    std::size_t whole_stars_from(std::size_t g) const {
        for (g = next_star(g, glob_.size()); g < glob_.size(); g = next_star(stars_end(g), glob_.size())) {
            if (whole_component(g)) return g;
        }
        return npos;
    }

    std::size_t items_in(std::size_t g, std::size_t end) const {
        std::size_t count = 0;
        for (; g < end; g = item_end(g)) ++count;
        return count;
    }
    std::size_t slashes_in(std::size_t g, std::size_t end) const {
        std::size_t count = 0;
        for (; g < end; g = item_end(g)) {
            if (glob_[g] == '/' || (glob_[g] == '\\' && g + 1 < glob_.size() && glob_[g + 1] == '/')) ++count;
        }
        return count;
    }
    bool segment_at(std::size_t g, std::size_t end, std::size_t p) const {
        for (; g < end; g = item_end(g), ++p) {
            if (!item_matches(g, p)) return false;
        }
        return true;
    }
    bool no_slash(std::size_t from, std::size_t to) const { return path_.substr(from, to - from).find('/') == npos; }

    // Whether the part glob[g, end), which has no whole-component stars, matches path[from, to).
    bool part_matches(std::size_t g, std::size_t end, std::size_t from, std::size_t to) const {
        std::size_t star = next_star(g, end);
        std::size_t length = items_in(g, star);
        if (length > to - from || !segment_at(g, star, from)) return false;
        std::size_t p = from + length;
        if (star == end) return p == to;
        while (true) {
            g = stars_end(star);
            star = next_star(g, end);
            length = items_in(g, star);
            if (star == end) {  // the last segment ends the path
                if (length > to - p) return false;
                const std::size_t last = to - length;
                return no_slash(p, last) && segment_at(g, end, last);
            }
            if (length > to - p) return false;
            const std::size_t slash = path_.find('/', p);
            const std::size_t limit = std::min(slash == npos ? to : slash, to - length);
            while (p <= limit && !segment_at(g, star, p)) ++p;
            if (p > limit) return false;
            p += length;
        }
    }

    // Where the part glob[g, end), which ends with "/", ends when it starts at `from`: it spans
    // as many folders as it has slashes.
    std::size_t part_end_at(std::size_t g, std::size_t end, std::size_t from) const {
        std::size_t to = from;
        for (std::size_t slashes = slashes_in(g, end); slashes > 0; --slashes) {
            const std::size_t slash = path_.find('/', to);
            if (slash == npos) return npos;
            to = slash + 1;
        }
        return part_matches(g, end, from, to) ? to : npos;
    }
    // The end of the leftmost place of the part at the start of a folder from `from` on.
    std::size_t leftmost_part_end(std::size_t g, std::size_t end, std::size_t from) const {
        for (std::size_t start = from;;) {
            if (const std::size_t to = part_end_at(g, end, start); to != npos) return to;
            const std::size_t slash = path_.find('/', start);
            if (slash == npos) return npos;
            start = slash + 1;
        }
    }
    // The last part takes the path's last folders, one more than it has slashes.
    bool last_part_matches(std::size_t g, std::size_t from) const {
        std::size_t start = path_.size();
        for (std::size_t slashes = slashes_in(g, glob_.size());; --slashes) {
            const std::size_t slash = start > from ? path_.rfind('/', start - 1) : npos;
            if (slash == npos || slash < from) {
                if (slashes > 0) return false;
                start = from;
                break;
            }
            if (slashes == 0) {
                start = slash + 1;
                break;
            }
            start = slash;
        }
        return part_matches(g, glob_.size(), start, path_.size());
    }

    std::string_view glob_;
    std::string_view path_;
};

// Trailing spaces go unless escaped with a backslash.
std::string_view trim_trailing_spaces(std::string_view line) {
    while (line.ends_with(' ')) {
        std::size_t backslashes = 0;
        for (std::size_t i = line.size() - 1; i > 0 && line[i - 1] == '\\'; --i) ++backslashes;
        if (backslashes % 2 == 1) break;
        line.remove_suffix(1);
    }
    return line;
}

std::string_view last_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Ignore files and the small files of a git folder; a FIFO or a link to a device named like one is
// never opened for reading, and no such file may take more memory than this.
constexpr std::size_t kLongestIgnoreFile = std::size_t{16} << 20;

Result<std::string> read_whole(const fs::path& path) { return read_regular_file(path, kLongestIgnoreFile); }

struct RepositoryScope {
    std::string top;  // absolute path of the working folder
    IgnorePatterns exclude;
    std::shared_ptr<const IgnorePatterns> global;
};

struct FolderRules {
    std::shared_ptr<const FolderRules> parent;
    std::string dir;  // absolute, without a trailing "/" except for the root
    IgnorePatterns ignore;
    IgnorePatterns gitignore;
    bool repository_top = false;
    std::shared_ptr<const RepositoryScope> repository;  // the innermost repository, if any
};

std::string_view relative_to(std::string_view path, std::string_view dir) {
    return dir == "/" ? path.substr(1) : path.substr(dir.size() + 1);
}

// The git folder of a working folder's ".git" entry: itself, or where a "gitdir:" file points.
// Linked worktrees keep "info/exclude" in their common folder.
fs::path exclude_file(const fs::path& dot_git) {
    std::error_code ec;
    fs::path git_dir = dot_git;
    if (!fs::is_directory(dot_git, ec)) {
        auto text = read_whole(dot_git).value_or("");
        if (!text.starts_with("gitdir:")) return {};
        std::string_view target = std::string_view(text).substr(7);
        while (!target.empty() && std::isspace(static_cast<unsigned char>(target.front()))) target.remove_prefix(1);
        while (!target.empty() && std::isspace(static_cast<unsigned char>(target.back()))) target.remove_suffix(1);
        git_dir = dot_git.parent_path() / fs::path(target);
    }
    if (auto common = read_whole(git_dir / "commondir")) {
        while (!common->empty() && std::isspace(static_cast<unsigned char>(common->back()))) common->pop_back();
        git_dir = git_dir / fs::path(*common);
    }
    return git_dir / "info" / "exclude";
}

class Walker {
public:
    Walker(const IgnoreWalkOptions& options, const std::function<void(const fs::directory_entry&)>& visit,
           const std::function<void(const std::string&)>& on_error)
        : visit_(visit), on_error_(on_error) {
        if (options.global_git_ignore) {
            global_ = std::make_shared<IgnorePatterns>(load(*options.global_git_ignore));
        }
    }

    void run(const fs::path& root) {
        std::error_code ec;
        std::string top = fs::absolute(root, ec).lexically_normal().string();
        if (top.size() > 1 && top.ends_with('/')) top.pop_back();
        struct Pending {
            fs::path path;
            std::string absolute;
            std::shared_ptr<const FolderRules> parent;
        };
        auto above = top == "/" ? nullptr : parent_rules(fs::path(top).parent_path());
        std::vector<Pending> stack;
        stack.push_back({root, top, std::move(above)});
        while (!stack.empty()) {
            Pending folder = std::move(stack.back());
            stack.pop_back();
            auto entries = list(folder.path);
            auto rules = folder_rules(folder.parent, folder.absolute, folder.path, entries);
            for (auto& entry : entries) {
                const std::string name = entry.path().filename().string();
                if (name == ".git") continue;
                const auto type = entry.symlink_status(ec).type();
                const bool is_dir = type == fs::file_type::directory;
                std::string absolute_path = rules->dir == "/" ? "/" + name : rules->dir + "/" + name;
                if (ignored(*rules, absolute_path, is_dir)) continue;
                visit_(entry);
                if (is_dir) stack.push_back({entry.path(), std::move(absolute_path), rules});
            }
        }
    }

private:
    IgnorePatterns load(const fs::path& file) {
        std::error_code ec;
        if (!fs::exists(file, ec)) return {};
        auto text = read_whole(file);
        if (!text) {
            on_error_(file.string() + ": cannot read ignore file: " + text.error());
            return {};
        }
        auto patterns = IgnorePatterns::parse(*text);
        if (patterns.too_long() > 0) {
            on_error_(fmt::format("{}: {} patterns longer than {} bytes left out", file.string(), patterns.too_long(),
                                  IgnorePatterns::kLongestPattern));
        }
        return patterns;
    }

    std::vector<fs::directory_entry> list(const fs::path& folder) {
        std::vector<fs::directory_entry> entries;
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
        if (ec) on_error_(folder.string() + ": " + ec.message());
        return entries;
    }

    std::shared_ptr<const FolderRules> make_rules(std::shared_ptr<const FolderRules> parent, std::string dir,
                                                  const fs::path& path, bool has_ignore, bool has_gitignore,
                                                  bool has_git) {
        auto rules = std::make_shared<FolderRules>();
        rules->repository = parent ? parent->repository : nullptr;
        rules->parent = std::move(parent);
        rules->dir = std::move(dir);
        if (has_git) {
            auto scope = std::make_shared<RepositoryScope>();
            scope->top = rules->dir;
            scope->exclude = load(exclude_file(path / ".git"));
            scope->global = global_;
            rules->repository = std::move(scope);
            rules->repository_top = true;
        }
        if (has_ignore) rules->ignore = load(path / ".ignore");
        if (has_gitignore && rules->repository) rules->gitignore = load(path / ".gitignore");
        return rules;
    }

    // Rules of the folders above the walk, from the file-system root down to `folder`.
    std::shared_ptr<const FolderRules> parent_rules(const fs::path& folder) {
        std::vector<fs::path> chain;
        for (fs::path at = folder;; at = at.parent_path()) {
            chain.push_back(at);
            if (at == at.parent_path()) break;
        }
        std::shared_ptr<const FolderRules> rules;
        std::error_code ec;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const bool has_git = fs::exists(fs::symlink_status(*it / ".git", ec));
            const bool has_ignore = fs::exists(fs::symlink_status(*it / ".ignore", ec));
            const bool has_gitignore = fs::exists(fs::symlink_status(*it / ".gitignore", ec));
            rules = make_rules(rules, it->string(), *it, has_ignore, has_gitignore, has_git);
        }
        return rules;
    }

    std::shared_ptr<const FolderRules> folder_rules(std::shared_ptr<const FolderRules> parent, std::string dir,
                                                    const fs::path& path,
                                                    const std::vector<fs::directory_entry>& entries) {
        bool has_ignore = false, has_gitignore = false, has_git = false;
        for (const auto& entry : entries) {
            const auto name = entry.path().filename();
            has_ignore |= name == ".ignore";
            has_gitignore |= name == ".gitignore";
            has_git |= name == ".git";
        }
        return make_rules(std::move(parent), std::move(dir), path, has_ignore, has_gitignore, has_git);
    }

    static bool ignored(const FolderRules& rules, std::string_view path, bool is_dir) {
        using Decision = IgnorePatterns::Decision;
        for (const FolderRules* at = &rules; at; at = at->parent.get()) {
            if (at->ignore.empty()) continue;
            if (auto d = at->ignore.decide(relative_to(path, at->dir), is_dir); d != Decision::none) {
                return d == Decision::ignore;
            }
        }
        const RepositoryScope* repository = rules.repository.get();
        if (!repository) return false;
        for (const FolderRules* at = &rules; at; at = at->parent.get()) {
            if (!at->gitignore.empty()) {
                if (auto d = at->gitignore.decide(relative_to(path, at->dir), is_dir); d != Decision::none) {
                    return d == Decision::ignore;
                }
            }
            if (at->repository_top) break;
        }
        const auto relative = relative_to(path, repository->top);
        if (auto d = repository->exclude.decide(relative, is_dir); d != Decision::none) return d == Decision::ignore;
        if (repository->global) return repository->global->decide(relative, is_dir) == Decision::ignore;
        return false;
    }

    const std::function<void(const fs::directory_entry&)>& visit_;
    const std::function<void(const std::string&)>& on_error_;
    std::shared_ptr<const IgnorePatterns> global_;
};

}  // namespace

IgnorePatterns IgnorePatterns::parse(std::string_view text) {
    IgnorePatterns result;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        line = trim_trailing_spaces(line);
        if (line.size() > kLongestPattern) {
            ++result.too_long_;
            continue;
        }
        Pattern pattern;
        if (line.starts_with('!')) {
            pattern.negated = true;
            line.remove_prefix(1);
        }
        if (line.ends_with('/')) {
            pattern.dir_only = true;
            line.remove_suffix(1);
        }
        pattern.anchored = line.find('/') != std::string_view::npos;
        if (line.starts_with('/')) line.remove_prefix(1);
        if (line.empty()) continue;
        pattern.glob = line;
        pattern.whole_stars = GlobMatch(pattern.glob, {}).first_whole_stars();
        result.patterns_.push_back(std::move(pattern));
    }
    return result;
}

IgnorePatterns::Decision IgnorePatterns::decide(std::string_view relative_path, bool is_dir) const {
    for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
        if (it->dir_only && !is_dir) continue;
        const auto subject = it->anchored ? relative_path : last_name(relative_path);
        if (GlobMatch(it->glob, subject).matches(it->whole_stars))
            return it->negated ? Decision::keep : Decision::ignore;
    }
    return Decision::none;
}

bool glob_matches(std::string_view glob, std::string_view path) {
    const GlobMatch match(glob, path);
    return match.matches(match.first_whole_stars());
}

void walk_ignoring(const fs::path& root, const IgnoreWalkOptions& options,
                   const std::function<void(const fs::directory_entry&)>& visit,
                   const std::function<void(const std::string&)>& on_error) {
    Walker(options, visit, on_error).run(root);
}

}  // namespace sessalink::platform
