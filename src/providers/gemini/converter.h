#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canonical/canonical_entry.h"
#include "platform/atomic_file.h"
#include "providers/common/copy_writer.h"
#include "providers/gemini/chat_view.h"
#include "providers/gemini/parser.h"

namespace sessalink::providers::gemini {

struct GeminiConversionError {
    std::string message;               // what the callers report
    std::optional<std::string> cause;  // the underlying error, where there is one
};

// The message line of one chat message, without session id, working directory or thoughts metadata.
CanonicalEntry convert_gemini_message(const GeminiMessage& message);

// Converts a whole chat file into its canonical copy, filed under `session_id` (the lines carry the
// file's own `sessionId`), and gives the copy's path. The copy is replaced as a whole or, on any
// failure, left as it was.
std::expected<std::filesystem::path, GeminiConversionError> convert_gemini_session(const std::filesystem::path& chat_file,
                                                                                   std::string_view session_id);

// A session's canonical copy written in full but not yet in place (see
// `platform::commit_staged_files`); `size` is its length in bytes.
struct StagedGeminiCopy {
    platform::StagedFile file;
    std::uint64_t size = 0;
};

// A chat's canonical copy written message by message while the chat file is parsed (one per
// file; `buffer` is reused from session to session). Messages are held only until one of them
// leads to the session's directory, which every line carries.
class GeminiCopyStream {
public:
    // `session_id` files the copy; the lines carry the file's own `sessionId`.
    GeminiCopyStream(std::string_view session_id, std::string& buffer);

    // A message as the parse reads it (see GeminiMessageSink), with the session's fields read so far.
    void add(const GeminiSession& head, GeminiMessage message);

    // Once the file parsed: the messages the parse kept, then the copy filed under the directory
    // `session_project_dir` gives for the session, left staged so that a batch of copies can be
    // made durable together.
    std::expected<StagedGeminiCopy, GeminiConversionError> finish(GeminiSession& session);

    // The directory the session is filed under, once `finish` placed it.
    const std::optional<std::string>& cwd() const { return cwd_; }

private:
    void place(const GeminiSession& head, std::optional<std::string> cwd);
    void convert(const GeminiMessage& message);

    std::string session_id_;
    CopyWriter copy_;
    bool placed_ = false;
    std::optional<std::string> cwd_;
    std::string line_session_id_;
    bool had_messages_ = false;
    std::vector<GeminiMessage> held_;
    std::vector<CanonicalEntry> lines_;
    std::size_t lines_written_ = 0;
    std::optional<GeminiConversionError> open_failure_;
    std::optional<GeminiConversionError> conversion_failure_;
    std::optional<GeminiConversionError> write_failure_;
};

// A chat's copy in place, and the directory the session is filed under.
struct ConvertedGeminiChat {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::optional<std::string> cwd;
};

// Converts chat files one after another into the copies convert_gemini_session writes, with its
// failures, reading and parsing each file once: through simdjson where it can, else strictly. A
// chat rewritten whole costs one read, one parse and one pass over its messages.
class GeminiChatConverter {
public:
    std::expected<ConvertedGeminiChat, GeminiConversionError> convert(const std::filesystem::path& chat_file,
                                                                      std::string_view session_id);

private:
    std::expected<StagedGeminiCopy, GeminiConversionError> stage(const std::filesystem::path& chat_file,
                                                                 std::string_view session_id,
                                                                 std::optional<std::string>& cwd, std::string& hash);

    std::string text_;
    ChatViewReader reader_;
    std::string copy_buffer_;
};

// Once a chat's project is resolved and its copy filed there, the copy it had under the project
// listing's name for an unresolved project goes (with that folder, when nothing else is left in it).
void remove_unresolved_copy(const std::filesystem::path& copy, std::string_view hash);

// Where the copy of the session `session_id` of the project `hash` is filed while the project is
// not resolved: beside the project folder of `copy`, another session's copy.
std::filesystem::path unresolved_copy_beside(const std::filesystem::path& copy, std::string_view hash,
                                             std::string_view session_id);

// The copy of a chat read through simdjson, written straight from the chat's texts: the same bytes,
// placement and failures as GeminiCopyStream gives for the chat read strictly. `buffer` is reused
// from session to session; `cwd` gets the directory the session is filed under.
std::expected<StagedGeminiCopy, GeminiConversionError> stage_chat_copy(const ChatView& chat,
                                                                       std::string_view session_id, std::string& buffer,
                                                                       std::optional<std::string>& cwd);

}  // namespace sessalink::providers::gemini
