/*
 * Loads, saves and converts the account settings record kept in config.json. Loading and saving
 * both make sure the data folder exists and try to restrict it before the file is touched. File
 * text and command arguments pass through the same field reader, while the two writers walk the
 * same key table. That table and the field pointer lists are matched purely by position, so the
 * three must change together.
 */
#include "settings/sessalink_config.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "base/data_dir.h"
#include "logs/app_log.h"
#include "platform/error_text.h"
#include "platform/json_read.h"
#include "settings/settings_file.h"

namespace sessalink {
namespace {

namespace json = platform::json;

// Position ties a key to its member: index 5 is "tenantId" here and &config.tenantId in both
// fields_of overloads. A swap in one list alone would still compile, yet store values under the
// wrong key.
constexpr std::array<std::string_view, 7> config_keys{"apiKey",    "serverUrl", "username",  "name",
                                                      "avatarUrl", "tenantId",  "tenantName"};

std::array<std::optional<std::string>*, 7> fields_of(SessalinkConfig& config) {
    return {&config.apiKey,    &config.serverUrl, &config.username,  &config.name,
            &config.avatarUrl, &config.tenantId,  &config.tenantName};
}

std::array<const std::optional<std::string>*, 7> fields_of(const SessalinkConfig& config) {
    return {&config.apiKey,    &config.serverUrl, &config.username,  &config.name,
            &config.avatarUrl, &config.tenantId,  &config.tenantName};
}

// The reader yields the position of each key it meets, which picks the member to fill; a key that
// never appears leaves its member as nullopt.
SessalinkConfig read_config(json::Reader& in) {
    SessalinkConfig config;
    auto fields = fields_of(config);
    json::RecordReader record(in, "struct SessalinkConfig",
                              {config_keys[0], config_keys[1], config_keys[2], config_keys[3], config_keys[4],
                               config_keys[5], config_keys[6]});
    while (auto field = record.next()) *fields[*field] = in.read_optional_string();
    return config;
}

const Logger config_log{"sessalink_desktop::config"};

// The data folder holds the API key's file: keep it private to the user.
Status restrict_data_dir(const std::filesystem::path& dir) {
    struct stat info {};
    // Only the permission bits are compared, so 0755 leads to a chmod while a folder already at
    // 0700 is left alone.
    if (::stat(dir.c_str(), &info) == 0 && (info.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
        return fail(fmt::format("Failed to restrict {}: {}", dir.string(), platform::error_text(errno)));
    }
    return {};
}

Result<std::filesystem::path> data_dir() {
    if (auto ensured = ensure_data_dir(); !ensured) return std::unexpected(ensured.error());
    return get_data_dir();
}

// Saving into a folder that others can read is refused; reading goes on with a warning.
Result<std::filesystem::path> private_config_path() {
    auto dir = data_dir();
    if (!dir) return std::unexpected(dir.error());
    if (auto restricted = restrict_data_dir(*dir); !restricted) return std::unexpected(restricted.error());
    return *dir / "config.json";
}

}  // namespace

Result<SessalinkConfig> load_config() {
    auto dir = data_dir();
    if (!dir) return std::unexpected(dir.error());
    if (auto restricted = restrict_data_dir(*dir); !restricted) config_log.warn(restricted.error());
    auto text = settings::read_settings_file(*dir / "config.json");
    if (!text) return std::unexpected(text.error());
    // A missing file is the inner nullopt and gives the empty record; an existing but empty file
    // still goes to the parser.
    if (!*text) return SessalinkConfig{};
    return parse_config_json(**text);
}

Status save_config(const SessalinkConfig& config) {
    auto path = private_config_path();
    if (!path) return std::unexpected(path.error());
    return settings::write_settings_file(*path, pretty_config(config), 0600);
}

Result<SessalinkConfig> parse_config_json(std::string_view text) { return json::decode_text(text, read_config); }

Result<SessalinkConfig> parse_config_arg(const nlohmann::json& value) { return json::decode_value(value, read_config); }

std::string serialize_config(const SessalinkConfig& config) {
    std::string out = "{";
    auto fields = fields_of(config);
    // Unset fields are written as null rather than left out, so the output has all seven keys:
    // {"apiKey":null,"serverUrl":null,...}.
    for (std::size_t i = 0; i < config_keys.size(); ++i) {
        if (i > 0) out += ',';
        settings::append_json_text(out, config_keys[i]);
        out += ':';
        settings::append_optional_json_text(out, *fields[i]);
    }
    out += '}';
    return out;
}

std::string pretty_config(const SessalinkConfig& config) {
    std::string out = "{\n";
    auto fields = fields_of(config);
    for (std::size_t i = 0; i < config_keys.size(); ++i) {
        settings::append_pretty_key(out, config_keys[i]);
        settings::append_optional_json_text(out, *fields[i]);
        // Indexes 0 to 5 end with a comma; index 6, the last, gets only the newline, since JSON
        // allows no trailing comma.
        out += i + 1 < config_keys.size() ? ",\n" : "\n";
    }
    out += '}';
    return out;
}

// The match is exact and case-sensitive: "tenantId" gives 5, "tenantid" gives 7.
std::size_t config_field_index(std::string_view key) {
    for (std::size_t i = 0; i < config_keys.size(); ++i) {
        if (config_keys[i] == key) return i;
    }
    return config_keys.size();
}

}  // namespace sessalink
