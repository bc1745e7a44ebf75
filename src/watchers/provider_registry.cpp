#include "watchers/provider_registry.h"

#include <array>

#include "providers/claude/provider.h"
#include "providers/codex/provider.h"
#include "providers/copilot/provider.h"
#include "providers/cursor/provider.h"
#include "providers/gemini/provider.h"
#include "providers/opencode/provider.h"

namespace sessalink {

std::span<const ProviderDescription> provider_descriptions() {
    static const std::array descriptions{
        providers::claude::provider,  providers::opencode::provider, providers::codex::provider,
        providers::copilot::provider, providers::cursor::provider,   providers::gemini::provider,
    };
    return descriptions;
}

const ProviderDescription* find_provider(std::string_view provider_id) {
    for (const ProviderDescription& provider : provider_descriptions())
        if (provider.id == provider_id) return &provider;
    return nullptr;
}

const std::string& selection_key(std::string_view provider_id, const ProjectInfo& project) {
    const ProviderDescription* provider = find_provider(provider_id);
    return provider && provider->selection_key == SelectionKey::path ? project.path : project.name;
}

}  // namespace sessalink
