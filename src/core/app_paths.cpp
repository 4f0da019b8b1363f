/*
 * Finds and creates the application's folders, and decides from the executable's place whether the
 * running copy is an installed one. The folder functions create what is missing, while the package
 * check only looks.
 */
#include "core/app_paths.h"

#include "core/app_info.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vexmira {

QString loc(QStandardPaths::StandardLocation kind, const QString &sub) {
    QString base = QStandardPaths::writableLocation(kind);
    if (base.isEmpty())
        base = QDir::homePath();
    // An absolute `sub` comes back from filePath unchanged, so it bypasses the base folder.
    const QString path = QDir(base).filePath(sub);
    QDir().mkpath(path);
    return path;
}

QString make_private_folder(const QString &dir) {
    if (!QDir().mkpath(dir))
        return QStringLiteral("Could not create the folder %1").arg(QDir::toNativeSeparators(dir));
#ifndef Q_OS_WIN
    const auto owner_only = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto user_bits = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    // Qt reports the current user's own access beside the owner's, so those bits are masked out
    // first: 0700 then compares equal and is left alone, while 0755 is narrowed.
    if ((QFile::permissions(dir) & ~user_bits) != owner_only)
        QFile::setPermissions(dir, owner_only);
#endif
    return {};
}

QString development_root() {
    return QStringLiteral(VEXMIRA_SOURCE_ROOT);
}

bool installed_package_in(const QString &exe_dir, bool windows) {
    if (exe_dir.isEmpty())
        return false;
    if (windows)
        return !QDir(exe_dir).entryList({QStringLiteral("unins*.exe")}, QDir::Files, QDir::NoSort).isEmpty();
    // The added slash keeps a sibling such as /opt/vexmira2 from matching.
    return exe_dir == PACKAGE_ROOT_LINUX || exe_dir.startsWith(PACKAGE_ROOT_LINUX + QLatin1Char('/'));
}

bool installed_package() {
    static const bool installed = installed_package_in(
        QFileInfo(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()).absolutePath(), WINDOWS);
    return installed;
}

} // namespace vexmira
