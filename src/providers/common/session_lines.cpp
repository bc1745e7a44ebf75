/*
 * Reads a session file line by line: open or open_at sets where reading starts, and next hands out
 * views into the reader's storage. repaired and release_long_line work on the line that next gave
 * last. The two functions at the end serve callers that report a line they could not use.
 */
#include "providers/common/session_lines.h"

#include <mutex>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "platform/utf8_text.h"

namespace sessalink {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// release_long_line gives back a repair buffer over 1 MiB; a smaller one is kept for the next
// repair.
constexpr std::size_t kKeptRepair = std::size_t{1} << 20;

}  // namespace

Status SessionLines::open(const std::filesystem::path& file) {
    number_ = 0;
    return lines_.open(file);
}

Status SessionLines::open_at(const std::filesystem::path& file, std::uint64_t offset, std::size_t lines_before) {
    if (auto opened = open(file); !opened) return opened;
    // Set after open, which resets it to 0: with 10 lines before the offset, the next line is
    // number 11.
    number_ = lines_before;
    return lines_.seek(offset);
}

Status SessionLines::rewind() {
    number_ = 0;
    return lines_.rewind();
}

Result<std::optional<SessionLine>> SessionLines::next() {
    for (;;) {
        auto next = lines_.next();
        if (!next) return std::unexpected(std::move(next.error()));
        if (!*next) return std::nullopt;
        ++number_;
        simdjson::padded_string_view text = **next;
        if (number_ == 1 && std::string_view(text).starts_with(kByteOrderMark)) {
            // Pointer, length and capacity all move by the mark's size, so the capacity still ends
            // where the buffer does.
            text = simdjson::padded_string_view(text.data() + kByteOrderMark.size(), text.size() - kByteOrderMark.size(),
                                                text.capacity() - kByteOrderMark.size());
        }
        current_ = text;
        // Text that is not UTF-8 is never blank.
        if (platform::is_blank(current_)) continue;
        return SessionLine{text, number_, !lines_.ended_by_feed()};
    }
}

std::optional<simdjson::padded_string_view> SessionLines::repaired() {
    if (simdjson::validate_utf8(current_.data(), current_.size())) return std::nullopt;
    repaired_ = platform::to_valid_utf8(current_);
    const std::size_t length = repaired_.size();
    // simdjson may read past the end of the text, so the buffer grows by the padding while the
    // view keeps the unpadded length.
    repaired_.resize(length + simdjson::SIMDJSON_PADDING);
    return simdjson::padded_string_view(repaired_.data(), length, repaired_.size());
}

void SessionLines::release_long_line() {
    lines_.release_long_line();
    current_ = {};
    if (repaired_.capacity() > kKeptRepair) repaired_ = std::string();
}

bool first_report_of_line(const std::filesystem::path& file, std::size_t number, std::string_view error) {
    static std::mutex mutex;
    static std::set<std::tuple<std::string, std::size_t, std::string>> reported;
    std::lock_guard lock(mutex);
    // emplace tells whether this file, number and error were new to the set.
    return reported.emplace(file.string(), number, std::string(error)).second;
}

std::string bad_line_message(const std::filesystem::path& file, std::size_t number, std::string_view error) {
    return fmt::format("⚠ Skipping line {} of {}: {}", number, file.string(), error);
}

}  // namespace sessalink
