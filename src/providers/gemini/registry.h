#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "platform/result.h"

namespace sessalink::providers::gemini {

struct GeminiProjectEntry {
    std::string cwd;
    std::string name;
    std::string last_seen;  // RFC 3339, "+00:00"

    bool operator==(const GeminiProjectEntry&) const = default;
};

// What the project listing once worked out for each project hash, kept so that a later listing
// reads no session of a known project. Entries are added or replaced, never removed.
struct GeminiProjectRegistry {
    std::map<std::string, GeminiProjectEntry> projects;  // by project hash
};

// `~/.sessalink/providers/gemini-code-projects.json`.
Result<std::filesystem::path> gemini_registry_path();

// An empty registry when the file is missing; the reader's error (with its position) when the
// file does not hold one.
Result<GeminiProjectRegistry> load_gemini_registry();

// Replaces the file as a whole, in its pretty form, creating the providers folder first.
Status save_gemini_registry(const GeminiProjectRegistry& registry);

// Sets the hash's entry, seen now; in memory only.
void add_gemini_registry_entry(GeminiProjectRegistry& registry, std::string hash, std::string cwd, std::string name);

}  // namespace sessalink::providers::gemini
