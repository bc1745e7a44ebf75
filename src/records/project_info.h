#pragma once

#include <string>

namespace sessalink {

// One project found by a provider's project lister.
struct ProjectInfo {
    std::string name;
    std::string path;  // for gemini-code the project's hash folder name
    std::string lastModified;

    bool operator==(const ProjectInfo&) const = default;
};

}  // namespace sessalink
