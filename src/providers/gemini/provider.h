/*
 * Declares the constant description through which the Gemini functions are reached.
 */
#pragma once

#include "providers/common/provider_description.h"

namespace sessalink::providers::gemini {

extern const ProviderDescription provider;

}  // namespace sessalink::providers::gemini
