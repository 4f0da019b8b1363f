#include "core/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vexmira {

void lower_this_thread_priority() {
#if defined(__linux__)
    // On Linux a nice value belongs to the thread named by its id, not to the whole process.
    ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 10);
#endif
}

} // namespace vexmira
