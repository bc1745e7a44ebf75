/*
 * Splits a file into lines in both directions, giving views into a buffer instead of copies. The
 * forward reader keeps unread bytes between begin_ and end_, and next() searches them for a line
 * feed, calling fill() for more, which moves the pending bytes down or grows the buffer when it is
 * full. The backward reader puts earlier blocks in front of its string and cuts given lines off
 * its end. Both check lines against longest_line(), and the trimming functions at the end
 * recognize white space in UTF-8 by its bytes.
 */
#include "platform/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/error_text.h"
#include "platform/regular_file.h"

namespace sessalink::platform {
namespace {

constexpr std::size_t kInitialCapacity = 256 * 1024;
constexpr std::size_t kKeptCapacity = 4 * kInitialCapacity;
constexpr std::size_t kReverseBlock = 64 * 1024;

std::unexpected<std::string> line_too_long(std::size_t longest) {
    return fail(fmt::format("a line is longer than {} bytes", longest));
}

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white-space character at the start of `text`, 0 when there is none.
std::size_t space_at(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.empty()) return 0;
    if (is_ascii_space(byte(0))) return 1;
    // U+0085 and U+00A0.
    if (text.size() >= 2 && byte(0) == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (text.size() < 3) return 0;
    const unsigned char a = byte(0), b = byte(1), c = byte(2);
    if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;  // U+1680
    // Continuation bytes of valid UTF-8 start at 0x80, so the upper bound alone covers U+2000 to
    // U+200A.
    if (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF))
        return 3;                                       // U+2000-200A, 2028, 2029, 202F
    if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;  // U+205F
    if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the white-space character that ends `text`, 0 when there is none.
std::size_t space_before_end(std::string_view text) {
    // A match has to fill the whole tail. For text ending in C2 A0 (U+00A0), length 1 sees a lone
    // A0 and finds nothing, then length 2 matches.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        const std::string_view tail = text.substr(text.size() - length);
        if (space_at(tail) == length) return length;
    }
    return 0;
}

}  // namespace

LineReader::~LineReader() = default;

Status LineReader::open(const std::filesystem::path& file) {
    auto opened = open_regular_file(file);
    if (!opened) {
        // A failed open leaves no earlier file in place, so next() gives nothing afterwards.
        close();
        return std::unexpected(std::move(opened.error()));
    }
    return open(std::move(*opened));
}

Status LineReader::open(FileHandle file) {
    file_ = std::move(file);
    begin_ = end_ = 0;
    buffer_start_ = 0;
    eof_ = false;
    holds_start_ = true;
    if (!buffer_) {
        // The padding lies beyond capacity_, so reads never fill it and a parser may still run
        // over the end of the last line.
        buffer_.reset(static_cast<char*>(std::malloc(kInitialCapacity + simdjson::SIMDJSON_PADDING)));
        if (!buffer_) return fail(platform::error_text(ENOMEM));
        capacity_ = kInitialCapacity;
    }
    return {};
}

void LineReader::close() {
    file_ = FileHandle();
    begin_ = end_ = 0;
    buffer_start_ = 0;
    eof_ = false;
    holds_start_ = false;
    // A buffer of the initial size is kept for the next open. A larger one goes, and capacity_
    // falls to 0 with it because open() allocates again when there is no buffer.
    if (capacity_ > kInitialCapacity) {
        buffer_.reset();
        capacity_ = 0;
    }
}

void LineReader::release_long_line() {
    if (capacity_ <= kKeptCapacity) return;
    // These bytes were read from the file already and will not be read again, so they must move to
    // the smaller buffer.
    const std::size_t pending = end_ - begin_;
    const std::size_t capacity = std::max(kInitialCapacity, pending);
    std::unique_ptr<char, Free> smaller(static_cast<char*>(std::malloc(capacity + simdjson::SIMDJSON_PADDING)));
    if (!smaller) return;  // the large buffer still serves
    std::memcpy(smaller.get(), buffer_.get() + begin_, pending);
    buffer_ = std::move(smaller);
    capacity_ = capacity;
    holds_start_ = holds_start_ && begin_ == 0;
    // Added before begin_ becomes 0, so that offset() gives the same value before and after.
    buffer_start_ += begin_;
    begin_ = 0;
    end_ = pending;
}

