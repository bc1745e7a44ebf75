#pragma once

// Folder listings that survive the folders users really have: one folder that cannot be read
// is skipped with a warning rather than failing everything beside it, and links that loop back
// to a folder above never make a walk list a folder twice.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace sessalink::platform {

using FolderWarning = std::function<void(const std::string& message)>;

// The entries of a folder in listing order; the error is the system's reason.
Result<std::vector<std::filesystem::directory_entry>> list_folder(const std::filesystem::path& folder);

// The entries of a folder; one that cannot be listed gives none and a warning that names it:
// "⚠ Skipping unreadable folder {folder}: {reason}".
std::vector<std::filesystem::directory_entry> list_folder_or_warn(const std::filesystem::path& folder,
                                                                  const FolderWarning& warn);

// The warning list_folder_or_warn gives, for callers that meet an unreadable folder otherwise.
std::string unreadable_folder_warning(const std::filesystem::path& folder, const std::string& reason);

// One entry per real file or folder (device and inode, links followed), in listing order: of
// entries that reach one, an entry that is no link stands, else the first. Entries whose metadata
// cannot be read are kept, for their reader to report.
std::vector<std::filesystem::directory_entry> one_entry_per_real_file(std::vector<std::filesystem::directory_entry> entries);

// Every entry below `root` that is not a folder, depth first in listing order. Links to folders
// are followed, but each real folder (device and inode) is listed once, so a link loop ends.
// Folders below `root` that cannot be listed are warned about and skipped; the error is the
// system's reason when `root` itself cannot be listed.
Result<std::vector<std::filesystem::path>> files_below(const std::filesystem::path& root, const FolderWarning& warn);

}  // namespace sessalink::platform
