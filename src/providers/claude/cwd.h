#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sessalink::providers::claude {

// The working directory of a JSON-lines transcript: the string `cwd` of the first of its first 50
// non-blank lines that parses and is no "file-history-snapshot" entry. Reads no file, never fails.
std::optional<std::string> extract_cwd_from_jsonl(std::string_view text);

}  // namespace sessalink::providers::claude
