/*
 * Supplies the Windows half of the file replacement, built on the C runtime's descriptor calls.
 * Both writers open a file, pass the pieces to one shared loop, commit the data to disk and close,
 * so that the caller may rename the file afterwards. They differ in the opening: one truncates a
 * file that is already there, the other insists on creating it.
 */
#include "core/atomic_file.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace vexmira::file_sync {

namespace {

QString failure(const QString &path, int err) {
    return QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), qt_error_string(err));
}

// Writes all of `pieces` in order; the error number, or 0.
int write_all(int fd, const std::vector<std::string_view> &pieces) {
    for (const std::string_view bytes : pieces) {
        const char *p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            // _write takes an unsigned count but returns an int, so a chunk is held to 1 GiB: a
            // piece of 2.5 GiB goes out as 1, 1 and 0.5 GiB.
            const unsigned chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
            const int n = ::_write(fd, p, chunk);
            if (n <= 0)
                return n < 0 ? errno : EIO;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    return 0;
}

} // namespace

QString write_synced(const QString &tmp_path, const std::vector<std::string_view> &pieces, bool owner_only) {
    // Files in the per-user application data folder are private to the user already.
    Q_UNUSED(owner_only);
    const std::wstring name = tmp_path.toStdWString();
    // Binary mode keeps the runtime from turning each "\n" into "\r\n".
    const int fd = ::_wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return failure(tmp_path, errno);
    if (const int err = write_all(fd, pieces)) {
        ::_close(fd);
        ::_wunlink(name.c_str());
        return failure(tmp_path, err);
    }
    if (::_commit(fd) != 0) {
        const int err = errno;
        ::_close(fd);
        return failure(tmp_path, err);
    }
    if (::_close(fd) != 0)
        return failure(tmp_path, errno);
    return {};
}

int write_new_synced(const QString &tmp_path, const QString &like, const std::vector<std::string_view> &pieces) {
    // The new file takes the folder's inherited access rules, as any file made there.
    Q_UNUSED(like);
    const std::wstring name = tmp_path.toStdWString();
    const int fd = ::_wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    // A name already in use gives EEXIST, on which write_whole_file tries another; returning here
    // also leaves that existing file alone.
    if (fd < 0)
        return errno;
    int err = write_all(fd, pieces);
    if (err == 0 && ::_commit(fd) != 0)
        err = errno;
    // The descriptor is closed whatever happened before, but an earlier error is kept, as it names
    // the real cause.
    if (::_close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        ::_wunlink(name.c_str());
    return err;
}

void sync_dir(const QString &) {}

} // namespace vexmira::file_sync
