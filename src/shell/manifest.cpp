/*
 * Turns the embedded JSON configuration into a Manifest and answers lookups on it.
 * load_embedded_manifest finds app.json among the embedded files and hands its text to
 * parse_manifest, which fills the fields through the helpers below. A missing required member or a
 * value of the wrong type makes a helper throw a json::exception, which parse_manifest turns into
 * a failed Result, so a Manifest comes back filled or not at all.
 */
#include "shell/manifest.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/assets.h"

namespace sessalink::shell {
namespace {

using nlohmann::json;

// Anything but an array gives an empty list, while an element that is no text throws.
std::vector<std::string> strings(const json& value) {
    std::vector<std::string> out;
    if (value.is_array())
        for (const auto& item : value) out.push_back(item.get<std::string>());
    return out;
}

// Only label is required: a default stands in for an absent member, but one of the wrong type
// still throws.
WindowConfig read_window(const json& value) {
    return WindowConfig{
        .label = value.at("label").get<std::string>(),
        .url = value.value("url", "index.html"),
        .title = value.value("title", ""),
        .width = value.value("width", 800),
        .height = value.value("height", 600),
        .center = value.value("center", false),
    };
}

void read_capabilities(const json& capabilities, Manifest& manifest) {
    for (const auto& capability : capabilities) {
        const auto windows = strings(capability.value("windows", json::array()));
        // Manifest keeps one flat permission list, for "main", so what is granted only to other
        // windows must not enter it. A capability without a windows list is skipped too.
        if (std::ranges::find(windows, "main") == windows.end()) continue;
        for (const auto& permission : capability.value("permissions", json::array())) {
            if (permission.is_string()) {
                manifest.permissions.push_back(permission.get<std::string>());
                continue;
            }
            // The longer form of a permission is an object; its allow list is read only for
            // http:default.
            const auto identifier = permission.at("identifier").get<std::string>();
            manifest.permissions.push_back(identifier);
            if (identifier == "http:default")
                for (const auto& allowed : permission.value("allow", json::array()))
                    manifest.http_allow.push_back(allowed.at("url").get<std::string>());
        }
    }
}

}  // namespace

// The pointer leads into the windows vector and lasts only while that vector is unchanged; null
// when no label matches.
const WindowConfig* Manifest::window(std::string_view label) const {
    auto found = std::ranges::find(windows, label, &WindowConfig::label);
    return found == windows.end() ? nullptr : &*found;
}

bool Manifest::allows(std::string_view permission) const {
    return std::ranges::find(permissions, permission) != permissions.end();
}

Result<Manifest> parse_manifest(std::string_view text) {
    try {
        const json root = json::parse(text);
        Manifest manifest;
        manifest.product_name = root.at("productName").get<std::string>();
        manifest.version = root.at("version").get<std::string>();
        manifest.identifier = root.at("identifier").get<std::string>();
        for (const auto& window : root.value("windows", json::array())) manifest.windows.push_back(read_window(window));
        read_capabilities(root.value("capabilities", json::array()), manifest);
        const json plugins = root.value("plugins", json::object());
        const json updater = plugins.value("updater", json::object());
        manifest.update_endpoints = strings(updater.value("endpoints", json::array()));
        manifest.update_pubkey = updater.value("pubkey", "");
        manifest.sql_preload = strings(plugins.value("sql", json::object()).value("preload", json::array()));
        return manifest;
    } catch (const json::exception& e) {
        return fail(fmt::format("invalid manifest: {}", e.what()));
    }
}

Result<Manifest> load_embedded_manifest() {
    for (const auto& file : embedded::manifest_files())
        if (file.path == "app.json") return parse_manifest(file.data);
    return fail("invalid manifest: app.json is not embedded");
}

}  // namespace sessalink::shell
