#pragma once

#include <span>
#include <string>
#include <string_view>

#include "providers/common/provider_description.h"

namespace sessalink {

// Every provider the application reads, in the order the start-up handles them: the providers of
// providers/providers.list, each a folder under providers/ with its description.
std::span<const ProviderDescription> provider_descriptions();

// The provider with exactly this id; null for any other text.
const ProviderDescription* find_provider(std::string_view provider_id);

// The text that names a listed project in `selectedProjects` and in a watcher's project list:
// the hash folder (`path`) for gemini-code, the `name` for the others.
const std::string& selection_key(std::string_view provider_id, const ProjectInfo& project);

}  // namespace sessalink
