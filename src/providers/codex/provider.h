/*
 * Declares the constant that describes Codex as a provider.
 */
#pragma once

#include "providers/common/provider_description.h"

namespace sessalink::providers::codex {

extern const ProviderDescription provider;

}  // namespace sessalink::providers::codex
