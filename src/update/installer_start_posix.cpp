#include "update/installer_start.h"

namespace vexmira {

// Only Windows runs the Windows installer; this system's copies never choose it.
DetachedStart system_detached_start() {
    return [](const QString &, const QString &) {
        return QStringLiteral("the Windows installer runs only on Windows");
    };
}

} // namespace vexmira
