#pragma once

#include <span>

#include "platform/embedded.h"

namespace sessalink::embedded {

// The page's files (index.html, scripts, styles, images), paths relative to the page's root.
std::span<const EmbeddedFile> ui_files();

// manifest/app.json.
std::span<const EmbeddedFile> manifest_files();

}  // namespace sessalink::embedded
