#pragma once

#include <string_view>

namespace sessalink::shell {

// Sent with every page response, on app:// and in browser mode alike: scripts, styles and
// connections come only from the app's own origin, images also from https addresses (the account's
// picture); nothing may frame it or be loaded as a plugin.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob: https:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

struct PageFile {
    std::string_view data;
    std::string_view content_type;
    // Files under assets/ carry a hash of their content in their name: a name never changes content.
    bool hashed_name = false;
};

// The embedded file for a request path ("/assets/app.js"); a path that names no file is a route of
// the page and answers the index page. Query and fragment are ignored.
PageFile page_file(std::string_view request_path);

}  // namespace sessalink::shell
