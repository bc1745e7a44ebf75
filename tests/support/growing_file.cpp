/*
 * Helpers for tests that write a file piece by piece: one appends, two choose offsets at which to
 * cut a text, and one counts what lies beside the result.
 */
#include "support/growing_file.h"

#include <algorithm>
#include <fstream>

namespace sessalink {

void append_text(const std::filesystem::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << text;
}

std::vector<std::size_t> line_ends(std::string_view text) {
    std::vector<std::size_t> ends;
    // "a\nbc\nd" gives 2 and 5; a last line without a line feed adds no entry.
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        ends.push_back(at + 1);
    }
    return ends;
}

std::vector<std::size_t> random_cuts(std::string_view text, std::mt19937& random, std::size_t longest) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < text.size();) {
        // The step is 1 to `longest`, which must not be zero. With 10 bytes, `at` 8 and a step of
        // 5, the cut is capped at 10 and the loop ends.
        at = std::min(text.size(), at + 1 + random() % longest);
        cuts.push_back(at);
    }
    return cuts;
}

std::size_t hidden_files_near(const std::filesystem::path& copy) {
    std::size_t count = 0;
    // For "p/a/x" the walk starts at "p", so it covers sibling folders too.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(copy.parent_path().parent_path())) {
        if (entry.path().filename().string().starts_with('.')) ++count;
    }
    return count;
}

}  // namespace sessalink
