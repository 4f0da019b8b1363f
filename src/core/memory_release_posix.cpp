#include "core/memory_release.h"

// <cstdlib> brings the C library's own definitions, __GLIBC__ among them.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vexmira {

void release_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace vexmira
