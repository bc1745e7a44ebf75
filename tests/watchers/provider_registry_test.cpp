/*
 * Checks that the provider table, the lookup by id and the separate provider_ids list agree, and
 * that the table keeps its start-up order.
 */
#include "watchers/provider_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/provider_ids.h"

namespace sessalink {
namespace {

// The folders, logs and settings below the registry know the providers by `provider_ids` alone.
TEST(ProviderRegistry, DescribesEveryKnownProviderOnceInStartUpOrder) {
    std::vector<std::string_view> ids;
    std::set<std::string_view> commands;
    for (const ProviderDescription& provider : provider_descriptions()) {
        ids.push_back(provider.id);
        // Compares addresses: the lookup must give the table's own entry, not a copy.
        EXPECT_EQ(find_provider(provider.id), &provider);
        commands.insert({provider.commands.start, provider.commands.stop, provider.commands.status});
    }
    EXPECT_EQ(ids, (std::vector<std::string_view>{"claude-code", "opencode", "codex", "github-copilot", "cursor",
                                                  "gemini-code"}));
    EXPECT_TRUE(std::ranges::is_permutation(ids, provider_ids));
    // The set drops duplicates, so 6 providers give 18 names only if no command name is shared.
    EXPECT_EQ(commands.size(), 3 * ids.size());
    for (const char* other : {"Codex", "codex ", "claude", ""}) EXPECT_EQ(find_provider(other), nullptr) << other;
}

}  // namespace
}  // namespace sessalink
