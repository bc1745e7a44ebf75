/*
 * Gives tests temporary folders and, with TempHome, environment variables that point into one.
 * Variables belong to the whole process, so TempHome objects that overlap must end in reverse
 * order for the first values to return.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <stdexcept>

namespace sessalink {
namespace {

// An unset variable stays distinct from an empty one, so restoring can unset it again.
std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore_env(const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
}

std::filesystem::path make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sessalink-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` then holds the created folder's name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace

// Delegating first saves all three old values before any is overwritten. Only this constructor
// marks the folder as owned.
TempHome::TempHome() : TempHome(make_temp_dir().string()) {
    owned_ = true;
    setenv("XDG_DATA_HOME", (path_ / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path_ / ".config").c_str(), 1);
}

TempHome::TempHome(const std::string& fixed_home)
    : path_(fixed_home),
      saved_home_(get_env("HOME")),
      saved_data_(get_env("XDG_DATA_HOME")),
      saved_config_(get_env("XDG_CONFIG_HOME")) {
    setenv("HOME", fixed_home.c_str(), 1);
}

TempHome::~TempHome() {
    restore_env("HOME", saved_home_);
    restore_env("XDG_DATA_HOME", saved_data_);
    restore_env("XDG_CONFIG_HOME", saved_config_);
    std::error_code ignored;
    // A fixed home was not created here and is left alone. The error_code form keeps a failed
    // removal from throwing out of the destructor.
    if (owned_) std::filesystem::remove_all(path_, ignored);
}

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace sessalink
