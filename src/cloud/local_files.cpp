#include "cloud/local_files.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace vexmira {

namespace {

fs::path to_fs(const QString &path) {
    return fs::path(QDir::toNativeSeparators(path).toStdWString());
}

QString from_fs(const fs::path &path) {
    return QDir::fromNativeSeparators(QString::fromStdWString(path.wstring()));
}

QString text_of(const std::error_code &ec) {
    return QString::fromLocal8Bit(ec.message().c_str());
}

QString join(const QString &folder, const QString &name) {
    return QDir(folder).filePath(name);
}

// What failed, and where: the system's text for one path.
QString failure_at(const fs::path &path, const std::error_code &ec) {
    return QStringLiteral("%1:\n%2").arg(from_fs(path), text_of(ec));
}

// Copies a folder that is not a link with all its contents; links inside are copied as links. `made`,
// when given, tells whether `to` itself was created here (and may be removed again).
QString copy_tree(const fs::path &from, const fs::path &to, bool *made = nullptr);

QString copy_one(const fs::path &from, const fs::path &to, bool *made = nullptr) {
    std::error_code ec;
    const fs::file_status link_status = fs::symlink_status(from, ec);
    if (ec)
        return failure_at(from, ec);
    if (fs::is_symlink(link_status)) {
        const fs::path target = fs::read_symlink(from, ec);
        if (ec)
            return failure_at(from, ec);
        fs::create_symlink(target, to, ec);
        if (made)
            *made = !ec;
        return ec ? failure_at(to, ec) : QString();
    }
    if (fs::is_directory(link_status))
        return copy_tree(from, to, made);
    // copy_file refuses an existing target and copies the permission bits; the time stamp follows.
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (made)
        *made = ec != std::errc::file_exists;
    if (ec)
        return failure_at(from, ec);
    const auto stamp = fs::last_write_time(from, ec);
    if (!ec)
        fs::last_write_time(to, stamp, ec);
    return ec ? failure_at(to, ec) : QString();
}

QString copy_tree(const fs::path &from, const fs::path &to, bool *made) {
    std::error_code ec;
    const fs::perms bits = fs::status(from, ec).permissions();
    if (ec)
        return failure_at(from, ec);
    if (!fs::create_directory(to, ec)) {
        if (!ec)
            ec = std::make_error_code(std::errc::file_exists);
        return failure_at(to, ec);
    }
    if (made)
        *made = true;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const QString failure = copy_one(it->path(), to / it->path().filename());
        if (!failure.isEmpty())
            return failure;
    }
    if (ec)
        return failure_at(from, ec);
    // The folder takes the source's bits only once it is full: a read-only folder refuses new entries.
    fs::permissions(to, bits, ec);
    return ec ? failure_at(to, ec) : QString();
}

// Removes what a failed copy made. Folders copied whole may be read-only already: they are opened
// for writing first, which only touches what this copy made.
void remove_made(const fs::path &made) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(made, ec);
    if (ec || !fs::exists(status))
        return;
    if (fs::is_directory(status)) {
        fs::permissions(made, fs::perms::owner_all, fs::perm_options::add, ec);
        for (fs::directory_iterator it(made, ec), end; !ec && it != end; it.increment(ec))
            remove_made(it->path());
    }
    fs::remove(made, ec);
}

// Copies one clipboard path; when that fails, what it made is removed again (never something of the
// target's name that was there already).
QString copy_whole(const fs::path &from, const fs::path &to) {
    bool made = false;
    const QString failure = copy_one(from, to, &made);
    if (!failure.isEmpty() && made)
        remove_made(to);
    return failure;
}

// The first folder inside `tree` (itself included, links not followed) whose entries this process may
// not remove; empty when the whole tree can be removed.
fs::path first_fixed_folder(const fs::path &tree) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(tree, ec)))
        return {};
    if (!may_remove_entries(from_fs(tree)))
        return tree;
    for (fs::directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path inner = first_fixed_folder(it->path());
        if (!inner.empty())
            return inner;
    }
    return ec ? tree : fs::path();
}

