/*
 * Finds instruction files below a folder and turns them into records, then JSON. The scan checks
 * the folder, walks it with the ignore rules applied, filters by file name and hands a match to
 * the single-file reader, which fills the record step by step. A file that fails to read costs a
 * line on standard error, not the scan. Sorting comes after the walk, so the result does not
 * depend on walk order.
 */
#include "project_files/context_files.h"

#include <algorithm>
#include <array>
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "git/global_ignore.h"
#include "platform/ignore_walk.h"
#include "platform/utf8_text.h"

namespace sessalink {

namespace fs = std::filesystem;

namespace {

// The name is folded to lower case before the lookup, so "Claude.MD" matches "claude.md". A new
// table entry must be in lower case too, or it can never match.
bool is_context_file_name(const std::string& name) {
    static constexpr std::array<std::string_view, 3> names = {"claude.md", "agents.md", "gemini.md"};
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(names.begin(), names.end(), lower) != names.end();
}

// `path` is `cwd` joined with the names below it.
Result<std::string> strip_cwd(const std::string& path, const std::string& cwd) {
    if (!path.starts_with(cwd)) return fail(fmt::format("prefix not found in {}", path));
    std::string_view rest = std::string_view(path).substr(cwd.size());
    // With cwd "/a/b", "/a/b/x.md" gives "x.md", while "/a/bc.md" passes the prefix test above but
    // fails here, because the rest "c.md" has no separator in front. A cwd that ends in a slash
    // has already taken the separator.
    if (!cwd.ends_with('/')) {
        if (!rest.starts_with('/')) return fail(fmt::format("prefix not found in {}", path));
        rest.remove_prefix(1);
    }
    return std::string(rest);
}

}  // namespace

Result<ContextFile> read_project_file(const fs::path& path, const std::string& cwd) {
    ContextFile file;
    auto content = platform::read_utf8_file(path);
    if (!content) return fail(fmt::format("Failed to read file {}: {}", path.string(), content.error()));
    file.content = std::move(*content);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return fail(fmt::format("Failed to get metadata for {}: {}", path.string(), ec.message()));
    file.size = size;
    auto relative = strip_cwd(path.string(), cwd);
    if (!relative) return fail("Failed to calculate relative path: " + relative.error());
    file.relative_path = platform::to_valid_utf8(*relative);
    const std::string name = path.filename().string();
    // The paths are converted to valid UTF-8, but a name that is not valid already fails the read.
    if (name.empty() || !platform::is_valid_utf8(name)) {
        return fail(fmt::format("Failed to get file name for {}", path.string()));
    }
    file.file_name = name;
    // Symbolic links are resolved here, so this path can differ from cwd plus the relative path,
    // which keeps the spelling of `path`.
    const auto canonical = fs::canonical(path, ec);
    if (ec) return fail(fmt::format("Failed to canonicalize path {}: {}", path.string(), ec.message()));
    file.file_path = platform::to_valid_utf8(canonical.string());
    return file;
}

Result<std::vector<ContextFile>> scan_context_files_dir(const std::string& cwd) {
    std::error_code ec;
    const auto status = fs::status(cwd, ec);
    if (ec || !fs::exists(status)) return fail("Directory does not exist: " + cwd);
    if (!fs::is_directory(status)) return fail("Path is not a directory: " + cwd);

    std::vector<ContextFile> files;
    const platform::IgnoreWalkOptions options{git::global_ignore_file(cwd)};
    const auto visit = [&](const fs::directory_entry& entry) {
        std::error_code entry_ec;
        // The error_code form turns a failed type check into false instead of an exception, so the
        // walk goes on.
        if (!entry.is_regular_file(entry_ec)) return;
        const std::string name = entry.path().filename().string();
        if (!platform::is_valid_utf8(name) || !is_context_file_name(name)) return;
        auto file = read_project_file(entry.path(), cwd);
        if (!file) {
            std::cerr << fmt::format("Failed to read context file {}: {}\n", entry.path().string(), file.error());
            return;
        }
        files.push_back(std::move(*file));
    };
    const auto on_error = [](const std::string& error) { std::cerr << "Error walking directory: " << error << '\n'; };
    platform::walk_ignoring(cwd, options, visit, on_error);
    // Paths compare byte by byte, so capitals sort before small letters: "CLAUDE.md" comes before
    // "docs/CLAUDE.md".
    std::stable_sort(files.begin(), files.end(),
                     [](const ContextFile& a, const ContextFile& b) { return a.relative_path < b.relative_path; });
    return files;
}

void add_project_file_fields(nlohmann::ordered_json& object, const ContextFile& file) {
    // ordered_json keeps insertion order, so the order of these assignments is the field order of
    // the output.
    object["file_name"] = file.file_name;
    object["file_path"] = file.file_path;
    object["relative_path"] = file.relative_path;
    object["content"] = file.content;
    object["size"] = file.size;
}

nlohmann::ordered_json context_files_json(std::span<const ContextFile> files) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& file : files) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        add_project_file_fields(object, file);
        list.push_back(std::move(object));
    }
    return list;
}

}  // namespace sessalink
