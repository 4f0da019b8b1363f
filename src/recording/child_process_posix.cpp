/*
 * Leaves the start of a process unchanged and ends one with SIGTERM.
 */
#include "recording/child_process.h"

#include <QProcess>

namespace vexmira {

void run_without_console(QProcess &) {}

void end_unanswered(QProcess &proc) {
    proc.terminate();
}

} // namespace vexmira