QString move_one(const QString &from, const QString &to) {
    QString error;
    bool other_volume = false;
    if (rename_no_replace(from, to, &error, &other_volume))
        return QString();
    if (!other_volume)
        return error;
    // Another volume: copy, then remove the source. A source that could not be removed after the copy
    // would leave the files in two places, so that is checked before anything is copied.
    std::error_code ec;
    const fs::path source = to_fs(from);
    const fs::path target = to_fs(to);
    if (fs::exists(fs::symlink_status(target, ec)))
        return error;
    fs::path fixed = may_remove_entries(from_fs(source.parent_path())) ? first_fixed_folder(source)
                                                                         : source.parent_path();
    if (!fixed.empty())
        return QStringLiteral("Cannot move %1 to another drive: the folder %2 is read-only.")
            .arg(from, from_fs(fixed));
    const QString failure = copy_whole(source, target);
    if (!failure.isEmpty())
        return failure;
    fs::remove_all(source, ec);
    return ec ? QStringLiteral("Copied to %1, but the original could not be removed:\n%2").arg(to, text_of(ec))
              : QString();
}

} // namespace

bool path_exists(const QString &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(to_fs(path), ec));
}

ResolvedFolder resolve_folder(const QString &folder, const QString &not_a_folder_text) {
    const QFileInfo info(folder);
    if (!info.isDir())
        return {QString(), not_a_folder_text};
    std::error_code ec;
    const fs::path resolved = fs::canonical(to_fs(folder), ec);
    if (ec)
        return {QString(), text_of(ec)};
    return {from_fs(resolved), QString()};
}

QString create_local_folder(const QString &folder, const QString &name) {
    const ResolvedFolder dest = resolve_folder(folder, QStringLiteral("Choose a destination folder first."));
    if (!dest.error.isEmpty())
        return dest.error;
    std::error_code ec;
    if (!fs::create_directory(to_fs(join(dest.path, name)), ec))
        return text_of(ec ? ec : std::make_error_code(std::errc::file_exists));
    return QString();
}

QString create_local_file(const QString &folder, const QString &name) {
    const ResolvedFolder dest = resolve_folder(folder, QStringLiteral("Choose a destination folder first."));
    if (!dest.error.isEmpty())
        return dest.error;
    QFile file(join(dest.path, name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return file.errorString();
    return QString();
}

QString paste_local_paths(const QStringList &paths, const QString &folder, bool cut) {
    const ResolvedFolder dest = resolve_folder(folder, QStringLiteral("Paste destination is not a directory."));
    if (!dest.error.isEmpty())
        return dest.error;
    const fs::path dest_path = to_fs(dest.path);
    QStringList targets;
    for (const QString &path : paths) {
        if (!path_exists(path))
            return QStringLiteral("Source no longer exists: ") + path;
        QString clean = QDir::cleanPath(path);
        const QString target = join(dest.path, QFileInfo(clean).fileName());
        if (path_exists(target))
            return QStringLiteral("Destination already exists: ") + target;
        const QFileInfo info(clean);
        if (info.isDir() && !info.isSymLink()) {
            std::error_code ec;
            const fs::path resolved = fs::canonical(to_fs(clean), ec);
            if (ec)
                return text_of(ec);
            for (fs::path p = dest_path;; p = p.parent_path()) {
                if (p == resolved)
                    return QStringLiteral("Cannot paste a folder into itself or its child.");
                if (p == p.parent_path())
                    break;
            }
        }
        targets << target;
    }
    for (int i = 0; i < paths.size(); ++i) {
        const QString failure = cut ? move_one(paths[i], targets[i]) : copy_whole(to_fs(paths[i]), to_fs(targets[i]));
        if (!failure.isEmpty())
            return failure;
    }
    return QString();
}

QString rename_local_path(const QString &path, const QString &new_name) {
    const QFileInfo info(path);
    const QString target = join(info.path(), new_name);
    if (QDir::cleanPath(target) == QDir::cleanPath(path))
        return QString();
    if (path_exists(target))
        return QStringLiteral("That name already exists.");
    QString error;
    if (!rename_no_replace(path, target, &error))
        return error;
    return QString();
}

} // namespace vexmira
