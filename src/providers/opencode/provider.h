/*
 * Declares the constant that describes this provider to other code.
 */
#pragma once

#include "providers/common/provider_description.h"

namespace sessalink::providers::opencode {

extern const ProviderDescription provider;

}  // namespace sessalink::providers::opencode
