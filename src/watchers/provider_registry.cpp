/*
 * Answers lookups by walking provider_descriptions() from the front, keeping no state of its own.
 */
#include "watchers/provider_registry.h"

namespace sessalink {

const ProviderDescription* find_provider(std::string_view provider_id) {
    for (const ProviderDescription& provider : provider_descriptions())
        if (provider.id == provider_id) return &provider;
    return nullptr;
}

const std::string& selection_key(std::string_view provider_id, const ProjectInfo& project) {
    const ProviderDescription* provider = find_provider(provider_id);
    // An unknown id falls back to the name. The result refers into `project`, so it must not
    // outlive it.
    return provider && provider->selection_key == SelectionKey::path ? project.path : project.name;
}

std::vector<SessionFolder> provider_session_folders() {
    std::vector<SessionFolder> folders;
    // Collects the functions without calling them; a provider that has none is left out.
    for (const ProviderDescription& provider : provider_descriptions())
        if (provider.session_folder) folders.push_back(provider.session_folder);
    return folders;
}

}  // namespace sessalink
