#include "core/memory_release.h"

// <cstdlib> brings the C library's own definitions, __GLIBC__ among them.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vexmira {

namespace {

#if defined(__GLIBC__)
// Blocks of this size or more get pages of their own, unmapped when freed: every desktop-sized picture.
// Fixing the value also fixes the trim threshold below, which the allocator would otherwise raise after
// each large block freed.
constexpr int OWN_PAGES_FROM_BYTES = 2 << 20;
// Free space at the top of a pool beyond this goes back to the system as soon as it is freed.
constexpr int KEEP_AT_MOST_BYTES = 2 << 20;
#endif

} // namespace

void tune_allocator() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, OWN_PAGES_FROM_BYTES);
    mallopt(M_TRIM_THRESHOLD, KEEP_AT_MOST_BYTES);
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace vexmira
