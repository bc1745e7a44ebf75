/*
 * Converts rollout files to canonical lines. The three public methods differ in where reading
 * starts and where the lines go: convert reads a whole file into memory, convert_appended goes on
 * from a saved point, and convert_into writes to a CopyWriter. All of them run convert_lines,
 * which reads, parses, converts and adds one line at a time and hands faulty lines to the caller's
 * handler. Progress records how far the finished lines reach, and RolloutResume carries that point
 * and the context to the next call.
 */
#include "providers/codex/rollout_file.h"

#include <system_error>
#include <utility>

#include "canonical/canonical_writer.h"
#include "providers/common/appended_lines.h"

namespace sessalink::providers::codex {
namespace {

// With neither flag set, the error is about the content: the handler refused a fault, or an
// appended last line has no line feed.
std::unexpected<RolloutError> rollout_error(std::string message, bool read_failure = false) {
    return std::unexpected(RolloutError{read_failure, false, std::move(message)});
}

std::unexpected<RolloutError> write_error(std::string message) {
    return std::unexpected(RolloutError{false, true, std::move(message)});
}

// The copy kept whole in memory.
struct TextOutput {
    // Refers to the converter's own buffer. convert_lines needs only add and flush_when_full from
    // an output, and memory has nothing to flush.
    std::string& text;
    Status add(const CanonicalEntry& line) { return append_transcript_line(text, line); }
    Status flush_when_full() { return {}; }
};

}  // namespace

std::expected<RolloutText, RolloutError> RolloutConverter::convert(const std::filesystem::path& file,
                                                                   std::optional<std::string_view> session_id,
                                                                   const LineFaultHandler& on_fault,
                                                                   std::optional<RolloutResume>* resume) {
    // Emptied first, so that a failure further down cannot leave an older resume point behind.
    if (resume) resume->reset();
    if (auto opened = lines_.open(file); !opened) return rollout_error(opened.error(), true);
    text_.clear();
    // The copy is about as long as the file: reserving spares the copies of a growing buffer.
    std::error_code error;
    // A failed size query is ignored, as it costs only the reservation.
    if (const auto size = std::filesystem::file_size(file, error); !error) text_.reserve(size);
    TextOutput output{text_};
    RolloutContext context;
    Progress progress;
    auto result = convert_lines(lines_, session_id, on_fault, output, {}, context, progress);
    if (!result) return result;
    // The view is taken after the last line was added, since a growing buffer may move.
    result->text = text_;
    // Failing to mark the point is no error here: the conversion is complete, and `resume` just
    // stays empty. The context is moved out because nothing uses it afterwards.
    if (resume && progress.resume_offset) {
        if (auto point = mark_resume_point(lines_.descriptor(), *progress.resume_offset, progress.lines_before)) {
            resume->emplace(
                RolloutResume{*point, std::move(context), result->cwd, result->session_id, progress.content_lines});
        }
    }
    return result;
}

std::expected<RolloutText, RolloutError> RolloutConverter::convert_appended(const std::filesystem::path& file,
                                                                            std::optional<std::string_view> session_id,
                                                                            const LineFaultHandler& on_fault,
                                                                            RolloutResume& resume, bool copy_empty) {
    // Passing on the count of earlier lines keeps the line numbers in faults counted from the
    // start of the file.
    if (auto opened = lines_.open_at(file, resume.point.offset, resume.point.lines_before); !opened) {
        return rollout_error(opened.error(), true);
    }
    AppendedLines output(text_, copy_empty);
    Progress progress;
    // Starting from the saved `cwd` and `session_id` keeps the values found first; a later line
    // fills only what is still empty.
    auto result = convert_lines(lines_, session_id, on_fault, output,
                                RolloutText{{}, resume.cwd, resume.session_id, resume.content_lines}, resume.context,
                                progress);
    if (!result) return result;
    // A last line without its line feed was converted, so there is no point from which to go on.
    // `resume.context` has already changed by now, which is why the caller has to drop `resume`.
    if (!progress.resume_offset) return rollout_error("the last line is not ended");
    auto point = mark_resume_point(lines_.descriptor(), *progress.resume_offset, progress.lines_before);
    if (!point) return rollout_error(std::move(point.error()), true);
    resume.point = *point;
    resume.cwd = result->cwd;
    resume.session_id = result->session_id;
    resume.content_lines = progress.content_lines;
    result->text = text_;
    return result;
}

std::expected<RolloutText, RolloutError> RolloutConverter::convert_into(SessionLines& lines,
                                                                        std::optional<std::string_view> session_id,
                                                                        const LineFaultHandler& on_fault,
                                                                        CopyWriter& copy) {
    // The caller has already read lines through this reader; without the rewind they would be
    // missing from the copy.
    if (auto rewound = lines.rewind(); !rewound) return rollout_error(rewound.error(), true);
    RolloutContext context;
    Progress progress;
    return convert_lines(lines, session_id, on_fault, copy, {}, context, progress);
}

// A huge line's documents go before its copy is written, which takes about as much again; the
// entry then owns all it holds.
Status RolloutConverter::drop_long_documents(CanonicalEntry& entry) {
    // The entry may borrow from both parsers, so it is detached before either shrinks; the other
    // order would leave it pointing at freed memory. If detaching fails, both keep their
    // documents.
    if (!parser_.holds_long_document() && !converter_.holds_long_document()) return {};
    if (auto detached = detach_free_form(entry); !detached) return detached;
    parser_.shrink();
    converter_.shrink();
    return {};
}

template <typename Output>
std::expected<RolloutText, RolloutError> RolloutConverter::convert_lines(SessionLines& lines,
                                                                         std::optional<std::string_view> session_id,
                                                                         const LineFaultHandler& on_fault,
                                                                         Output& output, RolloutText result,
                                                                         RolloutContext& context, Progress& progress) {
    // Set before the first line, so a run that finds no finished line leaves the resume point
    // where it began.
    progress.resume_offset = lines.offset();
    progress.lines_before = lines.lines_read();
    progress.content_lines = result.content_lines;
    auto fault = [&](LineFault::Stage stage, std::size_t number, std::string message, bool unknown_type = false) {
        return on_fault(LineFault{stage, number, std::move(message), unknown_type});
    };

    for (;;) {
        auto next = lines.next();
        if (!next) return rollout_error(next.error(), true);
        if (!*next) break;
        const SessionLine& read = **next;
        const std::size_t number = read.number;
        // Counted before parsing, so faulty lines are included. `progress` takes the count over
        // only further down, once the line proves to be finished.
        ++result.content_lines;

        auto line = parser_.parse(read.text);
        if (!line) {
            // A line that does not parse gets a second try with the reader's repaired text. If
            // that fails too, the error of the second try is the one reported.
            if (auto repaired = lines.repaired()) line = parser_.parse(*repaired);
        }
        if (!line && read.unterminated) break;  // still being written
        lines.release_long_line();              // the line's texts are the parser's own
        // Say finished lines end at offsets 100 and 250 and a last line without a line feed
        // follows. If it does not parse, the loop has already ended and the resume offset stays
        // 250. If it parses, the offset is cleared, because going on from 250 would convert that
        // line twice.
        if (read.unterminated) {
            progress.resume_offset.reset();
        } else if (progress.resume_offset) {
            progress.resume_offset = lines.offset();
            progress.lines_before = lines.lines_read();
            progress.content_lines = result.content_lines;
        }
        if (!line) {
            // When the handler returns success, the line is passed over. The resume point already
            // lies behind a finished line, so a later appended conversion does not report it
            // again.
            if (auto handled = fault(LineFault::Stage::parse, number, std::move(line.error().message),
                                     line.error().unknown_type);
                !handled) {
                return rollout_error(std::move(handled.error()));
            }
            continue;
        }
        if (const auto* meta = std::get_if<SessionMetaPayload>(&line->payload); meta && !result.session_id) {
            // Copied, since the id is a view into the parser's document. Taken before the
            // conversion, so it holds even if this line then gives no entry.
            result.session_id = std::string(meta->id);
        }
        auto entry = converter_.convert_codex_entry(*line, context);
        if (!entry) {
            if (auto handled = fault(LineFault::Stage::convert, number, std::move(entry.error())); !handled) {
                return rollout_error(std::move(handled.error()));
            }
            continue;
        }
        // A kind the transcript does not carry: no fault, yet still counted as a content line.
        if (!*entry) continue;
        if (session_id) (*entry)->session_id = *session_id;
        if (auto dropped = drop_long_documents(**entry); !dropped) {
            if (auto handled = fault(LineFault::Stage::serialize, number, std::move(dropped.error())); !handled) {
                return rollout_error(std::move(handled.error()));
            }
            continue;
        }
        if (auto written = output.add(**entry); !written) {
            if (auto handled = fault(LineFault::Stage::serialize, number, std::move(written.error())); !handled) {
                return rollout_error(std::move(handled.error()));
            }
            continue;
        }
        // A failed flush concerns the copy and not this line, so it skips the handler and ends the
        // conversion as a write failure.
        if (auto flushed = output.flush_when_full(); !flushed) return write_error(std::move(flushed.error()));
        // Moved out only after the entry was added, which still needed it. Lines that failed
        // earlier never get here, so their folder is not used.
        if (!result.cwd && (*entry)->cwd) result.cwd = std::move((*entry)->cwd);
    }
    return result;
}

}  // namespace sessalink::providers::codex
