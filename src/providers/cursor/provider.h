/*
 * Declares the constant that describes Cursor as a provider.
 */
#pragma once

#include "providers/common/provider_description.h"

namespace sessalink::providers::cursor {

extern const ProviderDescription provider;

}  // namespace sessalink::providers::cursor
