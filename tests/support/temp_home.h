#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sessalink {

// A fresh temporary folder set as HOME (and XDG_DATA_HOME / XDG_CONFIG_HOME beneath it) for one
// test; the previous values come back and the folder is removed when it goes out of scope.
class TempHome {
public:
    TempHome();
    // Sets HOME to a fixed text without creating anything (for path-text tests).
    explicit TempHome(const std::string& fixed_home);
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path data_dir() const { return path_ / ".sessalink"; }

private:
    std::filesystem::path path_;
    bool owned_ = false;
    std::optional<std::string> saved_home_, saved_data_, saved_config_;
};

// A fresh temporary folder removed at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace sessalink
