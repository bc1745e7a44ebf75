#pragma once

// Streams a file line by line through one reused buffer that grows only to the longest
// line, so memory stays bounded by the largest line rather than the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "platform/regular_file.h"
#include "platform/result.h"

namespace sessalink::platform {

class LineReader {
public:
    LineReader() = default;
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Opens a regular file for reading from its start; a reader can be opened again and again.
    // The error is the system's text ("No such file or directory") or open_regular_file's refusal.
    Status open(const std::filesystem::path& file);
    // The same for a regular file opened already, read from where it stands.
    Status open(FileHandle file);

    // The next line without its line feed and without a carriage return right before it;
    // a last line without a line feed counts, a line feed at the very end starts no further
    // line. Nothing at the end of the file. A line longer than longest_line() fails the read.
    // The view stays valid until the next call and has simdjson's padding readable after it,
    // so a parser can read it in place.
    Result<std::optional<simdjson::padded_string_view>> next();

    // Whether the line next() gave last ended with a line feed: only a file's last line may not,
    // and one that does not may still be being written.
    bool ended_by_feed() const { return ended_by_feed_; }

    // Starts again from the first line. While the buffer still holds the start of the file
    // (a short file, or only its first lines read), nothing is read twice.
    Status rewind();

    // Goes on from byte `offset` of the file, the start of a line.
    Status seek(std::uint64_t offset);

    // The file offset of the first byte next() has not given yet (after the line feed of the
    // line given last).
    std::uint64_t offset() const { return buffer_start_ + begin_; }

    // The open file's descriptor, -1 when none is open.
    int descriptor() const { return file_.get(); }

    // Gives back a buffer that grew past 1 MB for the line given last, keeping the bytes read
    // after it: a caller done with a huge line need not hold it while it works on what it read
    // from it. That line's view is invalid after; the lines after it read as before.
    void release_long_line();
    // The bytes the buffer holds lines in now, its padding left out.
    std::size_t capacity() const { return capacity_; }

    // Closes the file; a buffer grown for a long line is given back.
    void close();

private:
    struct Free {
        void operator()(char* bytes) const { std::free(bytes); }
    };

    Status fill();
    Status grow();

    FileHandle file_;
    // capacity_ bytes of data, then the padding. From malloc, so that growing moves a large
    // block's pages (realloc) instead of copying them, and nothing is zeroed.
    std::unique_ptr<char, Free> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t buffer_start_ = 0;  // the file offset of buffer_[0]
    bool eof_ = false;
    bool ended_by_feed_ = false;
    bool holds_start_ = false;  // buffer_[0, end_) are the file's first bytes
};

// Reads a file's lines from the last to the first, a block at a time, so finding something near
// the end costs the size of the tail rather than of the file. Lines are the ones LineReader
// gives, in the opposite order.
class ReverseLineReader {
public:
    ReverseLineReader() = default;
    ~ReverseLineReader();
    ReverseLineReader(const ReverseLineReader&) = delete;
    ReverseLineReader& operator=(const ReverseLineReader&) = delete;

    Status open(const std::filesystem::path& file);
    // The same for a regular file opened already.
    Status open(FileHandle file);

    // The line before the one given last; nothing once the first line was given. The view stays
    // valid until the next call.
    Result<std::optional<std::string_view>> previous();

    // Closes the file; a buffer grown for a long line is given back.
    void close();

private:
    Status read_block_before();

    FileHandle file_;
    std::string buffer_;  // the file's bytes from `buffer_offset_` to the line given last
    std::uint64_t buffer_offset_ = 0;
    std::optional<std::size_t> feed_before_given_;  // the given line stays buffered behind it
    bool last_ends_with_feed_ = false;
    bool done_ = false;
};

// Blank in the full Unicode sense: nothing but white-space characters (the text is UTF-8).
bool is_blank(std::string_view text);

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);

}  // namespace sessalink::platform
