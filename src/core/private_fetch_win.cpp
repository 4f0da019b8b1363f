#include "core/private_fetch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vexmira {

std::unique_ptr<QFile> create_new_file(const QString &path, bool owner_only, QString *error) {
    Q_UNUSED(owner_only); // the per-user temporary and profile folders are closed to other users already
    auto file = std::make_unique<QFile>(path);
    // NewOnly: an existing file (or link) at the name is an error, never opened.
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        *error = file->errorString();
        return nullptr;
    }
    return file;
}

namespace detail {

QString private_folder_name() {
    return QStringLiteral("vexmira-pictures");
}

QString ensure_private_folder(const QString &path) {
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction() || (info.exists() && !info.isDir()))
        return path + QStringLiteral(" is not a folder of this user");
    if (!info.exists() && !QDir().mkdir(path))
        return QStringLiteral("Could not create the folder ") + QDir::toNativeSeparators(path);
    return {};
}

bool sync_file(QFile &file) {
    return file.flush();
}

QString write_all(QFile &file, const char *data, std::size_t size) {
    while (size > 0) {
        const qint64 n = file.write(data, qint64(size));
        if (n <= 0)
            return file.errorString();
        data += n;
        size -= std::size_t(n);
    }
    return {};
}

} // namespace detail

} // namespace vexmira
