#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace sessalink::platform {
class FileHandle;
}

namespace sessalink {

// `~/.sessalink`; creates nothing.
Result<std::filesystem::path> get_data_dir();

// Whether `path` names something inside the data folder, by its parts alone.
bool lies_in_data_dir(const std::filesystem::path& path);

// Fails unless every folder from the data folder down to `folder` is a folder of its own and no
// symbolic link (the data folder itself may be one): in a link put in place of one, the app would
// write wherever it points.
Status check_own_folders(const std::filesystem::path& folder);

// Opens a regular file inside the data folder, following no symbolic link below the data folder
// (one put in place of a session folder or a copy would have the app read where it points).
Result<platform::FileHandle> open_data_file(const std::filesystem::path& path);
// Opens the log file `<data folder>/logs/<name>` for appending (created when missing) under the same
// rule, below the data folder its path names (which stays the one the file was first opened in
// when HOME changes): a link put in place of the file or the logs folder would have the app write
// where it points.
Result<platform::FileHandle> open_log_for_append(const std::filesystem::path& file);
// A regular file from anywhere; one inside the data folder as open_data_file opens it.
Result<platform::FileHandle> open_input_file(const std::filesystem::path& path);

// Creates the folder (and its parents) unless something already stands at the path.
Status ensure_data_dir();
Status ensure_logs_dir();

// Removes the temporary files that killed writers left in the data folder, its `providers` folder
// and the canonical cache (each provider's folder and the project folders in it); see
// `platform::remove_abandoned_temporaries`. Gives how many were removed.
std::size_t sweep_abandoned_temporaries(std::chrono::system_clock::time_point started);

// A leading "~" alone or before "/" or "\" becomes the home folder; every other text is kept.
std::string expand_tilde(std::string_view path);
std::string expand_tilde_owned(std::string path);

}  // namespace sessalink
