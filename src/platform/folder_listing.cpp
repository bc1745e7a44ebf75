/*
 * Lists single folders or whole trees and turns filesystem error codes into Result errors or
 * warnings. A tree walk lists its root first, so that a failure there fails the call, then
 * recurses through the listing that warns and goes on. Device and inode pairs identify what an
 * entry reaches, both to end link loops and to drop duplicate entries.
 */
#include "platform/folder_listing.h"

#include <sys/stat.h>

#include <map>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace sessalink::platform {
namespace fs = std::filesystem;

namespace {

using FolderIdentity = std::pair<dev_t, ino_t>;

// State of one walk. It holds the warning callback by reference, so the callback must outlive it.
class FileWalk {
public:
    explicit FileWalk(const FolderWarning& warn) : warn_(warn) {}

    Status walk_root(const fs::path& root) {
        auto entries = list_folder(root);
        // Listed before first_visit, which could only say false where the caller needs the
        // system's reason.
        if (!entries) return std::unexpected(std::move(entries.error()));
        if (!first_visit(root)) return {};
        visit(*entries);
        return {};
    }

    std::vector<fs::path> take_files() { return std::move(files_); }

private:
    // False for a folder listed before, reached again through a link.
    bool first_visit(const fs::path& folder) {
        // stat follows links, so a link and its target give the same pair and the second one to
        // arrive is refused.
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) return false;
        return visited_.emplace(info.st_dev, info.st_ino).second;
    }

    void visit(const std::vector<fs::directory_entry>& entries) {
        for (const fs::directory_entry& entry : entries) {
            std::error_code error;
            // Follows links as well. On an error it answers false, so a broken link is collected
            // as a file.
            if (!entry.is_directory(error)) {
                files_.push_back(entry.path());
            } else if (first_visit(entry.path())) {
                // Recursing at once puts a subfolder's files before the entries that follow it.
                visit(list_folder_or_warn(entry.path(), warn_));
            }
        }
    }

    const FolderWarning& warn_;
    std::set<FolderIdentity> visited_;
    std::vector<fs::path> files_;
};

}  // namespace

Result<std::vector<fs::directory_entry>> list_folder(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_iterator end; !error && listing != end; listing.increment(error)) {
        entries.push_back(*listing);
    }
    // A failed open or increment also ends the loop, so only the error code tells it from a
    // complete listing.
    if (error) return fail(error.message());
    return entries;
}

std::string unreadable_folder_warning(const fs::path& folder, const std::string& reason) {
    return fmt::format("⚠ Skipping unreadable folder {}: {}", folder.string(), reason);
}

std::vector<fs::directory_entry> list_folder_or_warn(const fs::path& folder, const FolderWarning& warn) {
    auto entries = list_folder(folder);
    if (entries) return std::move(*entries);
    warn(unreadable_folder_warning(folder, entries.error()));
    return {};
}

// For a link, the real file and a second link, all reaching one inode, entry 0 stands first, entry
// 1 replaces it as it is no link, and entry 2 is dropped.
std::vector<fs::directory_entry> one_entry_per_real_file(std::vector<fs::directory_entry> entries) {
    std::map<FolderIdentity, std::size_t> kept;  // the entry that stands for each real file
    std::vector<bool> dropped(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        struct stat info {};
        if (::stat(entries[i].path().c_str(), &info) != 0) continue;
        auto [standing, first] = kept.try_emplace({info.st_dev, info.st_ino}, i);
        if (first) continue;
        std::error_code error;
        const bool link = entries[i].is_symlink(error);
        const bool standing_link = entries[standing->second].is_symlink(error);
        if (standing_link && !link) {
            dropped[standing->second] = true;
            standing->second = i;
        } else {
            dropped[i] = true;
        }
    }
    // Dropping by index and copying in a second pass keeps the listing order, even where a later
    // entry took over.
    std::vector<fs::directory_entry> real;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!dropped[i]) real.push_back(std::move(entries[i]));
    }
    return real;
}

Result<std::vector<fs::path>> files_below(const fs::path& root, const FolderWarning& warn) {
    FileWalk walk(warn);
    if (auto walked = walk.walk_root(root); !walked) return std::unexpected(std::move(walked.error()));
    return walk.take_files();
}

}  // namespace sessalink::platform
