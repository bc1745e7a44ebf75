#include "platform/ignore_walk.h"

#include <cctype>
#include <memory>
#include <vector>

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

// Matches a glob against a path with every (glob position, path position) pair at a star decided
// at most once: retrying a star's every length against every later one would take exponential
// time for a pattern like "*a*a*a*a*b".
class GlobMatch {
public:
    GlobMatch(std::string_view glob, std::string_view path) : glob_(glob), path_(path) {}

    bool from(std::size_t g, std::size_t p) {
        while (g < glob_.size()) {
            switch (glob_[g]) {
                case '?':
                    if (p >= path_.size() || path_[p] == '/') return false;
                    ++g, ++p;
                    continue;
                case '*': return at_star(g, p);
                case '[':
                    if (p < path_.size() && path_[p] != '/') {
                        if (auto set = match_set(glob_, g, path_[p])) {
                            if (!set->second) return false;
                            g = set->first, ++p;
                            continue;
                        }
                    } else if (match_set(glob_, g, '\0')) {
                        return false;
                    }
                    break;  // an unclosed '[' is literal
                case '\\':
                    if (g + 1 < glob_.size()) ++g;
                    break;
                default: break;
            }
            if (p >= path_.size() || path_[p] != glob_[g]) return false;
            ++g, ++p;
        }
        return p == path_.size();
    }

private:
    enum State : unsigned char { Unknown, No, Yes };

    bool at_star(std::size_t stars, std::size_t p) {
        if (decided_.empty()) decided_.resize((glob_.size() + 1) * (path_.size() + 1), Unknown);
        auto& state = decided_[stars * (path_.size() + 1) + p];
        if (state == Unknown) state = star(stars, p) ? Yes : No;
        return state == Yes;
    }

    // A run of stars from `stars` matched at path position `p`: it takes nothing, or one more
    // character (one more folder for "**/") and is tried again from there.
    bool star(std::size_t stars, std::size_t p) {
        std::size_t g = stars;
        while (g < glob_.size() && glob_[g] == '*') ++g;
        const bool whole_component = g - stars >= 2 && (stars == 0 || glob_[stars - 1] == '/') &&
                                     (g == glob_.size() || glob_[g] == '/');
        if (whole_component) {
            if (g == glob_.size()) return true;
            // "**/": zero or more folders.
            if (from(g + 1, p)) return true;
            const auto slash = path_.find('/', p);
            return slash != std::string_view::npos && at_star(stars, slash + 1);
        }
        if (g == glob_.size()) return path_.find('/', p) == std::string_view::npos;
        if (from(g, p)) return true;
        return p < path_.size() && path_[p] != '/' && at_star(stars, p + 1);
    }

    std::string_view glob_;
    std::string_view path_;
    std::vector<State> decided_;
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
        return IgnorePatterns::parse(*text);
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
        result.patterns_.push_back(std::move(pattern));
    }
    return result;
}

IgnorePatterns::Decision IgnorePatterns::decide(std::string_view relative_path, bool is_dir) const {
    for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
        if (it->dir_only && !is_dir) continue;
        const auto subject = it->anchored ? relative_path : last_name(relative_path);
        if (glob_matches(it->glob, subject)) return it->negated ? Decision::keep : Decision::ignore;
    }
    return Decision::none;
}

bool glob_matches(std::string_view glob, std::string_view path) { return GlobMatch(glob, path).from(0, 0); }

void walk_ignoring(const fs::path& root, const IgnoreWalkOptions& options,
                   const std::function<void(const fs::directory_entry&)>& visit,
                   const std::function<void(const std::string&)>& on_error) {
    Walker(options, visit, on_error).run(root);
}

}  // namespace sessalink::platform
