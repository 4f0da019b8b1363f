/*
 * Hides the console through a process creation flag, which must be set before the process is
 * started.
 */
#include "recording/child_process.h"

#include <QProcess>
#include <qt_windows.h>

namespace vexmira {

void run_without_console(QProcess &proc) {
    proc.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
}

void end_unanswered(QProcess &proc) {
    proc.kill();
}

} // namespace vexmira
