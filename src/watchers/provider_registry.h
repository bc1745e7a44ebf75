#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "providers/common/provider_description.h"
#include "upload_queue/validation.h"

namespace sessalink {

// Every provider the application reads, in the order the start-up handles them: the providers of
// providers/providers.list, each a folder under providers/ with its description.
std::span<const ProviderDescription> provider_descriptions();

// The provider with exactly this id; null for any other text.
const ProviderDescription* find_provider(std::string_view provider_id);

// The text that names a listed project in `selectedProjects` and in a watcher's project list:
// the hash folder (`path`) for gemini-code, the `name` for the others.
const std::string& selection_key(std::string_view provider_id, const ProjectInfo& project);

// The folders of the providers' own session files, which an upload may read.
std::vector<SessionFolder> provider_session_folders();

}  // namespace sessalink
