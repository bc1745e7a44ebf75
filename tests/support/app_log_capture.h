#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sessalink {

// The application log can be set up only once per process. The first call sets it up with the
// default level filter and colours, in a home folder of its own that lasts until the test
// program ends, and returns that home (whose logs/app.log receives every record).
const std::filesystem::path& app_log_home();

// The lines of app.log, once everything logged so far has been written.
std::vector<std::string> app_log_lines();

// The first such line that contains `text`, or empty.
std::string app_log_line_with(std::string_view text);

}  // namespace sessalink
