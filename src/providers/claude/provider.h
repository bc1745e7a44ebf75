/*
 * Declares the one constant through which other code reaches this provider.
 */
#pragma once

#include "providers/common/provider_description.h"

namespace sessalink::providers::claude {

extern const ProviderDescription provider;

}  // namespace sessalink::providers::claude
