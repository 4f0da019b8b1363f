#include "core/atomic_file.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vexmira::file_sync {

namespace {

QString failure(const QString &path, int err) {
    return QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), qt_error_string(err));
}

// Writes all of `pieces` in order; the error number, or 0.
int write_all(int fd, const std::vector<std::string_view> &pieces) {
    // Gather the pieces in batches of at most IOV_MAX; a short write resumes inside its piece.
    std::vector<iovec> batch;
    std::size_t next = 0;
    std::size_t skip = 0; // bytes of pieces[next] already written
    while (next < pieces.size()) {
        batch.clear();
        for (std::size_t i = next; i < pieces.size() && batch.size() < IOV_MAX; ++i) {
            const std::size_t from = i == next ? skip : 0;
            if (pieces[i].size() > from)
                batch.push_back({const_cast<char *>(pieces[i].data() + from), pieces[i].size() - from});
        }
        if (batch.empty())
            break;
        const ssize_t n = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 ? errno : EIO;
        }
        std::size_t done = static_cast<std::size_t>(n);
        while (next < pieces.size() && done >= pieces[next].size() - skip) {
            done -= pieces[next].size() - skip;
            skip = 0;
            ++next;
        }
        skip += done;
    }
    return 0;
}

} // namespace

QString write_synced(const QString &tmp_path, const std::vector<std::string_view> &pieces, bool owner_only) {
    const QByteArray name = QFile::encodeName(tmp_path);
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, owner_only ? 0600 : 0666);
    if (fd < 0)
        return failure(tmp_path, errno);
    // A temporary file left over from an earlier run keeps its mode: narrow it before writing.
    if (owner_only && ::fchmod(fd, 0600) != 0) {
        const int err = errno;
        ::close(fd);
        return failure(tmp_path, err);
    }
    if (const int err = write_all(fd, pieces)) {
        ::close(fd);
        ::unlink(name.constData()); // a partial file only takes space
        return failure(tmp_path, err);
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

int write_new_synced(const QString &tmp_path, const QString &like, const std::vector<std::string_view> &pieces) {
    const QByteArray name = QFile::encodeName(tmp_path);
    struct stat old {};
    const bool replacing = ::stat(QFile::encodeName(like).constData(), &old) == 0 && S_ISREG(old.st_mode);
    // A replacement is private until it is complete, then takes the old file's permissions whatever the
    // umask; a new file gets the usual ones.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
    if (fd < 0)
        return errno;
    int err = write_all(fd, pieces);
    if (err == 0 && replacing && ::fchmod(fd, old.st_mode & 0777) != 0)
        err = errno;
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        ::unlink(name.constData());
    return err;
}

void sync_dir(const QString &dir) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace vexmira::file_sync
