/*
 * Moves the calling thread one step below normal priority, through a pseudo handle that needs no
 * closing.
 */
#include "core/thread_priority.h"

#include <windows.h>

namespace vexmira {

void lower_this_thread_priority() {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

} // namespace vexmira
