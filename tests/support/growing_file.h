#pragma once

#include <cstddef>
#include <filesystem>
#include <random>
#include <string_view>
#include <vector>

namespace sessalink {

// Adds `text` at the end of `file`, as the assistant that writes it does.
void append_text(const std::filesystem::path& file, std::string_view text);

// Where each line of `text` ends, its line feed included.
std::vector<std::size_t> line_ends(std::string_view text);

// Ends of the pieces, of 1 to `longest` bytes each, that write `text` in order; the last is its size.
std::vector<std::size_t> random_cuts(std::string_view text, std::mt19937& random, std::size_t longest);

// Hidden files among the copies beside `copy`'s project folder: a copy that grew in place keeps
// two, one that was just converted whole one.
std::size_t hidden_files_near(const std::filesystem::path& copy);

}  // namespace sessalink
