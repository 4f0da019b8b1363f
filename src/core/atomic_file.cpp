#include "core/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

namespace vexmira {

QString replace_file(const QString &path, const QString &tmp_path, std::string_view bytes, bool owner_only) {
    return replace_file(path, tmp_path, std::vector<std::string_view>{bytes}, owner_only);
}

QString replace_file(const QString &path, const QString &tmp_path,
                     const std::vector<std::string_view> &pieces, bool owner_only) {
    QString error = file_sync::write_synced(tmp_path, pieces, owner_only);
    if (!error.isEmpty())
        return error;
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(tmp_path.toStdU16String()),
                            std::filesystem::path(path.toStdU16String()), ec);
    if (ec)
        return QStringLiteral("Could not replace %1: %2")
            .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(ec.message()));
    file_sync::sync_dir(QFileInfo(path).absolutePath());
    return {};
}

} // namespace vexmira
