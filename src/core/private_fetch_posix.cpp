#include "core/private_fetch.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexmira {

std::unique_ptr<QFile> create_new_file(const QString &path, bool owner_only, QString *error) {
    // O_EXCL: an existing file or link at the name is an error, never opened or followed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          owner_only ? 0600 : 0666);
    if (fd < 0) {
        *error = qt_error_string(errno);
        return nullptr;
    }
    auto file = std::make_unique<QFile>(path);
    // Unbuffered: a failed write reports the system's reason ("No space left on device") at once.
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        *error = file->errorString();
        ::close(fd);
        ::unlink(QFile::encodeName(path).constData());
        return nullptr;
    }
    return file;
}

namespace detail {

QString private_folder_name() {
    return QStringLiteral("vexmira-%1-pictures").arg(::geteuid());
}

QString ensure_private_folder(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return path + QStringLiteral(": ") + qt_error_string(errno);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return path + QStringLiteral(": ") + qt_error_string(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return path + QStringLiteral(" is not a folder of this user");
    if ((st.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0)
        return path + QStringLiteral(" is open to other users");
    return {};
}

bool sync_file(QFile &file) {
    return ::fsync(file.handle()) == 0;
}

QString write_all(QFile &file, const char *data, std::size_t size) {
    // A short write (the disk filled up, a size limit) is followed by one that says why.
    while (size > 0) {
        const ssize_t n = ::write(file.handle(), data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return qt_error_string(errno);
        if (n == 0)
            return qt_error_string(ENOSPC);
        data += n;
        size -= std::size_t(n);
    }
    return {};
}

} // namespace detail

} // namespace vexmira
