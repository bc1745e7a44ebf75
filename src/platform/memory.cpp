#include "platform/memory.h"

#include <malloc.h>

namespace sessalink::platform {

void release_free_memory() { ::malloc_trim(0); }

}  // namespace sessalink::platform
