/*
 * Maps a request path to an embedded UI file, its content type and whether its name is a hashed
 * one. page_file cuts the query, fragment and leading slashes and compares the rest exactly with
 * the embedded paths, so "/assets/app.js?v=2" looks up "assets/app.js".
 */
#include "shell/page_files.h"

#include <array>
#include <utility>

#include "shell/assets.h"

namespace sessalink::shell {
namespace {

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // The test is case-sensitive and on the end of the path: "app.js.map" matches nothing here and
    // goes as application/octet-stream.
    for (const auto& [extension, type] : types)
        if (path.ends_with(extension)) return type;
    return "application/octet-stream";
}

const EmbeddedFile* find_file(std::string_view path) {
    for (const auto& file : embedded::ui_files())
        if (file.path == path) return &file;
    return nullptr;
}

}  // namespace

PageFile page_file(std::string_view request_path) {
    request_path = request_path.substr(0, request_path.find_first_of("?#"));
    while (request_path.starts_with('/')) request_path.remove_prefix(1);
    if (const EmbeddedFile* file = request_path.empty() ? nullptr : find_file(request_path))
        return {file->data, content_type_for(file->path), file->path.starts_with("assets/")};
    // A missing asset such as "/assets/gone.js" gets the index page as HTML too. hashed_name stays
    // false, and without an embedded index the data is empty.
    const EmbeddedFile* index = find_file("index.html");
    return {index ? index->data : std::string_view(), "text/html; charset=utf-8"};
}

}  // namespace sessalink::shell
