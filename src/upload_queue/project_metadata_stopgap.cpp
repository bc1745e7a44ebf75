// Stand-in until the upload queue's project detection lands: package.json names only, no remote.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "upload_queue/project_metadata.h"

namespace sessalink {

namespace {

// Parsing without exceptions gives a discarded value for bad JSON, which is not an object. A
// missing file, bad JSON and a name that is no string thus all give none, and the caller falls
// back to the folder name.
std::optional<std::string> package_json_name(const std::filesystem::path& folder) {
    std::ifstream in(folder / "package.json", std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    const auto manifest = nlohmann::json::parse(text.str(), nullptr, false);
    if (!manifest.is_object() || !manifest.contains("name") || !manifest["name"].is_string()) return std::nullopt;
    return manifest["name"].get<std::string>();
}

// The first match wins, so a folder with both package.json and Cargo.toml is "nodejs". A lookup
// that fails counts as a missing file, because the `error_code` overload does not throw.
std::string project_type(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::exists(folder / "package.json", error)) return "nodejs";
    if (std::filesystem::exists(folder / "Cargo.toml", error)) return "rust";
    if (std::filesystem::exists(folder / "pyproject.toml", error)) return "python";
    if (std::filesystem::exists(folder / "go.mod", error)) return "go";
    return "generic";
}

}  // namespace

Result<ProjectMetadata> extract_project_metadata(std::string_view cwd) {
    const std::filesystem::path folder(cwd);
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) return fail("Directory does not exist: " + std::string(cwd));
    if (!std::filesystem::is_directory(folder, error)) return fail("Path is not a directory: " + std::string(cwd));
    auto name = package_json_name(folder);
    if (!name) {
        // A path such as "/" has no last component, so its name is empty and the call fails.
        name = folder.filename().string();
        if (name->empty()) return fail("Invalid directory name");
    }
    return ProjectMetadata{*name, std::string(cwd), project_type(folder), std::nullopt};
}

}  // namespace sessalink
