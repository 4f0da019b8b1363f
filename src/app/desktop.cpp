// The desktop around the program: the session type, the shipped documents and opening files.
#include "app/desktop.h"

#include "core/app_info.h"
#include "core/app_paths.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace vexmira {

QStringList doc_dirs() {
    // The canonical path resolves symbolic links, so a start through a link still finds the "docs"
    // folder beside the real executable.
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    return {QFileInfo(exe).absoluteDir().filePath(QStringLiteral("docs")),
            QStringLiteral("/usr/share/doc/vexmira"),
            QDir(development_root()).filePath(QStringLiteral("docs"))};
}

QString find_doc(const QStringList &dirs, const QString &filename) {
    for (const QString &dir : dirs) {
        const QString path = QDir(dir).filePath(filename);
        // A folder that happens to have the document's name is passed over and the search goes on.
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

bool is_wayland(const QProcessEnvironment &env) {
    const QString type = env.value(QStringLiteral("XDG_SESSION_TYPE")).toLower();
    if (type == QLatin1String("wayland"))
        return true;
    // An explicit "x11" wins over a set WAYLAND_DISPLAY; with the session type missing or anything
    // else, such as "tty", a non-empty WAYLAND_DISPLAY decides.
    return !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() && type != QLatin1String("x11");
}

QProcessEnvironment open_environment(const QProcessEnvironment &env) {
    QProcessEnvironment child = env;
    if (child.contains(QStringLiteral("LD_LIBRARY_PATH_ORIG"))) {
        const QString orig = child.value(QStringLiteral("LD_LIBRARY_PATH_ORIG"));
        child.remove(QStringLiteral("LD_LIBRARY_PATH_ORIG"));
        child.insert(QStringLiteral("LD_LIBRARY_PATH"), orig);
    } else {
        // Without a saved value the user had no search path to give back, so the child gets none
        // and falls back to the system's libraries.
        child.remove(QStringLiteral("LD_LIBRARY_PATH"));
    }
    return child;
}

void open_path(const QString &path) {
#if defined(Q_OS_LINUX)
    QProcess proc;
    proc.setProgram(QStringLiteral("xdg-open"));
    proc.setArguments({path});
    // Any other run passes its environment on unchanged, since only the package's launcher
    // replaces the library path.
    if (installed_package())
        proc.setProcessEnvironment(open_environment(QProcessEnvironment::systemEnvironment()));
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.setStandardOutputFile(QProcess::nullDevice());
    proc.setStandardErrorFile(QProcess::nullDevice());
    // A session of its own, so the opener outlives us and never gets our terminal's signals.
    proc.setChildProcessModifier([] { ::setsid(); });
    // True means only that xdg-open was started, not that it could open the file. If it cannot be
    // started, Qt's own opener below takes over, as it does on other platforms.
    if (proc.startDetached())
        return;
#endif
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace vexmira
