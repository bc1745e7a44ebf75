#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace sessalink {

// `~/.sessalink`; creates nothing.
Result<std::filesystem::path> get_data_dir();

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
