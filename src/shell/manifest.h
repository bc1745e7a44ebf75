#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace sessalink::shell {

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    int width = 0;
    int height = 0;
    bool center = false;
};

// The application's static configuration, compiled into the executable.
struct Manifest {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::vector<std::string> permissions;  // granted to the window "main"
    std::vector<std::string> http_allow;   // URL patterns such as "https://host/*"
    std::vector<std::string> update_endpoints;
    std::string update_pubkey;  // Base64 of a minisign public-key block
    std::vector<std::string> sql_preload;

    const WindowConfig* window(std::string_view label) const;
    bool allows(std::string_view permission) const;
};

Result<Manifest> parse_manifest(std::string_view text);

// The manifest compiled into this program.
Result<Manifest> load_embedded_manifest();

}  // namespace sessalink::shell
