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

// Where the Debian package keeps the program.
inline const QString PACKAGE_ROOT_LINUX = QStringLiteral("/opt/vexmira");

// Whether the copy whose executable lies in `exe_dir` (links resolved) runs from its installed package:
// on Windows when the installer left its uninstaller (unins*.exe) beside it, elsewhere when the folder is
// the package's folder or lies inside it. A portable copy or a development run is neither.
bool installed_package_in(const QString &exe_dir, bool windows);
// The same for the running program, decided from its executable's place when first asked.
bool installed_package();

} // namespace vexmira
