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

} // namespace

QString write_synced(const QString &tmp_path, const std::vector<std::string_view> &pieces, bool owner_only) {
    // Files in the per-user application data folder are private to the user already.
    Q_UNUSED(owner_only);
    const std::wstring name = tmp_path.toStdWString();
    const int fd = ::_wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return failure(tmp_path, errno);
    for (const std::string_view bytes : pieces) {
        const char *p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            const unsigned chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
            const int n = ::_write(fd, p, chunk);
            if (n <= 0) {
                const int err = n < 0 ? errno : EIO;
                ::_close(fd);
                ::_wunlink(name.c_str());
                return failure(tmp_path, err);
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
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

void sync_dir(const QString &) {}

} // namespace vexmira::file_sync
