/*
 * Collects the files in a project's ".claude" folder and turns them into JSON.
 * `scan_claude_files_dir` leads one `Scan` through the commands, the skills and the top level;
 * each chosen file passes through `read_claude_file`, which adds front matter where the kind has
 * it, and the gathered list is sorted at the end. A directory listing that fails ends the scan
 * with an error, while a file that cannot be read is reported on standard error and left out.
 */
#include "project_files/claude_files.h"

#include <algorithm>
#include <iostream>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/blank_text.h"
#include "platform/utf8_text.h"

namespace sessalink {

namespace fs = std::filesystem;

namespace {

// Removes every leading and trailing `quote`, paired or not; a text of nothing but quotes ends up
// empty.
std::string_view strip_all(std::string_view text, char quote) {
    while (text.starts_with(quote)) text.remove_prefix(1);
    while (text.ends_with(quote)) text.remove_suffix(1);
    return text;
}

// Reads the whole listing before any file is opened. An error partway discards the entries already
// found, so callers never take a partial listing for a full one.
Result<std::vector<fs::directory_entry>> list_entries(const fs::path& folder, std::string_view listing_failure) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(fmt::format("{}: {}", listing_failure, ec.message()));
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_iterator end; it != end;) {
        entries.push_back(*it);
        it.increment(ec);
        if (ec) return fail("Failed to read directory entry: " + ec.message());
    }
    return entries;
}

// Follows symbolic links, so a link to a regular file counts. An error, such as a missing file,
// reads as false.
bool is_file(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_regular_file(ec);
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Gathers files over several calls and hands them over once through `sorted`. It keeps a reference
// to `cwd`, so that string must outlive it.
class Scan {
public:
    explicit Scan(const std::string& cwd) : cwd_(cwd) {}

    // Every listed file whose extension is `extension` is read as `kind`.
    Status add_files(const fs::path& folder, std::string_view listing_failure, std::string_view extension,
                     ClaudeFileType kind, std::string_view read_failure) {
        auto entries = list_entries(folder, listing_failure);
        if (!entries) return fail(entries.error());
        for (const auto& entry : *entries) {
            // Just the folder itself is searched, not those below it, and the extension must match
            // in case.
            if (is_file(entry) && entry.path().extension() == extension) add(entry.path(), kind, read_failure);
        }
        return {};
    }

    Status add_skills(const fs::path& folder) {
        auto entries = list_entries(folder, "Failed to read skills directory");
        if (!entries) return fail(entries.error());
        for (const auto& entry : *entries) {
            // Each skill is a folder of its own; loose files beside them, and folders without a
            // "SKILL.md", are passed over without a message.
            if (!is_folder(entry.path())) continue;
            const fs::directory_entry skill(entry.path() / "SKILL.md");
            if (is_file(skill)) add(skill.path(), ClaudeFileType::skill, "Failed to read skill file");
        }
        return {};
    }

    // Callable only on an expiring `Scan`, because it moves the list out. Files are grouped in the
    // order in which `ClaudeFileType` declares its kinds, then ordered by relative path, so the
    // result does not depend on the order of the directory listing.
    std::vector<ClaudeFile> sorted() && {
        std::stable_sort(files_.begin(), files_.end(), [](const ClaudeFile& a, const ClaudeFile& b) {
            if (a.file_type != b.file_type) return a.file_type < b.file_type;
            return a.file.relative_path < b.file.relative_path;
        });
        return std::move(files_);
    }

private:
    void add(const fs::path& path, ClaudeFileType kind, std::string_view read_failure) {
        auto file = read_claude_file(path, cwd_, kind);
        if (!file) {
            // The failure stops here, so one unreadable file does not cost the caller the others.
            std::cerr << fmt::format("{} {}: {}\n", read_failure, path.string(), file.error());
            return;
        }
        files_.push_back(std::move(*file));
    }

    const std::string& cwd_;
    std::vector<ClaudeFile> files_;
};

}  // namespace

std::string_view claude_file_type_name(ClaudeFileType type) {
    switch (type) {
        case ClaudeFileType::command: return "command";
        case ClaudeFileType::skill: return "skill";
        case ClaudeFileType::config: return "config";
        case ClaudeFileType::other: break;
    }
    return "other";
}

