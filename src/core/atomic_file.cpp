/*
 * Replaces files by writing the complete new content beside the target and renaming it into place.
 * Both routes go through file_sync: write and sync the new file, rename it, then sync the folder.
 * The order matters, since a rename that reached the disk before the data could leave an
 * incomplete file after a crash. One route uses the caller's temporary name, the other makes up
 * its own.
 */
#include "core/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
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

QString write_whole_file(const QString &path, std::string_view bytes) {
    QString target = path;
    const QFileInfo link(path);
    if (link.isSymLink() && link.exists())
        target = link.canonicalFilePath();
    const QFileInfo info(target);
    const QString dir = info.absolutePath();
    // A name of its own for the new file: hidden, marked as unfinished, and tried again on a clash.
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString tmp;
    // EEXIST starts the loop and is the one result that repeats it; after 32 clashes it is
    // reported like any other error.
    int err = EEXIST;
    for (int attempt = 0; attempt < 32 && err == EEXIST; ++attempt) {
        QString tag;
        // sizeof counts the closing zero byte, so 37 - 1 = 36 and the index runs from 0 to 35.
        for (int i = 0; i < 8; ++i)
            tag += QLatin1Char(LETTERS[QRandomGenerator::global()->bounded(int(sizeof LETTERS) - 1)]);
        // For "notes.txt" this gives a name like ".notes.txt.k3x9a0bq.part".
        tmp = dir + QLatin1String("/.") + info.fileName() + QLatin1Char('.') + tag + QLatin1String(".part");
        err = file_sync::write_new_synced(tmp, target, {bytes});
    }
    if (err != 0)
        return qt_error_string(err);
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(tmp.toStdU16String()),
                            std::filesystem::path(target.toStdU16String()), ec);
    if (ec) {
        QFile::remove(tmp);
        return QString::fromLocal8Bit(ec.message());
    }
    file_sync::sync_dir(dir);
    return {};
}

} // namespace vexmira
