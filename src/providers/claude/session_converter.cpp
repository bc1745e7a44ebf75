#include "providers/claude/session_converter.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/data_dir.h"
#include "canonical/canonical_writer.h"
#include "logs/logging.h"
#include "platform/error_text.h"
#include "platform/json_read.h"
#include "platform/path_component.h"
#include "platform/temporary_files.h"
#include "platform/uuid.h"
#include "providers/claude/converter.h"
#include "providers/common/cache_path.h"

namespace sessalink::providers::claude {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProvider = "claude-code";
constexpr std::size_t kFlushBytes = 128 << 10;

std::unexpected<SessionConversionError> conversion_error(std::string message, bool read_failure = false) {
    return std::unexpected(SessionConversionError{read_failure, std::move(message)});
}

bool valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

// An agent id names a file, never a path.
bool usable_agent_id(std::string_view id) { return id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos; }

std::optional<std::string_view> sub_agent_of(const ClaudeEntry& entry) {
    if (!entry.tool_use_result) return std::nullopt;
    simdjson::dom::object object;
    if (entry.tool_use_result->get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    std::optional<std::string_view> agent;
    for (simdjson::dom::key_value_pair field : object) {  // a repeated key: the last one stands
        if (field.key != "agentId") continue;
        std::string_view text;
        agent = field.value.get_string().get(text) == simdjson::SUCCESS ? std::optional(text) : std::nullopt;
    }
    if (agent && !usable_agent_id(*agent)) return std::nullopt;
    return agent;
}

// Older versions write a sub-agent's transcript beside the session file, current ones into
// "<session>/subagents/"; the first of the two that exists is merged.
std::optional<fs::path> sub_agent_file(const fs::path& session_file, std::string_view agent_id) {
    const std::string name = fmt::format("agent-{}.jsonl", agent_id);
    const fs::path beside = session_file.parent_path() / name;
    const fs::path nested = session_file.parent_path() / session_file.stem() / "subagents" / name;
    for (const fs::path& file : {beside, nested}) {
        std::error_code error;
        if (fs::exists(file, error)) return file;
    }
    return std::nullopt;
}

}  // namespace

// The canonical copy while it is written: a temporary file in the provider's cache folder,
// renamed to its place once the project folder is known; removed unless committed.
class ClaudeSessionConverter::Output {
public:
    explicit Output(std::string& buffer) : buffer_(buffer) { buffer_.clear(); }
    ~Output() {
        if (fd_ >= 0) ::close(fd_);
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    Status open() {
        auto data = get_data_dir();
        if (!data) return fail("Failed to get home directory");
        const fs::path folder = *data / "sessions" / std::string(kProvider);
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) return fail(error.message());
        temporary_ = folder / fmt::format(".{}.tmp", platform::uuid_v4());
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            temporary_.clear();
            return fail(fmt::format("Failed to create {}: {}", folder.string(), platform::error_text(errno)));
        }
        platform::lock_temporary(fd_);  // tells the start-up sweep that a live writer owns the file
        return {};
    }

    Status append(const CanonicalEntry& line) {
        if (auto added = add(line); !added) return added;
        return flush_when_full();
    }

    // Serialises one line after the ones before it; a failed line leaves the buffer as it was.
    Status add(const CanonicalEntry& line) {
        const std::size_t before = buffer_.size();
        if (!first_) buffer_.push_back('\n');
        if (auto written = serialize_canonical_entry(line, buffer_); !written) {
            buffer_.resize(before);
            return written;
        }
        first_ = false;
        return {};
    }

    Status flush_when_full() { return buffer_.size() >= kFlushBytes ? flush() : Status{}; }

    // Leaves the file written in full, still open and locked, for a batch commit.
    Result<platform::StagedFile> stage(const fs::path& target) {
        if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
        start_writeback();
        return platform::StagedFile(std::exchange(fd_, -1), std::exchange(temporary_, {}), target);
    }

    std::uint64_t size() const { return written_; }

    Status commit(const fs::path& target) {
        if (auto flushed = flush(); !flushed) return flushed;
        if (::fdatasync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) {
            return fail(fmt::format("Failed to write {}: {}", target.string(), platform::error_text(errno)));
        }
        if (::rename(temporary_.c_str(), target.c_str()) != 0) {
            return fail(fmt::format("Failed to write {}: {}", target.string(), platform::error_text(errno)));
        }
        temporary_.clear();
        return {};
    }

private:
    // After a failure the buffer keeps only the bytes that did not reach the file.
    Status flush() {
        std::size_t done = 0;
        while (done < buffer_.size()) {
            const ssize_t written = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) {
                const int error = errno;
                buffer_.erase(0, done);
                return fail(fmt::format("Failed to write canonical copy: {}", platform::error_text(error)));
            }
            done += static_cast<std::size_t>(written);
            written_ += static_cast<std::uint64_t>(written);
        }
        buffer_.clear();
        if (written_ - writeback_from_ >= kWritebackBytes) start_writeback();
        return {};
    }

    // Hands the bytes written so far to the disk without waiting, so that the disk works while
    // the conversion goes on and the batch's sync finds little left to write.
    void start_writeback() {
        ::sync_file_range(fd_, static_cast<off_t>(writeback_from_), static_cast<off_t>(written_ - writeback_from_),
                          SYNC_FILE_RANGE_WRITE);
        writeback_from_ = written_;
    }

    static constexpr std::uint64_t kWritebackBytes = 1 << 20;

    std::string& buffer_;
    fs::path temporary_;
    int fd_ = -1;
    bool first_ = true;
    std::uint64_t written_ = 0;
    std::uint64_t writeback_from_ = 0;
};

