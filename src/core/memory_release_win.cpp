#include "core/memory_release.h"

#include <malloc.h>

namespace vexmira {

// The Windows heap returns large blocks to the system on its own.
void tune_allocator() {}

void release_free_memory() {
    _heapmin();
}

} // namespace vexmira
