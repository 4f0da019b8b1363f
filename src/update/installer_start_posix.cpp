#include "update/update_check.h"

#include <QProcess>

namespace vexmira {

// Only the Windows build runs an installer; elsewhere this starts the program as a plain detached
// process, which keeps the updater's code the same on every platform.
QString start_detached_installer(const QString &setup, const QStringList &arguments) {
    QProcess process;
    process.setProgram(setup);
    process.setArguments(arguments);
    if (!process.startDetached())
        return process.errorString();
    return {};
}

} // namespace vexmira
