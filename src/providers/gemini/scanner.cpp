#include "providers/gemini/scanner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "logs/logging.h"
#include "platform/error_text.h"
#include "platform/folder_listing.h"
#include "platform/regular_file.h"
#include "platform/time_format.h"
#include "platform/utf8_text.h"
#include "providers/common/parallel_scan.h"
#include "providers/common/provider_lists.h"
#include "providers/common/tracked_files.h"
#include "providers/gemini/converter.h"
#include "providers/gemini/parser.h"
#include "providers/gemini/project_dir.h"

namespace sessalink::providers::gemini {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProvider = "gemini-code";

void log(std::string_view level, const std::string& message) { write_provider_log_or_print(kProvider, level, message); }

bool selected(const std::string& name, const std::optional<std::vector<std::string>>& projects) {
    if (!projects) return true;
    return platform::is_valid_utf8(name) && std::find(projects->begin(), projects->end(), name) != projects->end();
}

std::optional<SessionInfo::Instant> instant(std::string_view text) {
    auto parsed = platform::parse_rfc3339(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// Fresh pages cost far more than reading into pages already touched, and a chat is read whole:
// the scan's texts come from a few buffers used again and again, at most kTextBytes of them in
// all (a larger chat waits until it can have them to itself), so the workers never hold more
// than that whatever the chats' sizes.
class TextBuffers {
public:
    static constexpr std::size_t kTextBytes = std::size_t{24} << 20;

    std::string take(std::size_t size) {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The smallest free buffer that holds the text.
            auto fits = std::min_element(free_.begin(), free_.end(), [&](const std::string& a, const std::string& b) {
                const bool a_fits = a.capacity() >= size;
                const bool b_fits = b.capacity() >= size;
                return a_fits != b_fits ? a_fits : a.capacity() < b.capacity();
            });
            if (fits != free_.end() && fits->capacity() >= size) {
                std::string buffer = std::move(*fits);
                free_.erase(fits);
                return buffer;
            }
            // Free buffers too small for it make room for a new one.
            while (held_ + size > kTextBytes && !free_.empty()) {
                held_ -= free_.back().capacity();
                free_.pop_back();
            }
            if (held_ + size <= kTextBytes || held_ == 0) {
                held_ += size;
                std::string buffer;
                buffer.reserve(size);
                held_ += buffer.capacity() - size;
                return buffer;
            }
            returned_.wait(lock);
        }
    }

    // `taken` is the capacity the buffer had when taken: a chat that grew while read enlarged it.
    void give_back(std::string buffer, std::size_t taken) {
        {
            const std::lock_guard lock(mutex_);
            held_ = held_ + buffer.capacity() - taken;
            buffer.clear();
            free_.push_back(std::move(buffer));
        }
        returned_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::string> free_;
    std::size_t held_ = 0;  // the capacity of every buffer, free or taken
};

// A chat's text in one of the scan's buffers, given back when it goes.
class ChatText {
public:
    ChatText(TextBuffers& buffers, std::size_t size)
        : buffers_(buffers), text_(buffers.take(size)), taken_(text_.capacity()) {}
    ~ChatText() { buffers_.give_back(std::move(text_), taken_); }
    ChatText(const ChatText&) = delete;
    ChatText& operator=(const ChatText&) = delete;

    std::string& text() { return text_; }

private:
    TextBuffers& buffers_;
    std::string text_;
    std::size_t taken_;
};

// Reads into `to` until it is full or the file ends: the bytes read, or -1 with errno set.
ssize_t read_into(int fd, char* to, std::size_t room) {
    std::size_t filled = 0;
    while (filled < room) {
        const ssize_t got = ::read(fd, to + filled, room - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(filled);
}

// The file's bytes read straight into a buffer of the scan's, which the parse then reads in place.
Status read_chat_text(const fs::path& file, TextBuffers& buffers, std::optional<ChatText>& chat) {
    auto opened = platform::open_regular_file(file);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const int fd = opened->get();
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(platform::error_text(errno));
    const std::size_t limit = platform::longest_line();
    const auto too_large = [&] { return fail(fmt::format("larger than {} bytes", limit)); };
    if (static_cast<std::uintmax_t>(info.st_size) > limit) return too_large();
    std::string& text = chat.emplace(buffers, static_cast<std::size_t>(info.st_size)).text();
    int error = 0;
    text.resize_and_overwrite(static_cast<std::size_t>(info.st_size), [&](char* data, std::size_t size) {
        const ssize_t got = read_into(fd, data, size);
        if (got < 0) error = errno;
        return got < 0 ? 0 : static_cast<std::size_t>(got);
    });
    if (error) return fail(platform::error_text(error));
    // The file may have grown since it was measured.
    for (char more[1 << 16];;) {
        const ssize_t got = read_into(fd, more, sizeof more);
        if (got < 0) return fail(platform::error_text(errno));
        if (got == 0) break;
        if (static_cast<std::size_t>(got) > limit - text.size()) return too_large();
        text.append(more, static_cast<std::size_t>(got));
    }
    if (!platform::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return {};
}

// One worker's reused copy buffer. Each chat file is read and parsed once, its messages converted
// into the copy as they are read; the text is dropped once parsed.
class ChatScan {
public:
    ChatScan(const std::vector<fs::path>& files, TextBuffers& texts) : files_(files), texts_(texts) {}

    void operator()(std::size_t index, ScannedFile& out) {
        auto session = scan_chat_file(files_[index], out);
        if (session) out.found(std::move(*session));
        else out.failed(std::move(session.error()));
    }

private:
    Result<SessionInfo> scan_chat_file(const fs::path& file, ScannedFile& out) {
        SessionInfo info;
        info.provider = std::string(kProvider);
        info.session_id = file.stem().string();
        info.file_name = info.session_id + ".jsonl";

        GeminiCopyStream copy(info.session_id, copy_buffer_);
        auto session = read_chat(file, copy);
        if (!session) return std::unexpected(std::move(session.error()));
        info.session_start_time = instant(session->start_time);
        info.session_end_time = instant(session->last_updated);
        if (info.session_start_time && info.session_end_time) {
            info.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*info.session_end_time -
                                                                                     *info.session_start_time)
                                   .count();
        }

        auto staged = copy.finish(*session);
        info.cwd = copy.cwd();
        if (!staged) return fail(fmt::format("Failed to convert to canonical format: {}", staged.error().message));
        info.file_path = staged->file.target();
        info.file_size = staged->size;
        out.keep_copy(std::move(staged->file), [target = info.file_path](std::string_view) {
            return fmt::format("Failed to convert to canonical format: Failed to write canonical JSONL to {}",
                               target.string());
        });
        info.project_name = info.cwd ? project_name_from_path(*info.cwd).value_or(session->project_hash)
                                     : session->project_hash;
        info.project_hash = session->project_hash;
        return info;
    }

    Result<GeminiSession> read_chat(const fs::path& file, GeminiCopyStream& copy) {
        std::optional<ChatText> chat;
        if (auto read = read_chat_text(file, texts_, chat); !read) {
            return fail(fmt::format("Failed to read file: {}", read.error()));
        }
        auto session = parse_gemini_session_json(chat->text(), [&](const GeminiSession& head, GeminiMessage message) {
            copy.add(head, std::move(message));
        });
        if (!session) return fail(fmt::format("Failed to parse Gemini session JSON: {}", session.error()));
        return session;
    }

    const std::vector<fs::path>& files_;
    TextBuffers& texts_;
    std::string copy_buffer_;
};

// The chat files of one project folder, in listing order.
void list_project(const fs::path& folder, std::vector<fs::path>& files, ScanListing& listing) {
    const fs::path chats = folder / "chats";
    if (!metadata_readable(chats)) return;
    for (const fs::directory_entry& entry :
         platform::list_folder_or_warn(chats, [&](const std::string& warning) { listing.log("WARN", warning); })) {
        if (!is_gemini_chat_file_name(entry.path().filename().string())) continue;
        std::error_code size_error;
        const auto size = entry.file_size(size_error);
        listing.add_file(size_error ? 0 : size);
        files.push_back(entry.path());
    }
}

}  // namespace

Result<std::vector<SessionInfo>> scan_gemini_sessions(const fs::path& home,
                                                      const std::optional<std::vector<std::string>>& projects) {
    const fs::path tmp = home / "tmp";
    if (!metadata_readable(tmp)) return std::vector<SessionInfo>{};
    std::error_code error;
    fs::directory_iterator tmp_listing(tmp, error);
    if (error) return fail(fmt::format("Failed to read Gemini tmp directory: {}", error.message()));

    std::vector<fs::path> files;
    ScanListing listing;
    for (auto entry = fs::begin(tmp_listing); entry != fs::end(tmp_listing); entry.increment(error)) {
        if (error) break;
        const std::string name = entry->path().filename().string();
        std::error_code type_error;
        if (name == "bin" || !entry->is_directory(type_error) || !selected(name, projects)) continue;
        list_project(entry->path(), files, listing);
    }
    const ScanFailureTexts texts{kProvider, [&](std::size_t index, std::string_view reason) {
                                     return fmt::format("Failed to parse Gemini session {}: {}", files[index].string(),
                                                        reason);
                                 }};
    TextBuffers buffers;
    std::vector<SessionInfo> found = scan_on_every_core(listing, texts, [&] { return ChatScan(files, buffers); });
    log("INFO", fmt::format("📊 Found {} Gemini sessions", found.size()));
    return found;
}

}  // namespace sessalink::providers::gemini
