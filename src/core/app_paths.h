#pragma once

#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace vexmira {

// The writable standard location of `kind` (the home folder when the platform has none), joined with
// `sub`; the folder is created with its parents when missing.
QString loc(QStandardPaths::StandardLocation kind, const QString &sub);

// The folder that holds the application's source folder in a development run.
QString development_root();

} // namespace vexmira