// The block must open on the very first line and be closed by a second "---"; otherwise there is
// no metadata at all. A closed block with neither key still gives a `SkillMetadata`, with both
// fields unset.
std::optional<SkillMetadata> parse_front_matter(std::string_view content) {
    const auto lines = platform::split_lines(content);
    if (lines.empty() || platform::trim_blanks(lines.front()) != "---") return std::nullopt;
    const auto closing = std::find_if(lines.begin() + 1, lines.end(),
                                      [](auto line) { return platform::trim_blanks(line) == "---"; });
    if (closing == lines.end()) return std::nullopt;
    SkillMetadata metadata;
    for (auto line = lines.begin() + 1; line != closing; ++line) {
        // The first colon divides key from value, so "description: Use when: asked" keeps "Use
        // when: asked". Lines without a colon are skipped, and a repeated key takes its last
        // value.
        const auto colon = line->find(':');
        if (colon == std::string_view::npos) continue;
        const auto key = platform::trim_blanks(line->substr(0, colon));
        // Double quotes go first, then single ones, so "'a'" becomes a.
        const auto value = std::string(strip_all(strip_all(platform::trim_blanks(line->substr(colon + 1)), '"'), '\''));
        if (key == "name") metadata.name = value;
        if (key == "description") metadata.description = value;
    }
    return metadata;
}

Result<ClaudeFile> read_claude_file(const fs::path& path, const std::string& cwd, ClaudeFileType kind) {
    auto file = read_project_file(path, cwd);
    if (!file) return fail(file.error());
    ClaudeFile claude{std::move(*file), kind, std::nullopt};
    // For other kinds `metadata` stays empty even if the content opens with "---".
    if (kind == ClaudeFileType::command || kind == ClaudeFileType::skill) {
        claude.metadata = parse_front_matter(claude.file.content);
    }
    return claude;
}

Result<std::vector<ClaudeFile>> scan_claude_files_dir(const std::string& cwd) {
    const fs::path claude_dir = fs::path(cwd) / ".claude";
    std::error_code ec;
    const auto status = fs::status(claude_dir, ec);
    // A project without the folder is an ordinary case and gives an empty list; so does a folder
    // whose status cannot be read.
    if (ec || !fs::exists(status)) return std::vector<ClaudeFile>{};
    if (!fs::is_directory(status)) return fail(".claude exists but is not a directory: " + claude_dir.string());

    Scan scan(cwd);
    // Both subfolders are optional; the check keeps a missing one from becoming a listing error.
    if (is_folder(claude_dir / "commands")) {
        auto added = scan.add_files(claude_dir / "commands", "Failed to read commands directory", ".md",
                                    ClaudeFileType::command, "Failed to read command file");
        if (!added) return fail(added.error());
    }
    if (is_folder(claude_dir / "skills")) {
        if (auto added = scan.add_skills(claude_dir / "skills"); !added) return fail(added.error());
    }
    // The top level is listed once per extension. Files in "commands" and "skills" are not met
    // again, as listings do not descend.
    for (auto [extension, kind, failure] : {std::tuple{".json", ClaudeFileType::config, "Failed to read config file"},
                                            std::tuple{".md", ClaudeFileType::other, "Failed to read file"}}) {
        auto added = scan.add_files(claude_dir, "Failed to read .claude directory", extension, kind, failure);
        if (!added) return fail(added.error());
    }
    return std::move(scan).sorted();
}

nlohmann::ordered_json claude_files_json(std::span<const ClaudeFile> files) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& claude : files) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        // The ordered JSON object keeps insertion order, so these fields come before "file_type"
        // and "metadata".
        add_project_file_fields(object, claude.file);
        object["file_type"] = claude_file_type_name(claude.file_type);
        if (claude.metadata) {
            // Both keys are always written: front matter with only a name gives "description":
            // null, whereas a file without front matter gets null for the whole "metadata".
            object["metadata"] = {
                {"name", claude.metadata->name ? nlohmann::ordered_json(*claude.metadata->name) : nullptr},
                {"description",
                 claude.metadata->description ? nlohmann::ordered_json(*claude.metadata->description) : nullptr},
            };
        } else {
            object["metadata"] = nullptr;
        }
        list.push_back(std::move(object));
    }
    return list;
}

}  // namespace sessalink
