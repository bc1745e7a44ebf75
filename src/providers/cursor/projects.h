#pragma once

#include <string_view>
#include <vector>

#include "platform/result.h"
#include "records/project_info.h"

namespace sessalink::providers::cursor {

// One entry per project name, from every chat whose store opens: named by the workspace folder,
// else the chat's name, else "Cursor Session ({first 8 characters of the id})" when its metadata
// does not read (dated now). `path` holds the newest chat's session id; newest first.
Result<std::vector<ProjectInfo>> get_cursor_projects(std::string_view home_directory);

}  // namespace sessalink::providers::cursor
