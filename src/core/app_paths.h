#pragma once

#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace vexmira {

// The writable standard location of `kind` (the home folder when the platform has none), joined with
// `sub`; the folder is created with its parents when missing.
QString loc(QStandardPaths::StandardLocation kind, const QString &sub);

// Creates `dir` with its parents when missing and, on Linux, makes it readable by its owner alone
// (0700), narrowing a folder that has wider rights. Returns the empty string or a message naming the folder.
QString make_private_folder(const QString &dir);

// The folder that holds the application's source folder in a development run.
QString development_root();

} // namespace vexmira
