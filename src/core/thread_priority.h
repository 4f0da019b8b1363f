#pragma once

// Background work that must not take the processor from the GUI thread, yet must never starve when
// other programs keep every core busy.

namespace vexmira {

// Lowers the calling thread's priority within the normal scheduling class (on Linux a nice value of 10,
// per thread): it yields to the GUI thread and to other programs' normal work, but still gets its share
// of a busy machine, so its network time-outs never expire for want of the processor.
void lower_this_thread_priority();

} // namespace vexmira
