#pragma once

#include <QString>
#include <QStringList>

namespace vexmira {

// File operations of the "My Computer" pane. Each returns an empty string on success, else the text to
// show. None of them replaces anything that exists: a name already taken is an error.

// The folder to create or paste into, resolved (links followed); an error when it is not a folder.
struct ResolvedFolder {
    QString path;
    QString error;
};
ResolvedFolder resolve_folder(const QString &folder, const QString &not_a_folder_text);

QString create_local_folder(const QString &folder, const QString &name);
QString create_local_file(const QString &folder, const QString &name); // empty, created exclusively

// Pastes the paths into the folder: every check first ("Source no longer exists: …", "Destination
// already exists: …", "Cannot paste a folder into itself or its child."), then the moves (cut) or
// copies in order, stopping at the first failure and keeping what was done.
QString paste_local_paths(const QStringList &paths, const QString &folder, bool cut);

// Renames a path within its folder; "That name already exists." when the new name is taken.
QString rename_local_path(const QString &path, const QString &new_name);

// Whether anything, a dangling link included, has this path.
bool path_exists(const QString &path);

// Renames without ever replacing an existing target (atomic where the system allows it). False with
// the system's text when it fails; `other_volume` tells when the target lies on another volume.
bool rename_no_replace(const QString &from, const QString &to, QString *error, bool *other_volume = nullptr);

// Whether this process may remove the entries of a folder, with the rights it has now.
bool may_remove_entries(const QString &folder);

} // namespace vexmira
