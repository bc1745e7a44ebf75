/*
 * Keeps one JSON settings file per provider in the "providers" folder of the data directory, and
 * turns ProviderConfig into text and back. Loading and saving check the provider id, make the
 * folder if needed and then go through the settings file helpers. Stored text and JSON arguments
 * share one reader, while the compact and the pretty form are written by separate functions with
 * the same key order. A new field therefore has to go into the key table, the reader and both
 * writers.
 */
#include "settings/provider_config.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "base/provider_ids.h"
#include "platform/error_text.h"
#include "platform/json_read.h"
#include "settings/settings_file.h"

namespace sessalink {
namespace {

namespace json = platform::json;

// A key's position is its field number: the switch in read_provider_config, its list of required
// fields and provider_config_field_index all rest on this order.
constexpr std::array<std::string_view, 6> provider_config_keys{"enabled",          "homeDirectory", "projectSelection",
                                                               "selectedProjects", "lastScanned",   "syncMode"};

// The id becomes a file name in provider_config_path, so an unknown one is refused before a path
// is built from it.
Status check_provider_id(std::string_view provider_id) {
    if (!is_provider_id(provider_id)) return fail(fmt::format("Unsupported provider: {}", provider_id));
    return {};
}

Result<std::filesystem::path> providers_dir() {
    auto dir = get_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / "providers";
}

std::vector<std::string> read_path_list(json::Reader& in) {
    std::vector<std::string> list;
    // A value that does not begin an array gives an empty list; the result alone does not tell it
    // from an empty array.
    if (!in.begin_array("a sequence")) return list;
    while (in.next_element()) list.push_back(in.read_path());
    return list;
}

ProviderConfig read_provider_config(json::Reader& in) {
    ProviderConfig config;
    json::RecordReader record(in, "struct ProviderConfig",
                              {provider_config_keys[0], provider_config_keys[1], provider_config_keys[2],
                               provider_config_keys[3], provider_config_keys[4], provider_config_keys[5]});
    while (auto field = record.next()) {
        switch (*field) {
            case 0: config.enabled = in.read_bool(); break;
            case 1: config.homeDirectory = in.read_path(); break;
            case 2: config.projectSelection = in.read_string(); break;
            case 3: config.selectedProjects = read_path_list(in); break;
            case 4: config.lastScanned = in.read_optional_string(); break;
            case 5: config.syncMode = in.read_string(); break;
        }
    }
    // enabled, homeDirectory, projectSelection and selectedProjects must be present. lastScanned
    // and syncMode may be missing and then keep the defaults of ProviderConfig.
    record.require({0, 1, 2, 3});
    return config;
}

// Indented for a list that is a member of the outermost object: elements at four spaces, the
// closing bracket at two. An empty list stays on the key's line as [].
void append_pretty_list(std::string& out, const std::vector<std::string>& list) {
    if (list.empty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < list.size(); ++i) {
        out += "    ";
        settings::append_json_text(out, list[i]);
        out += i + 1 < list.size() ? ",\n" : "\n";
    }
    out += "  ]";
}

}  // namespace

Result<std::filesystem::path> provider_config_path(std::string_view provider_id) {
    if (auto checked = check_provider_id(provider_id); !checked) return std::unexpected(checked.error());
    auto dir = providers_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / fmt::format("{}.json", provider_id);
}

Status ensure_providers_dir() {
    auto dir = providers_dir();
    if (!dir) return std::unexpected(dir.error());
    struct stat info {};
    // stat follows links, so a link to an existing folder counts as present and nothing is
    // created.
    if (::stat(dir->c_str(), &info) == 0) return {};
    std::error_code error;
    std::filesystem::create_directories(*dir, error);
    if (error) return fail(error.message());
    return {};
}

Result<ProviderConfig> load_provider_config(std::string_view provider_id) {
    if (auto checked = check_provider_id(provider_id); !checked) return std::unexpected(checked.error());
    if (auto ensured = ensure_providers_dir(); !ensured) return std::unexpected(ensured.error());
    auto path = provider_config_path(provider_id);
    if (!path) return std::unexpected(path.error());
    auto text = settings::read_settings_file(*path);
    if (!text) return std::unexpected(text.error());
    // The outer result tells of a failed read, the inner one of no stored text. The latter gives
    // the default settings, whereas text that does not parse is an error.
    if (!*text) return ProviderConfig{};
    return parse_provider_config_json(**text);
}

Status save_provider_config(std::string_view provider_id, const ProviderConfig& config) {
    if (auto checked = check_provider_id(provider_id); !checked) return checked;
    if (auto ensured = ensure_providers_dir(); !ensured) return ensured;
    auto path = provider_config_path(provider_id);
    if (!path) return std::unexpected(path.error());
    return settings::write_settings_file(*path, pretty_provider_config(config));
}

Status delete_provider_config(std::string_view provider_id) {
    auto path = provider_config_path(provider_id);
    if (!path) return std::unexpected(path.error());
    struct stat info {};
    // lstat looks at the entry itself, so a link whose target is gone is still found, and unlink
    // removes the link, not its target. When lstat finds nothing, the deletion counts as done, so
    // it can be repeated.
    if (::lstat(path->c_str(), &info) != 0) return {};
    if (::unlink(path->c_str()) != 0) {
        return fail(fmt::format("Failed to remove {}: {}", path->string(), platform::error_text(errno)));
    }
    return {};
}

Result<ProviderConfig> parse_provider_config_json(std::string_view text) {
    return json::decode_text(text, read_provider_config);
}

Result<ProviderConfig> parse_provider_config_arg(const nlohmann::json& value) {
    return json::decode_value(value, read_provider_config);
}

// One line without spaces. Every key is written even when its value is unset;
// append_optional_json_text handles an absent lastScanned.
std::string serialize_provider_config(const ProviderConfig& config) {
    std::string out = "{\"enabled\":";
    out += config.enabled ? "true" : "false";
    out += ",\"homeDirectory\":";
    settings::append_json_text(out, config.homeDirectory);
    out += ",\"projectSelection\":";
    settings::append_json_text(out, config.projectSelection);
    out += ",\"selectedProjects\":[";
    for (std::size_t i = 0; i < config.selectedProjects.size(); ++i) {
        if (i > 0) out += ',';
        settings::append_json_text(out, config.selectedProjects[i]);
    }
    out += "],\"lastScanned\":";
    settings::append_optional_json_text(out, config.lastScanned);
    out += ",\"syncMode\":";
    settings::append_json_text(out, config.syncMode);
    out += '}';
    return out;
}

// The form save_provider_config stores: one key per line, in the order of the compact form, with
// no newline after the closing brace.
std::string pretty_provider_config(const ProviderConfig& config) {
    std::string out = "{\n";
    settings::append_pretty_key(out, "enabled");
    out += config.enabled ? "true" : "false";
    out += ",\n";
    settings::append_pretty_key(out, "homeDirectory");
    settings::append_json_text(out, config.homeDirectory);
    out += ",\n";
    settings::append_pretty_key(out, "projectSelection");
    settings::append_json_text(out, config.projectSelection);
    out += ",\n";
    settings::append_pretty_key(out, "selectedProjects");
    append_pretty_list(out, config.selectedProjects);
    out += ",\n";
    settings::append_pretty_key(out, "lastScanned");
    settings::append_optional_json_text(out, config.lastScanned);
    out += ",\n";
    settings::append_pretty_key(out, "syncMode");
    settings::append_json_text(out, config.syncMode);
    out += "\n}";
    return out;
}

// The number of keys means "not found": homeDirectory gives 1, an unknown key gives 6. The match
// is exact, so homedirectory is unknown.
std::size_t provider_config_field_index(std::string_view key) {
    for (std::size_t i = 0; i < provider_config_keys.size(); ++i) {
        if (provider_config_keys[i] == key) return i;
    }
    return provider_config_keys.size();
}

}  // namespace sessalink