Status LineReader::rewind() {
    if (!file_) return fail(platform::error_text(EBADF));
    // When the start is still held, end_, eof_ and the descriptor's position stay as they are: the
    // buffered lines are given again and reading then goes on behind them.
    if (!holds_start_) {
        if (::lseek(file_.get(), 0, SEEK_SET) < 0) return fail(platform::error_text(errno));
        end_ = 0;
        buffer_start_ = 0;
        eof_ = false;
        holds_start_ = true;
    }
    begin_ = 0;
    return {};
}

Status LineReader::seek(std::uint64_t offset) {
    if (!file_) return fail(platform::error_text(EBADF));
    if (offset == 0) return rewind();
    if (::lseek(file_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(platform::error_text(errno));
    begin_ = end_ = 0;
    buffer_start_ = offset;
    eof_ = false;
    // The buffer will begin at `offset`, so a later rewind has to go back to the file.
    holds_start_ = false;
    return {};
}

// Adds the bytes of one successful read behind end_, or sets eof_ when there are none. It can move
// the pending bytes or replace the buffer, so pointers and positions taken before the call are
// stale after it.
Status LineReader::fill() {
    // Moved down only when full: a file that fits keeps its start, for a rewind without reading.
    if (end_ == capacity_ && begin_ > 0) {
        holds_start_ = false;
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        buffer_start_ += begin_;
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == capacity_) {
        if (auto grown = grow(); !grown) return grown;
    }
    for (;;) {
        const ssize_t got = ::read(file_.get(), buffer_.get() + end_, capacity_ - end_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(platform::error_text(errno));
        if (got == 0) eof_ = true;
        end_ += static_cast<std::size_t>(got);
        return {};
    }
}

// Doubles, but never past what the file still holds (and a page to see its end), so that a
// line of 200 MB takes 200 MB and not the next power of two.
Status LineReader::grow() {
    struct stat info {};
    const off_t position = ::lseek(file_.get(), 0, SEEK_CUR);
    if (position < 0 || ::fstat(file_.get(), &info) != 0) return fail(platform::error_text(errno));
    // Zero when the file is now shorter than the position reached.
    const std::uint64_t unread = info.st_size > position ? static_cast<std::uint64_t>(info.st_size - position) : 0;
    constexpr std::size_t kPage = 4096;
    // With a full buffer of 262144 bytes and a file of 300000, 37856 are unread and the new
    // capacity is 300001 rather than 524288. The extra byte leaves room for the read that reports
    // the end, which would otherwise need another growth. The page is the least growth, for a file
    // that got longer meanwhile.
    const std::size_t wanted = std::max<std::size_t>(end_ + unread + 1, capacity_ + kPage);
    const std::size_t capacity = std::min(capacity_ * 2, wanted);
    char* grown = static_cast<char*>(std::realloc(buffer_.get(), capacity + simdjson::SIMDJSON_PADDING));
    if (!grown) return fail(platform::error_text(ENOMEM));
    // realloc has already disposed of the old block, so the pointer is let go without freeing it.
    // On failure above, the old block is untouched and still owned.
    static_cast<void>(buffer_.release());
    buffer_.reset(grown);
    capacity_ = capacity;
    return {};
}

Result<std::optional<simdjson::padded_string_view>> LineReader::next() {
    if (!file_) return std::nullopt;
    const std::size_t longest = longest_line();
    // Bytes from begin_ up to here are known to hold no line feed, so each byte of a long line is
    // searched once.
    std::size_t searched = begin_;
    for (;;) {
        const char* start = buffer_.get() + begin_;
        const void* found = std::memchr(buffer_.get() + searched, '\n', end_ - searched);
        std::size_t length = 0;
        if (found) {
            length = static_cast<std::size_t>(static_cast<const char*>(found) - start);
            begin_ += length + 1;
        } else if (eof_) {
            if (begin_ == end_) return std::nullopt;
            length = end_ - begin_;
            begin_ = end_;
        } else {
            const std::size_t pending = end_ - begin_;
            // Stops a line that is too long before more of it is read into memory.
            if (pending > longest) return line_too_long(longest);
            if (auto filled = fill(); !filled) return std::unexpected(filled.error());
            // fill() may have moved the line to the front. With begin_ at 100 and 50 bytes
            // pending, the search resumes at 150, or at 50 after a move.
            searched = begin_ + pending;
            continue;
        }
        // The length still includes a carriage return here. begin_ has already passed this line,
        // so another call would go on behind it.
        if (length > longest) return line_too_long(longest);
        ended_by_feed_ = found != nullptr;
        if (length > 0 && start[length - 1] == '\r' && found) --length;
        // Counted from the line's start to the end of the allocation, padding included, as
        // simdjson expects of a view's capacity.
        const auto room = static_cast<std::size_t>(buffer_.get() + capacity_ + simdjson::SIMDJSON_PADDING - start);
        return simdjson::padded_string_view(start, length, room);
    }
}

ReverseLineReader::~ReverseLineReader() = default;

Status ReverseLineReader::open(const std::filesystem::path& file) {
    auto opened = open_regular_file(file);
    if (!opened) {
        close();
        return std::unexpected(std::move(opened.error()));
    }
    return open(std::move(*opened));
}

Status ReverseLineReader::open(FileHandle file) {
    file_ = std::move(file);
    buffer_.clear();
    feed_before_given_.reset();
    last_ends_with_feed_ = false;
    done_ = false;
    const off_t size = ::lseek(file_.get(), 0, SEEK_END);
    if (size < 0) return fail(platform::error_text(errno));
    buffer_offset_ = static_cast<std::uint64_t>(size);
    if (size == 0) {
        done_ = true;
        return {};
    }
    if (auto read = read_block_before(); !read) return read;
    last_ends_with_feed_ = buffer_.back() == '\n';
    // The final feed ends the last line and starts no new one; left in, it would make previous()
    // give an empty line first.
    if (last_ends_with_feed_) buffer_.pop_back();
    return {};
}

void ReverseLineReader::close() {
    file_ = FileHandle();
    done_ = true;
    feed_before_given_.reset();
    buffer_.clear();
    if (buffer_.capacity() > kReverseBlock) buffer_ = std::string();
}

Status ReverseLineReader::read_block_before() {
    // Growing with the buffer keeps a long line's cost linear in its length.
    const std::uint64_t wanted = std::max<std::uint64_t>(kReverseBlock, buffer_.size());
    const std::uint64_t length = std::min(wanted, buffer_offset_);
    const std::uint64_t offset = buffer_offset_ - length;
    // Room is made in front, so the bytes already held stay in file order behind the new block.
    buffer_.insert(0, length, '\0');
    for (std::uint64_t got = 0; got < length;) {
        const ssize_t n = ::pread(file_.get(), buffer_.data() + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(platform::error_text(errno));
        if (n == 0) return fail("file shrank while being read");
        got += static_cast<std::uint64_t>(n);
    }
    buffer_offset_ = offset;
    return {};
}

Result<std::optional<std::string_view>> ReverseLineReader::previous() {
    if (!file_ || done_) return std::nullopt;
    const std::size_t longest = longest_line();
    // Every line but the file's last one has a line feed after it.
    const bool followed_by_feed = feed_before_given_ || last_ends_with_feed_;
    // The line given last is still at the buffer's end, behind its line feed.
    if (feed_before_given_) buffer_.resize(*feed_before_given_);
    feed_before_given_.reset();
    // Bytes behind `unsearched` hold no line feed: a long line is searched once, block by block.
    for (std::size_t unsearched = buffer_.size();;) {
        const std::size_t feed = unsearched == 0 ? std::string::npos : buffer_.rfind('\n', unsearched - 1);
        if (feed == std::string::npos && buffer_offset_ > 0) {
            if (buffer_.size() > longest) return line_too_long(longest);
            const std::size_t before = buffer_.size();
            if (auto read = read_block_before(); !read) return std::unexpected(read.error());
            // Just the new bytes at the front remain to be searched: 65536 held and 65536 added
            // gives 65536, not 131072.
            unsearched = buffer_.size() - before;
            continue;
        }
        std::string_view line(buffer_);
        // No feed and nothing left before the buffer: this is the file's first line.
        if (feed == std::string::npos) {
            done_ = true;
        } else {
            // The next call cuts the buffer here, removing this line together with the feed before
            // it. Cutting now would invalidate the view being returned.
            feed_before_given_ = feed;
            line.remove_prefix(feed + 1);
        }
        // A last line without a feed keeps its carriage return, as in LineReader::next().
        if (followed_by_feed && line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() > longest) return line_too_long(longest);
        return line;
    }
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

std::string_view trim_unicode(std::string_view text) {
    while (std::size_t length = space_at(text)) text.remove_prefix(length);
    while (std::size_t length = space_before_end(text)) text.remove_suffix(length);
    return text;
}

}  // namespace sessalink::platform
