#include "providers/gemini/scanner.h"


#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/provider_ids.h"
#include "logs/logging.h"
#include "platform/folder_listing.h"
#include "platform/regular_file.h"
#include "platform/time_format.h"
#include "platform/utf8_text.h"
#include "providers/common/parallel_scan.h"
#include "providers/common/provider_lists.h"
#include "providers/common/tracked_files.h"
#include "providers/gemini/chat_view.h"
#include "providers/gemini/converter.h"
#include "providers/gemini/parser.h"
#include "providers/gemini/project_dir.h"

namespace sessalink::providers::gemini {
namespace fs = std::filesystem;

namespace {


bool selected(const std::string& name, const std::optional<std::vector<std::string>>& projects) {
    if (!projects) return true;
    return platform::is_valid_utf8(name) && std::find(projects->begin(), projects->end(), name) != projects->end();
}

std::optional<SessionInfo::Instant> instant(std::string_view text) {
    auto parsed = platform::parse_rfc3339(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// A chat's text and the reader that parses it, which keeps about as much again of the text's
// strings in its document.
struct ChatBuffer {
    std::string text;
    ChatViewReader reader;
};

// Fresh pages cost far more than reading into pages already touched, and a chat is read and parsed
// whole: the scan's chats go through a few buffers used again and again, at most kTextBytes of
// text in all (a larger chat waits until it can have them to itself), so the workers never hold
// more than about twice that whatever the chats' sizes.
class ChatBuffers {
public:
    static constexpr std::size_t kTextBytes = std::size_t{12} << 20;

    std::unique_ptr<ChatBuffer> take(std::size_t size) {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The smallest free buffer that holds the text.
            auto fits = std::min_element(free_.begin(), free_.end(), [&](const auto& a, const auto& b) {
                const bool a_fits = a->text.capacity() >= size;
                const bool b_fits = b->text.capacity() >= size;
                return a_fits != b_fits ? a_fits : a->text.capacity() < b->text.capacity();
            });
            if (fits != free_.end() && (*fits)->text.capacity() >= size) {
                auto buffer = std::move(*fits);
                free_.erase(fits);
                return buffer;
            }
            // Free buffers too small for it make room for a new one.
            while (held_ + size > kTextBytes && !free_.empty()) {
                held_ -= free_.back()->text.capacity();
                free_.pop_back();
            }
            if (held_ + size <= kTextBytes || held_ == 0) {
                auto buffer = std::make_unique<ChatBuffer>();
                buffer->text.reserve(size);
                held_ += buffer->text.capacity();
                return buffer;
            }
            returned_.wait(lock);
        }
    }

    // `taken` is the capacity the text had when taken: a chat that grew while read enlarged it.
    void give_back(std::unique_ptr<ChatBuffer> buffer, std::size_t taken) {
        {
            const std::lock_guard lock(mutex_);
            held_ = held_ + buffer->text.capacity() - taken;
            buffer->text.clear();
            free_.push_back(std::move(buffer));
        }
        returned_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<ChatBuffer>> free_;
    std::size_t held_ = 0;  // the text capacity of every buffer, free or taken
};

// One of the scan's buffers while a chat is in it, given back when it goes.
class ChatText {
public:
    ChatText(ChatBuffers& buffers, std::size_t size)
        : buffers_(buffers), buffer_(buffers.take(size)), taken_(buffer_->text.capacity()) {}
    ~ChatText() { buffers_.give_back(std::move(buffer_), taken_); }
    ChatText(const ChatText&) = delete;
    ChatText& operator=(const ChatText&) = delete;

    std::string& text() { return buffer_->text; }
    ChatViewReader& reader() { return buffer_->reader; }

private:
    ChatBuffers& buffers_;
    std::unique_ptr<ChatBuffer> buffer_;
    std::size_t taken_;
};

// The file's bytes read straight into a buffer of the scan's, with the room after them that a
// parse in place needs.
Status read_chat_text(const fs::path& file, ChatBuffers& buffers, std::optional<ChatText>& chat) {
    constexpr std::size_t kPadding = simdjson::SIMDJSON_PADDING;
    auto read = platform::read_regular_file_into(file, platform::longest_line(), [&](std::size_t size) -> std::string& {
        return chat.emplace(buffers, size + kPadding).text();
    });
    if (!read) return read;
    std::string& text = chat->text();
    if (text.capacity() - text.size() < kPadding) text.reserve(text.size() + kPadding);  // it grew while read
    return {};
}

// One worker's reused reader and copy buffer. Each chat file is read and parsed once: through
// simdjson, its copy written straight from the document; a file simdjson might read otherwise, by
// the strict reader, its messages converted into the copy as they are read.
class ChatScan {
public:
    ChatScan(const std::vector<fs::path>& files, ChatBuffers& buffers) : files_(files), buffers_(buffers) {}

    void operator()(std::size_t index, ScannedFile& out) {
        auto session = scan_chat_file(files_[index], out);
        if (session) out.found(std::move(*session));
        else out.failed(std::move(session.error()));
    }

private:
    // What the session's file gives the row; the copy is staged.
    struct Scanned {
        std::string start_time;
        std::string last_updated;
        std::string project_hash;
        StagedGeminiCopy copy;
        std::optional<std::string> cwd;
    };

    Result<SessionInfo> scan_chat_file(const fs::path& file, ScannedFile& out) {
        SessionInfo info;
        info.provider = std::string(provider_id::gemini_code);
        info.session_id = file.stem().string();
        info.file_name = info.session_id + ".jsonl";

        std::optional<ChatText> chat;
        if (auto read = read_chat_text(file, buffers_, chat); !read) {
            return fail(fmt::format("Failed to read file: {}", read.error()));
        }
        auto scanned = convert(*chat, info.session_id);
        if (!scanned) return std::unexpected(std::move(scanned.error()));
        info.session_start_time = instant(scanned->start_time);
        info.session_end_time = instant(scanned->last_updated);
        if (info.session_start_time && info.session_end_time) {
            info.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*info.session_end_time -
                                                                                     *info.session_start_time)
                                   .count();
        }
        info.cwd = std::move(scanned->cwd);
        info.file_path = scanned->copy.file.target();
        info.file_size = scanned->copy.size;
        out.keep_copy(std::move(scanned->copy.file), [target = info.file_path](std::string_view) {
            return fmt::format("Failed to convert to canonical format: Failed to write canonical JSONL to {}",
                               target.string());
        });
        if (info.cwd) {
            out.after_commit([copy = info.file_path, hash = scanned->project_hash](bool placed) {
                if (placed) remove_unresolved_copy(copy, hash);
            });
        }
        info.project_name = info.cwd ? project_name_from_path(*info.cwd).value_or(scanned->project_hash)
                                     : fallback_project_name(scanned->project_hash);
        info.project_hash = std::move(scanned->project_hash);
        return info;
    }

    Result<Scanned> convert(ChatText& chat, std::string_view session_id) {
        const std::string& text = chat.text();
        const simdjson::padded_string_view padded(text.data(), text.size(), text.capacity());
        const auto view = chat.reader().read(padded);
        if (!view) return convert_strictly(text, session_id);
        std::optional<std::string> cwd;
        auto staged = stage_chat_copy(*view, session_id, copy_buffer_, cwd);
        if (!staged) return conversion_failure(staged.error());
        return Scanned{std::string(view->start_time), std::string(view->last_updated), std::string(view->project_hash),
                       std::move(*staged), std::move(cwd)};
    }

    Result<Scanned> convert_strictly(std::string_view text, std::string_view session_id) {
        if (!platform::is_valid_utf8(text)) return fail("Failed to read file: stream did not contain valid UTF-8");
        GeminiCopyStream copy(session_id, copy_buffer_);
        auto session = parse_gemini_session_json(
            text, [&](const GeminiSession& head, GeminiMessage message) { copy.add(head, std::move(message)); });
        if (!session) return fail(fmt::format("Failed to parse Gemini session JSON: {}", session.error()));
        auto staged = copy.finish(*session);
        if (!staged) return conversion_failure(staged.error());
        return Scanned{std::move(session->start_time), std::move(session->last_updated),
                       std::move(session->project_hash), std::move(*staged), copy.cwd()};
    }

    static std::unexpected<std::string> conversion_failure(const GeminiConversionError& error) {
        return fail(fmt::format("Failed to convert to canonical format: {}", error.message));
    }

    const std::vector<fs::path>& files_;
    ChatBuffers& buffers_;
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
    auto entries = platform::list_folder(tmp);
    if (!entries) return fail(fmt::format("Failed to read Gemini tmp directory: {}", entries.error()));

    std::vector<fs::path> files;
    ScanListing listing;
    for (const fs::directory_entry& entry : platform::one_entry_per_real_file(std::move(*entries))) {
        const std::string name = entry.path().filename().string();
        std::error_code type_error;
        if (name == "bin" || !entry.is_directory(type_error) || !selected(name, projects)) continue;
        list_project(entry.path(), files, listing);
    }
    const ScanFailureTexts texts{provider_id::gemini_code, [&](std::size_t index, std::string_view reason) {
                                     return fmt::format("Failed to parse Gemini session {}: {}", files[index].string(),
                                                        reason);
                                 }};
    ChatBuffers buffers;
    std::vector<SessionInfo> found = scan_on_every_core(listing, texts, [&] { return ChatScan(files, buffers); });
    write_provider_log_or_print(provider_id::gemini_code, "INFO",
                                fmt::format("📊 Found {} Gemini sessions", found.size()));
    return found;
}

}  // namespace sessalink::providers::gemini
