#pragma once

#include <array>
#include <string_view>

namespace sessalink {

// The ids of the assistants the application reads, each spelled here alone: for the layers below
// the provider registry (watchers/provider_registry.h) and for each provider's description.
namespace provider_id {
inline constexpr std::string_view claude_code = "claude-code";
inline constexpr std::string_view github_copilot = "github-copilot";
inline constexpr std::string_view opencode = "opencode";
inline constexpr std::string_view codex = "codex";
inline constexpr std::string_view gemini_code = "gemini-code";
inline constexpr std::string_view cursor = "cursor";
}  // namespace provider_id

// In the order the window lists them.
inline constexpr std::array provider_ids{provider_id::claude_code, provider_id::github_copilot, provider_id::opencode,
                                         provider_id::codex,       provider_id::gemini_code,    provider_id::cursor};

// Exact, case-sensitive comparison with the known ids.
inline bool is_provider_id(std::string_view id) {
    for (std::string_view known : provider_ids) {
        if (id == known) return true;
    }
    return false;
}

}  // namespace sessalink
