/*
 * Reads and writes the JSON file that maps each project hash to its directory, name and time last
 * seen. Loading decodes the text through nested readers, one for the registry, one for the map and
 * one for an entry; saving builds the complete text and replaces the file. A change therefore has
 * to start from a loaded registry, be added in memory and then be saved, because entries absent
 * from the map passed to the save are lost from the file.
 */
#include "providers/gemini/registry.h"

#include <utility>

#include "base/data_dir.h"
#include "platform/json_read.h"
#include "platform/time_format.h"
#include "settings/provider_config.h"
#include "settings/settings_file.h"

namespace sessalink::providers::gemini {
namespace {
using platform::json::Reader;
using platform::json::RecordReader;

GeminiProjectEntry read_entry(Reader& in) {
    GeminiProjectEntry entry;
    // A name's position in this list is the number that next() yields, so the cases and the
    // require call below must keep the same order.
    RecordReader fields(in, "struct GeminiProjectEntry", {"cwd", "name", "lastSeen"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: entry.cwd = in.read_string(); break;
            case 1: entry.name = in.read_string(); break;
            case 2: entry.last_seen = in.read_string(); break;
        }
    }
    fields.require({0, 1, 2});
    return entry;
}

// A hash that stands twice keeps its later entry.
std::map<std::string, GeminiProjectEntry> read_projects(Reader& in) {
    std::map<std::string, GeminiProjectEntry> projects;
    if (!in.begin_object("a map")) return projects;
    while (auto hash = in.next_key()) {
        auto entry = read_entry(in);
        // Checked before storing, so that an entry whose reading failed does not enter the map.
        if (!in.ok()) break;
        projects.insert_or_assign(std::move(*hash), std::move(entry));
    }
    return projects;
}

GeminiProjectRegistry read_registry(Reader& in) {
    GeminiProjectRegistry registry;
    RecordReader fields(in, "struct GeminiProjectRegistry", {"projects"});
    while (auto field = fields.next()) registry.projects = read_projects(in);
    fields.require({0});
    return registry;
}

std::string pretty_registry(const GeminiProjectRegistry& registry) {
    using settings::append_json_text;
    using settings::append_pretty_key;
    std::string out = "{\n";
    append_pretty_key(out, "projects");
    // An empty map is closed on the same line, so the text ends in `"projects": {}` and a closing
    // brace.
    if (registry.projects.empty()) {
        out += "{}\n}";
        return out;
    }
    out += "{\n";
    std::size_t left = registry.projects.size();
    // The map iterates in key order, so equal registries give equal text.
    for (const auto& [hash, entry] : registry.projects) {
        append_pretty_key(out, hash, "    ");
        out += "{\n";
        append_pretty_key(out, "cwd", "      ");
        append_json_text(out, entry.cwd);
        out += ",\n";
        append_pretty_key(out, "name", "      ");
        append_json_text(out, entry.name);
        out += ",\n";
        append_pretty_key(out, "lastSeen", "      ");
        append_json_text(out, entry.last_seen);
        // The count drops before it is compared: with two entries it is 1 after the first, which
        // gets a comma, and 0 after the last, which gets none, as JSON requires.
        out += --left > 0 ? "\n    },\n" : "\n    }\n";
    }
    out += "  }\n}";
    return out;
}

}  // namespace

Result<std::filesystem::path> gemini_registry_path() {
    auto data = get_data_dir();
    if (!data) return std::unexpected(std::move(data.error()));
    return *data / "providers" / "gemini-code-projects.json";
}

Result<GeminiProjectRegistry> load_gemini_registry() {
    auto path = gemini_registry_path();
    if (!path) return std::unexpected(std::move(path.error()));
    auto text = settings::read_settings_file(*path);
    if (!text) return std::unexpected(std::move(text.error()));
    // No text means a missing file; a file that is there but empty goes on to the decoder.
    if (!*text) return GeminiProjectRegistry{};
    return platform::json::decode_text(**text, read_registry);
}

Status save_gemini_registry(const GeminiProjectRegistry& registry) {
    auto path = gemini_registry_path();
    if (!path) return std::unexpected(std::move(path.error()));
    if (auto ensured = ensure_providers_dir(); !ensured) return ensured;
    return settings::write_settings_file(*path, pretty_registry(registry));
}

// An existing entry is replaced whole, so its directory, name and time change together.
void add_gemini_registry_entry(GeminiProjectRegistry& registry, std::string hash, std::string cwd, std::string name) {
    registry.projects.insert_or_assign(
        std::move(hash),
        GeminiProjectEntry{std::move(cwd), std::move(name), platform::format_rfc3339_offset(platform::now_utc())});
}

}  // namespace sessalink::providers::gemini
