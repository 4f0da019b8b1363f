#include "core/app_paths.h"

#include <QDir>

namespace vexmira {

QString loc(QStandardPaths::StandardLocation kind, const QString &sub) {
    QString base = QStandardPaths::writableLocation(kind);
    if (base.isEmpty())
        base = QDir::homePath();
    const QString path = QDir(base).filePath(sub);
    QDir().mkpath(path);
    return path;
}

QString development_root() {
    return QStringLiteral(VEXMIRA_SOURCE_ROOT);
}

} // namespace vexmira
