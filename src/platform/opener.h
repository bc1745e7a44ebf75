#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace sessalink::platform {

// Opens an http, https or mailto URL with the desktop's handler; any other scheme, and a URL
// holding a NUL, is refused.
Status open_url(std::string_view url);

// Shows a folder in the file manager; a path to a file opens its parent folder. The folder goes to
// the handler as one `file://` URI argument, never through a shell. The path must be absolute and
// name an existing file or folder.
Status open_path(const std::filesystem::path& path);

// "file:///a%20b/c" for "/a b/c": every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& absolute_path);

// Starts `argv` (argv[0] looked up on PATH) without waiting for it; the child is not tracked.
Status launch_detached(const std::vector<std::string>& argv);

}  // namespace sessalink::platform
