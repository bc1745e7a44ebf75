#pragma once

#include <span>
#include <string_view>

namespace sessalink {

// A file compiled into the executable; `path` is relative to the folder it was embedded from.
struct EmbeddedFile {
    std::string_view path;
    std::string_view data;
};

}  // namespace sessalink
