/*
 * Leaves the process unchanged, since console windows are a Windows matter.
 */
#include "recording/no_console.h"

namespace vexmira {

void run_without_console(QProcess &) {}

} // namespace vexmira
