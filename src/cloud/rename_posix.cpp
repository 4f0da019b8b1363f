/*
 * Renames through the kernel's no-replace flag, falling back to a check and a plain rename where
 * the flag is not supported, and reports failures from errno.
 */
#include "cloud/local_files.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexmira {

bool rename_no_replace(const QString &from, const QString &to, QString *error, bool *other_volume) {
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the no-replace flag: check, then rename.
        struct stat info;
        // lstat() does not follow links, so a dangling link also counts as taken. Setting EEXIST
        // gives the same error text as the flag would; otherwise errno comes from the failed
        // rename().
        if (::lstat(b.constData(), &info) == 0)
            errno = EEXIST;
        else if (::rename(a.constData(), b.constData()) == 0)
            return true;
    }
    if (other_volume)
        *other_volume = errno == EXDEV;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool may_remove_entries(const QString &folder) {
    // The effective rights, as the removal will meet them.
    return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

} // namespace vexmira
