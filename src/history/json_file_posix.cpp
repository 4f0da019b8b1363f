/*
 * Writes a whole byte string to a temporary path and flushes it to disk before reporting success,
 * and separately flushes a directory's entries. The write returns an empty string on success and a
 * message naming the path and cause on failure, while the directory flush reports nothing.
 */
#include "history/json_file.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexmira::detail {

namespace {

QString failure(const QString &path, int err) {
    return QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), qt_error_string(err));
}

} // namespace

QString write_synced(const QString &tmp_path, std::string_view bytes, bool owner_only) {
    const QByteArray name = QFile::encodeName(tmp_path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, owner_only ? 0600 : 0666);
    if (fd < 0)
        return failure(tmp_path, errno);
    // A temporary file left over from an earlier run keeps its mode: narrow it before writing.
    if (owner_only && ::fchmod(fd, 0600) != 0) {
        // The close may overwrite errno, so the cause is kept first.
        const int err = errno;
        ::close(fd);
        return failure(tmp_path, err);
    }
    const char *p = bytes.data();
    std::size_t left = bytes.size();
    // A write may take fewer bytes than asked, so the loop advances by what was taken; empty input
    // skips it and leaves an empty file.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            // A return of 0 sets no errno, hence EIO.
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(name.constData()); // a partial file only takes space
            return failure(tmp_path, err);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(name.constData());
        return failure(tmp_path, err);
    }
    if (::close(fd) != 0)
        return failure(tmp_path, errno);
    return {};
}

void sync_dir(const QString &dir) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace vexmira::detail
