/*
 * Finds recorded sessions and installs them into a test's home. Installing rewrites the recorded
 * projects path inside each file, then creates the working folder that scenario.json names under
 * the same new path, so that the two agree.
 */
#include "support/real_scenarios.h"

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "support/text_files.h"

namespace sessalink {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kRecordedProjects = "/home/dev/projects/";
}

bool real_fixtures_required() {
    const char* ci = std::getenv("CI");
    // Only the exact text "true" counts; "1" or "TRUE" does not.
    return ci != nullptr && std::string_view(ci) == "true";
}

fs::path real_scenarios_folder(std::string_view provider) {
    const char* override_dir = std::getenv("SESSALINK_REAL_FIXTURES_DIR");
    return fs::path(override_dir ? override_dir : SESSALINK_REAL_FIXTURES_DIR) / provider;
}

void install_real_scenario(const fs::path& scenario, const fs::path& home) {
    const std::string projects = (home / "projects").string() + "/";
    for (const auto& entry : fs::recursive_directory_iterator(scenario)) {
        if (!entry.is_regular_file()) continue;
        std::string text = read_text_file(entry.path());
        // The search resumes after the inserted text, so a home whose own path contains the
        // recorded prefix is not replaced again without end.
        for (auto at = text.find(kRecordedProjects); at != std::string::npos;
             at = text.find(kRecordedProjects, at + projects.size())) {
            text.replace(at, kRecordedProjects.size(), projects);
        }
        write_text_file(home / fs::relative(entry.path(), scenario), text);
    }
    const auto about = nlohmann::json::parse(read_text_file(scenario / "scenario.json"));
    std::string cwd = about["cwd"];
    // The recorded cwd must start with the prefix, as its first 19 characters are replaced
    // unchecked. With home "/tmp/h", "/home/dev/projects/demo" becomes "/tmp/h/projects/demo".
    cwd.replace(0, kRecordedProjects.size(), projects);
    write_text_file(fs::path(cwd) / "package.json", R"({"name": "demo"})");
}

}  // namespace sessalink
