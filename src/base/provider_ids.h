#pragma once

#include <array>
#include <string_view>

namespace sessalink {

// The ids of the assistants the application reads, for the layers below the provider registry
// (watchers/provider_registry.h), which describes each of them; in the order the window lists them.
inline constexpr std::array<std::string_view, 6> provider_ids{"claude-code", "github-copilot", "opencode",
                                                              "codex",       "gemini-code",    "cursor"};

// Exact, case-sensitive comparison with the six ids.
inline bool is_provider_id(std::string_view id) {
    for (std::string_view known : provider_ids) {
        if (id == known) return true;
    }
    return false;
}

}  // namespace sessalink
