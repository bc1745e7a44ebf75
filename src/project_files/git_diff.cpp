/*
 * Builds per-file diff records for a session with libgit2. The entry point resolves commits to
 * trees and makes one git_diff, from a tree to the working folder, between two trees, or both
 * merged into one. That diff is then read twice: untracked files are rendered by hand, and the
 * rest go through the patch printer, whose line callback gathers text and counts file by file.
 * Full old and new texts are filled in last, from the trees or from disk. Failures travel up as
 * finished message texts.
 */
#include "project_files/git_diff.h"

#include <filesystem>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "git/handles.h"
#include "platform/interrupt_after.h"
#include "platform/utf8_text.h"

namespace sessalink {

namespace {

// The parentheses matter: with braces this would be a string of two characters, not 67 equal
// signs.
const std::string kRule(67, '=');

// libgit2 paths are raw bytes, while the JSON library throws on invalid UTF-8 when it writes text
// out, so paths are converted here. A null path becomes an empty string.
std::string path_text(const char* path) { return path ? platform::to_valid_utf8(path) : std::string(); }

// An untracked file counts as added. Statuses without a case of their own, such as a type change,
// are reported as modified.
std::string change_type(git_delta_t status) {
    switch (status) {
        case GIT_DELTA_ADDED:
        case GIT_DELTA_UNTRACKED: return "added";
        case GIT_DELTA_DELETED: return "deleted";
        case GIT_DELTA_RENAMED: return "renamed";
        default: return "modified";
    }
}

// The text ends with a newline, which the hunk code relies on: the first "@@" line follows
// directly without an extra break. An empty old path is shown as /dev/null.
std::string file_header(const std::string& old_path, const std::string& new_path) {
    return fmt::format("Index: {}\n{}\n--- {}\t\n+++ {}\t\n", new_path, kRule,
                       old_path.empty() ? "/dev/null" : old_path, new_path);
}

bool is_binary(const git_diff_delta& delta) { return (delta.new_file.flags & GIT_DIFF_FLAG_BINARY) != 0; }

git_diff_options diff_options() {
    git_diff_options options;
    // The struct is uninitialised until this call, so the fields below must be set after it.
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    // Without the recurse flag a new folder would be reported as one entry instead of the files in
    // it.
    options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
    options.context_lines = 3;
    return options;
}

// Gives nothing when the path is not in the tree, names something other than a file's blob, or
// holds bytes that are not valid UTF-8. The caller can't tell these cases apart; they all end as a
// null content.
std::optional<std::string> read_blob_text(git_repository* repository, git_tree* tree, const std::string& path) {
    git_tree_entry* raw_entry = nullptr;
    if (git_tree_entry_bypath(&raw_entry, tree, path.c_str()) != 0) return std::nullopt;
    git::TreeEntry entry(raw_entry);
    git_object* raw_object = nullptr;
    if (git_tree_entry_to_object(&raw_object, repository, entry.get()) != 0) return std::nullopt;
    git::Object object(raw_object);
    if (git_object_type(object.get()) != GIT_OBJECT_BLOB) return std::nullopt;
    auto* blob = reinterpret_cast<git_blob*>(object.get());
    // The blob pointer is only a view of `object`, which ends with this function, so the bytes are
    // copied out.
    std::string bytes(static_cast<const char*>(git_blob_rawcontent(blob)),
                      static_cast<std::size_t>(git_blob_rawsize(blob)));
    if (!platform::is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
}

std::optional<std::string> read_workdir_text(const std::string& cwd, const std::string& path) {
    // Paths in a diff are relative to the top of the repository's working folder, so `cwd` must be
    // that folder.
    auto text = platform::read_utf8_file(std::filesystem::path(cwd) / path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// Renders an untracked file as one hunk in which every line is an addition. A file with the lines
// "a" and "b" gives "@@ -0,0 +1,2 @@", "+a", "+b" and two additions. If the text can't be read,
// the record still exists, with the header alone and no counts.
FileDiff untracked_file(const git_diff_delta& delta, const std::string& cwd) {
    FileDiff file;
    file.new_path = path_text(delta.new_file.path);
    file.change_type = "added";
    file.language = detect_language(file.new_path);
    file.is_binary = is_binary(delta);
    file.new_content = read_workdir_text(cwd, file.new_path);
    std::string text = file_header(file.old_path, file.new_path);
    if (file.new_content) {
        const auto lines = platform::split_lines(*file.new_content);
        file.stats.additions = static_cast<std::uint32_t>(lines.size());
        text += fmt::format("@@ -0,0 +1,{} @@", lines.size());
        for (auto line : lines) {
            text += "\n+";
            text += line;
        }
        text += '\n';
    }
    file.hunks.push_back(std::move(text));
    return file;
}

// Builds one record per file from the lines of the patch printer.
class UnifiedDiffRenderer {
public:
    explicit UnifiedDiffRenderer(std::vector<FileDiff>& result) : result_(result) {}

    // Static, because the printer takes a plain C callback; the renderer comes back through
    // `payload`. Exceptions must not pass through libgit2's C frames, so they become -1, which
    // stops the printing and makes the print call fail.
    static int on_line(const git_diff_delta* delta, const git_diff_hunk* hunk, const git_diff_line* line, void* payload) {
        try {
            static_cast<UnifiedDiffRenderer*>(payload)->add(*delta, hunk, *line);
            return 0;
        } catch (...) {
            return -1;
        }
    }

    // Closes the file in progress and appends it to the result. It runs when the next file starts
    // and must run once more after printing, or the last file would be lost. With no file in
    // progress it does nothing.
    void finish() {
        if (!current_) return;
        current_->hunks.push_back(std::move(text_));
        result_.push_back(std::move(*current_));
        current_.reset();
    }

private:
    void add(const git_diff_delta& delta, const git_diff_hunk* hunk, const git_diff_line& line) {
        auto old_path = path_text(delta.old_file.path);
        auto new_path = path_text(delta.new_file.path);
        // The printer delivers a file's lines together, so a changed new path marks the start of
        // the next file.
        if (!current_ || current_->new_path != new_path) start(delta, std::move(old_path), std::move(new_path));
        // File header lines belong to no hunk, so `hunk` is null for them.
        if (hunk) add_hunk_header(*hunk);
        switch (line.origin) {
            case GIT_DIFF_LINE_FILE_HDR:
            // The header texts are written by this class in its own format, so the printer's
            // versions are dropped, as are binary notices and the markers for a missing final
            // newline.
            case GIT_DIFF_LINE_HUNK_HDR:
            case GIT_DIFF_LINE_BINARY:
            case GIT_DIFF_LINE_CONTEXT_EOFNL:
            case GIT_DIFF_LINE_ADD_EOFNL:
            case GIT_DIFF_LINE_DEL_EOFNL: return;
            case GIT_DIFF_LINE_ADDITION:
                ++current_->stats.additions;
                append_line('+', line);
                return;
            case GIT_DIFF_LINE_DELETION:
                ++current_->stats.deletions;
                append_line('-', line);
                return;
            default: append_line(' ', line);
        }
    }

    void start(const git_diff_delta& delta, std::string old_path, std::string new_path) {
        // The previous file must be closed first, because the lines below overwrite both the
        // record and its text.
        finish();
        current_.emplace();
        current_->change_type = change_type(delta.status);
        current_->language = detect_language(new_path);
        current_->is_binary = is_binary(delta);
        // The header is built before the paths are moved into the record, since moving leaves them
        // unspecified.
        text_ = file_header(old_path, new_path);
        current_->old_path = std::move(old_path);
        current_->new_path = std::move(new_path);
        // Two files can have equal hunk headers, such as "@@ -1,1 +1,1 @@". Without this reset the
        // second file would lose its header.
        last_hunk_header_.clear();
    }

    void add_hunk_header(const git_diff_hunk& hunk) {
        auto header = fmt::format("@@ -{},{} +{},{} @@", hunk.old_start, hunk.old_lines, hunk.new_start, hunk.new_lines);
        // The hunk comes along with each of its lines, so its header is written only when it
        // differs from the last one.
        if (header == last_hunk_header_) return;
        // After the file header the text already ends with a newline; after a previous hunk it
        // does not, since lines are added with the break in front.
        if (!text_.ends_with('\n')) text_ += '\n';
        text_ += header;
        last_hunk_header_ = std::move(header);
    }

    // Puts the line break before the line, so the finished text has none at its end. After "@@
    // -1,2 +1,3 @@", an added "x" appends a newline and "+x".
    void append_line(char prefix, const git_diff_line& line) {
        std::string_view content(line.content, line.content_len);
        while (content.ends_with('\n')) content.remove_suffix(1);
        text_ += '\n';
        text_ += prefix;
        text_ += platform::to_valid_utf8(content);
    }

    std::vector<FileDiff>& result_;
    // Empty before the first line and after finish(); `text_` and `last_hunk_header_` belong to
    // this record while it is set.
    std::optional<FileDiff> current_;
    std::string text_;
    std::string last_hunk_header_;
};

// Old sides come from `old_tree`; new sides from `new_tree` when given, else from the working folder.
Result<std::vector<FileDiff>> collect_file_diffs(git_repository* repository, git_diff* diff, git_tree* old_tree,
                                                 git_tree* new_tree, const std::string& cwd) {
    std::vector<FileDiff> result;
    const std::size_t deltas = git_diff_num_deltas(diff);
    for (std::size_t i = 0; i < deltas; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        // The patch printer passes over untracked files unless the diff options ask for their
        // content, which these don't, so they get their records here.
        if (delta->status == GIT_DELTA_UNTRACKED) result.push_back(untracked_file(*delta, cwd));
    }
    // Records before this index already have their content; the loop at the end fills in only
    // those the renderer appends after it.
    const std::size_t untracked = result.size();

    UnifiedDiffRenderer renderer(result);
    if (git_diff_print(diff, GIT_DIFF_FORMAT_PATCH, &UnifiedDiffRenderer::on_line, &renderer) != 0) {
        return fail("Failed to print diff: " + git::last_error());
    }
    renderer.finish();

    for (std::size_t i = untracked; i < result.size(); ++i) {
        FileDiff& file = result[i];
        // Binary files keep null contents on both sides.
        if (file.is_binary) continue;
        // libgit2 can name both sides of a delta even if one doesn't exist, so the change type
        // decides as well as the path: an added file has no old text and a deleted one no new
        // text.
        if (!file.old_path.empty() && file.change_type != "added") {
            file.old_content = read_blob_text(repository, old_tree, file.old_path);
        }
        if (!file.new_path.empty() && file.change_type != "deleted") {
            file.new_content = new_tree ? read_blob_text(repository, new_tree, file.new_path)
                                        : read_workdir_text(cwd, file.new_path);
        }
    }
    return result;
}

// Accepts any revision text git can parse. Peeling follows an annotated tag to its commit and
// fails for an object that leads to none. `which` only words the error.
Result<git::Commit> find_commit(git_repository* repository, const std::string& revision, std::string_view which) {
    git_object* raw_object = nullptr;
    if (git_revparse_single(&raw_object, repository, revision.c_str()) != 0) {
        return fail(fmt::format("Failed to find {} commit {}: {}", which, revision, git::last_error()));
    }
    git::Object object(raw_object);
    // Peeling returns an object of its own, separate from the one it started from, so each gets
    // its own handle.
    git_object* peeled = nullptr;
    if (git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT) != 0) {
        return fail(fmt::format("Failed to peel {} commit: {}", which, git::last_error()));
    }
    return git::Commit(reinterpret_cast<git_commit*>(peeled));
}

Result<git::Tree> commit_tree(git_commit* commit, std::string_view which) {
    git_tree* tree = nullptr;
    if (git_commit_tree(&tree, commit) != 0) {
        return fail(fmt::format("Failed to get {} commit tree: {}", which, git::last_error()));
    }
    return git::Tree(tree);
}

Result<git::Diff> workdir_diff(git_repository* repository, git_tree* tree, std::string_view failure) {
    const auto options = diff_options();
    git_diff* diff = nullptr;
    // The index takes part in the comparison, so staged changes count along with unstaged ones.
    if (git_diff_tree_to_workdir_with_index(&diff, repository, tree, &options) != 0) {
        return fail(fmt::format("{}: {}", failure, git::last_error()));
    }
    return git::Diff(diff);
}

Result<std::vector<FileDiff>> diff_between_commits(git_repository* repository, git_commit* first,
                                                   const std::string& latest_commit, bool is_active,
                                                   const std::string& cwd) {
    auto latest = find_commit(repository, latest_commit, "latest");
    if (!latest) return fail(latest.error());
    auto first_tree = commit_tree(first, "first");
    if (!first_tree) return fail(first_tree.error());
    auto latest_tree = commit_tree(latest->get(), "latest");
    if (!latest_tree) return fail(latest_tree.error());

    const auto options = diff_options();
    git_diff* raw_diff = nullptr;
    if (git_diff_tree_to_tree(&raw_diff, repository, first_tree->get(), latest_tree->get(), &options) != 0) {
        return fail("Failed to create diff: " + git::last_error());
    }
    git::Diff commits_diff(raw_diff);
    // A session that is not live ends at the latest commit, so new contents come from its tree and
    // later edits on disk stay out.
    if (!is_active) {
        return collect_file_diffs(repository, commits_diff.get(), first_tree->get(), latest_tree->get(), cwd);
    }
    auto uncommitted = workdir_diff(repository, latest_tree->get(), "Failed to create working directory diff");
    if (!uncommitted) return fail(uncommitted.error());
    // Joins first-to-latest and latest-to-working-folder into one diff, so a file changed in both
    // appears once. The merge changes its first argument, which is why `commits_diff` is used
    // afterwards. The new side is now the working folder, hence the null new tree.
    if (git_diff_merge(commits_diff.get(), uncommitted->get()) != 0) {
        return fail("Failed to merge diffs: " + git::last_error());
    }
    return collect_file_diffs(repository, commits_diff.get(), first_tree->get(), nullptr, cwd);
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Result<std::vector<FileDiff>> get_session_diff(const std::string& cwd, const std::string& first_commit,
                                               const std::string& latest_commit, bool is_active) {
    // A named object lives until the function returns and so spans all git calls below; an unnamed
    // temporary would end on this line.
    const platform::InterruptAfter limit(git::kLongestFileWait);
    auto repository = git::open_repository(cwd);
    if (!repository) return fail(fmt::format("Failed to open git repository at {}: {}", cwd, repository.error()));
    git_repository* repo = repository->get();

    auto first = find_commit(repo, first_commit, "first");
    if (!first) return fail(first.error());
    // This compares the texts, not the commits: a branch name and the hash it points to count as
    // different and take the two-commit path. With equal texts uncommitted work is included either
    // way, and `is_active` only selects the error wording.
    if (latest_commit != first_commit) return diff_between_commits(repo, first->get(), latest_commit, is_active, cwd);

    auto first_tree = commit_tree(first->get(), "first");
    if (!first_tree) return fail(first_tree.error());
    auto uncommitted = workdir_diff(repo, first_tree->get(),
                                    is_active ? "Failed to create diff to working directory"
                                              : "Failed to create tree to workdir diff");
    if (!uncommitted) return fail(uncommitted.error());
    return collect_file_diffs(repo, uncommitted->get(), first_tree->get(), nullptr, cwd);
}

std::optional<std::string> detect_language(std::string_view path) {
    static const std::unordered_map<std::string_view, std::string_view> languages = {
        {"rs", "rust"},   {"ts", "typescript"}, {"tsx", "typescript"}, {"js", "javascript"}, {"jsx", "javascript"},
        {"py", "python"}, {"go", "go"},         {"java", "java"},      {"c", "c"},           {"h", "cpp"},
        {"cc", "cpp"},    {"cpp", "cpp"},       {"cxx", "cpp"},        {"hpp", "cpp"},       {"rb", "ruby"},
        {"php", "php"},   {"swift", "swift"},   {"kt", "kotlin"},      {"cs", "csharp"},     {"sh", "bash"},
        {"bash", "bash"}, {"sql", "sql"},       {"html", "html"},      {"css", "css"},       {"scss", "scss"},
        {"sass", "scss"}, {"json", "json"},     {"yaml", "yaml"},      {"yml", "yaml"},      {"toml", "toml"},
        {"xml", "xml"},   {"md", "markdown"},
    };
    // A name that only begins with a dot (".rs") has no extension.
    const std::string extension = std::filesystem::path(path).extension().string();
    // Catches a path without an extension and one that ends in a dot, whose extension is just ".".
    // Otherwise the dot is cut off before the lookup: "src/main.rs" gives ".rs", then "rs", then
    // "rust".
    if (extension.size() < 2) return std::nullopt;
    auto found = languages.find(std::string_view(extension).substr(1));
    if (found == languages.end()) return std::nullopt;
    return std::string(found->second);
}

nlohmann::ordered_json file_diffs_json(std::span<const FileDiff> diffs) {
    auto list = nlohmann::ordered_json::array();
    for (const FileDiff& file : diffs) {
        // The JSON library turns a braced list of pairs that start with a string into an object.
        // Missing optional texts become null, so the keys are the same in every record.
        list.push_back({
            {"old_path", file.old_path},
            {"new_path", file.new_path},
            {"change_type", file.change_type},
            {"language", optional_text(file.language)},
            {"hunks", file.hunks},
            {"stats", {{"additions", file.stats.additions}, {"deletions", file.stats.deletions}}},
            {"is_binary", file.is_binary},
            {"old_content", optional_text(file.old_content)},
            {"new_content", optional_text(file.new_content)},
        });
    }
    return list;
}

}  // namespace sessalink
