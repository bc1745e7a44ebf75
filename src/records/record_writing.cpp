/*
 * Tests a path's native bytes for UTF-8, so that writers can refuse it before emitting anything.
 */
#include "records/record_writing.h"

#include "platform/json_strict.h"

namespace sessalink {

Status check_path_text(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (!platform::json::is_valid_utf8(text)) return fail("path contains invalid UTF-8 characters");
    return {};
}

}  // namespace sessalink