ClaudeSessionConverter::ClaudeSessionConverter(ConversionLog log) : log_(std::move(log)) {}

void ClaudeSessionConverter::log(std::string_view level, std::string message) {
    if (log_) log_(level, std::move(message));
    else write_provider_log_or_print(kProvider, level, message);
}

std::expected<fs::path, SessionConversionError> ClaudeSessionConverter::convert(const fs::path& session_file,
                                                                                std::string_view session_id,
                                                                                std::optional<std::string> cwd) {
    if (auto opened = session_lines_.open(session_file); !opened) return conversion_error(opened.error(), true);
    Output output(pending_);
    auto target = write_copy(session_lines_, session_file, session_id, std::move(cwd), output);
    if (!target) return std::unexpected(std::move(target.error()));
    if (auto committed = output.commit(*target); !committed) return conversion_error(committed.error());
    return *target;
}

std::expected<StagedCopy, SessionConversionError> ClaudeSessionConverter::convert_staged(
    platform::LineReader& session_lines, const fs::path& session_file, std::string_view session_id,
    std::optional<std::string> cwd) {
    if (auto rewound = session_lines.rewind(); !rewound) return conversion_error(rewound.error(), true);
    Output output(pending_);
    auto target = write_copy(session_lines, session_file, session_id, std::move(cwd), output);
    if (!target) return std::unexpected(std::move(target.error()));
    auto staged = output.stage(*target);
    if (!staged) return conversion_error(staged.error());
    return StagedCopy{std::move(*staged), output.size()};
}

std::expected<fs::path, SessionConversionError> ClaudeSessionConverter::write_copy(platform::LineReader& session_lines,
                                                                                   const fs::path& session_file,
                                                                                   std::string_view session_id,
                                                                                   std::optional<std::string> cwd,
                                                                                   Output& output) {
    if (session_file.parent_path().empty()) return conversion_error("Source file has no parent directory");
    // Checked before any work: the id names the copy's file.
    if (auto checked = platform::check_path_component(session_id, "session id"); !checked) {
        return conversion_error(checked.error());
    }
    if (auto opened = output.open(); !opened) return conversion_error(opened.error());

    for (std::size_t number = 1;; ++number) {
        auto next = session_lines.next();
        if (!next) return conversion_error(next.error(), true);
        if (!*next) break;
        const std::string_view text((*next)->data(), (*next)->size());
        // Text that is not UTF-8 is never blank, and a line the parser takes is UTF-8: only a
        // line it refuses needs the check of its own.
        if (platform::is_blank(text)) continue;

        auto entry = parser_.parse(**next);
        if (!entry) {
            if (!valid_utf8(text)) return conversion_error(std::string(platform::json::kInvalidUtf8), true);
            log("DEBUG", fmt::format("Failed to parse line {}: {}", number, entry.error()));
            continue;
        }
        if (!cwd && entry->cwd) cwd = std::string(*entry->cwd);
        auto line = convert_claude_entry(*entry);
        if (!line) {
            log("DEBUG", fmt::format("Failed to convert line {}: {}", number, line.error()));
            continue;
        }
        if (!*line) continue;
        (*line)->session_id = session_id;
        if (auto written = output.append(**line); !written) return conversion_error(written.error());

        if (auto agent = sub_agent_of(*entry)) {
            const std::string agent_id(*agent);  // the next parse replaces the entry's document
            if (auto merged = merge_sub_agent(session_file, agent_id, session_id, output); !merged) {
                return conversion_error(merged.error());
            }
        }
    }

    auto target = canonical_cache_path(kProvider, cwd, session_id);
    if (!target) return conversion_error(target.error());
    return *target;
}

// A sub-agent's transcript is merged whole or not at all when it cannot be read as text; a
// line of it that cannot be used is dropped alone, without a log line. Fails only when the copy
// cannot be written.
Status ClaudeSessionConverter::merge_sub_agent(const fs::path& session_file, std::string_view agent_id,
                                             std::string_view session_id, Output& output) {
    const auto found = sub_agent_file(session_file, agent_id);
    if (!found) return {};
    const fs::path& file = *found;
    if (!agent_lines_.open(file)) return {};
    for (;;) {  // first pass: the whole file must be readable UTF-8
        auto next = agent_lines_.next();
        if (!next) return {};
        if (!*next) break;
        if (!valid_utf8(std::string_view((*next)->data(), (*next)->size()))) return {};
    }
    if (!agent_lines_.open(file)) return {};
    for (;;) {
        auto next = agent_lines_.next();
        if (!next || !*next) return {};
        if (platform::is_blank(std::string_view((*next)->data(), (*next)->size()))) continue;
        auto entry = parser_.parse(**next);
        if (!entry) continue;
        auto line = convert_claude_entry(*entry);
        if (!line || !*line) continue;
        (*line)->session_id = session_id;
        if (!output.add(**line)) continue;
        if (auto flushed = output.flush_when_full(); !flushed) return flushed;
    }
}

std::expected<fs::path, SessionConversionError> convert_claude_session(const fs::path& session_file,
                                                                       std::string_view session_id,
                                                                       std::optional<std::string> cwd) {
    ClaudeSessionConverter converter;
    return converter.convert(session_file, session_id, std::move(cwd));
}

}  // namespace sessalink::providers::claude
