#pragma once

// The lines of an assistant's JSON-lines session file as every reader of them takes them, the
// historical scan and the watcher alike, so that both give the same copy of the same file:
// - a UTF-8 byte-order mark before the first line is no part of it;
// - a line that is not valid UTF-8 reads with each bad sequence replaced by U+FFFD;
// - a line that does not parse is skipped and logged once, with its number in the file;
// - a last line without its line feed that does not parse is being written: it is left for the
//   next change, neither skipped nor logged.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/line_reader.h"
#include "platform/result.h"

namespace sessalink {

struct SessionLine {
    simdjson::padded_string_view text;  // valid until the next call of its reader
    std::size_t number = 0;             // from 1, blank lines counted
    bool unterminated = false;          // the file's last line, without its line feed
};

class SessionLines {
public:
    Status open(const std::filesystem::path& file);
    // From the first line again.
    Status rewind();
    // From byte `offset`, the start of the line after the first `lines_before` lines.
    Status open_at(const std::filesystem::path& file, std::uint64_t offset, std::size_t lines_before);
    void close() { lines_.close(); }

    // The next line that is not blank, its byte-order mark left out; nothing at the end.
    Result<std::optional<SessionLine>> next();

    // The line given last with each invalid UTF-8 sequence replaced by U+FFFD; nothing when it
    // is valid UTF-8 already. Valid until the next call.
    std::optional<simdjson::padded_string_view> repaired();

    // Gives back the storage of a huge line given last (see LineReader::release_long_line); its
    // text, and its repair, are gone after.
    void release_long_line();

    // The file offset after the line given last and its line feed.
    std::uint64_t offset() const { return lines_.offset(); }
    // Lines given or passed over so far, blank ones counted.
    std::size_t lines_read() const { return number_; }
    int descriptor() const { return lines_.descriptor(); }

private:
    platform::LineReader lines_;
    std::size_t number_ = 0;
    std::string_view current_;
    std::string repaired_;
};

// True the first time this line of this file fails with this error in this process: a watcher
// that converts a growing file again on every change names a bad line once.
bool first_report_of_line(const std::filesystem::path& file, std::size_t number, std::string_view error);

// "⚠ Skipping line {number} of {file}: {error}"
std::string bad_line_message(const std::filesystem::path& file, std::size_t number, std::string_view error);

}  // namespace sessalink
