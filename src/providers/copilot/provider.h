/*
 * Declares the one Copilot provider description, defined in provider.cpp.
 */
#pragma once

#include "providers/common/provider_description.h"

namespace sessalink::providers::copilot {

extern const ProviderDescription provider;

}  // namespace sessalink::providers::copilot
