#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace vexmira {

// The folders searched for the shipped documents, in order: "docs" beside the executable,
// /usr/share/doc/vexmira, and the project root of a development run.
QStringList doc_dirs();
inline const QString MANUAL_FILE = QStringLiteral("Vexmira-User-Manual.txt");
inline const QString EULA_FILE = QStringLiteral("EULA.txt");

// The first existing `filename` in `dirs`, or empty.
QString find_doc(const QStringList &dirs, const QString &filename);

// True in a Wayland session: XDG_SESSION_TYPE says "wayland", or WAYLAND_DISPLAY is set and the
// session type is not "x11".
bool is_wayland(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// The environment `xdg-open` gets from the installed package: the user's own library search path
// (LD_LIBRARY_PATH_ORIG) instead of the one the package's launcher set for the program.
QProcessEnvironment open_environment(const QProcessEnvironment &env);

// Opens a local file or folder with the desktop's default application.
void open_path(const QString &path);

} // namespace vexmira
