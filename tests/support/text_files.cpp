/*
 * Reads and writes whole files in binary mode, so line endings and zero bytes come through
 * unchanged. Writing reports failure by throwing, while both readers treat a file they cannot open
 * as empty.
 */
#include "support/text_files.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace sessalink {

void write_text_file(const std::filesystem::path& path, std::string_view text) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // A failed open also leaves the stream in error, so this one check covers opening and writing.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text_file(const std::filesystem::path& path) {
    // Read at its size in one go: the updater tests read programs of a hundred megabytes or more.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    // Opened at its end, the stream's position is the file's size; a failed tellg gives -1, which
    // is raised to 0.
    std::string text(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Should fewer bytes arrive than the size promised, the unread tail is cut off.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::vector<nlohmann::json> json_lines(const std::filesystem::path& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        // A malformed line makes parse throw, so a test sees it rather than a shorter list.
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

}  // namespace sessalink
