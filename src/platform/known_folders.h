#pragma once

#include <filesystem>
#include <optional>

namespace sessalink::platform {

// The user's home: $HOME when set and absolute, else the password database. Asked anew on every call.
std::optional<std::filesystem::path> home_folder();

// $XDG_DATA_HOME when set and absolute, else ~/.local/share.
std::optional<std::filesystem::path> local_app_data_folder();

// $XDG_CONFIG_HOME when set and absolute, else ~/.config.
std::optional<std::filesystem::path> roaming_app_data_folder();

}  // namespace sessalink::platform
