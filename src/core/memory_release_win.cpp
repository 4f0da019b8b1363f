/*
 * Has the C runtime return its unused heap memory to Windows.
 */
#include "core/memory_release.h"

#include <malloc.h>

namespace vexmira {

void release_free_memory() {
    _heapmin();
}

} // namespace vexmira
