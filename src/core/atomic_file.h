#pragma once

#include <QString>
#include <string_view>
#include <vector>

namespace vexmira {

// Replaces the file at `path` with `bytes` in one step: the bytes go to `tmp_path` (a file in the same
// folder), are flushed and synced to disk, and `tmp_path` is then renamed over `path`. A crash at any
// moment leaves either the old file or the new one, never a mix. With `owner_only` the temporary file is
// made readable by its owner alone before the first byte is written.
//
// Returns the empty string on success, else a message naming the file and the system's reason; `path`
// then keeps its previous content.
QString replace_file(const QString &path, const QString &tmp_path, std::string_view bytes,
                     bool owner_only = false);

// The same for content given as consecutive pieces, written in order without joining them first.
QString replace_file(const QString &path, const QString &tmp_path,
                     const std::vector<std::string_view> &pieces, bool owner_only = false);

// Writes `bytes` as the whole new content of the file at `path` without ever leaving it half written:
// the bytes go to a new file of a name nobody uses yet beside it (created exclusively; with the
// permissions of the file it replaces, else those of any new file), every write, the sync to disk and
// the close are checked, and only then is it renamed over `path`. A symbolic link at `path` stays: the
// file it points to is replaced. On any failure the new file is removed, `path` is untouched, and the
// system's reason is returned ("No space left on device"); empty on success.
QString write_whole_file(const QString &path, std::string_view bytes);

namespace file_sync {

// The platform part of replace_file: create or truncate `tmp_path`, write all of `pieces`, sync to disk
// and close. Returns the empty string or the error message.
QString write_synced(const QString &tmp_path, const std::vector<std::string_view> &pieces, bool owner_only);

// Creates `tmp_path`, which must not exist yet, with the permissions of the regular file at `like` or,
// when there is none, those of a new file; writes `pieces`, syncs and closes it. On failure it is
// removed again. The system's error number, or 0.
int write_new_synced(const QString &tmp_path, const QString &like, const std::vector<std::string_view> &pieces);

// Makes a rename inside `dir` durable where the platform needs it (best effort, no error).
void sync_dir(const QString &dir);

} // namespace file_sync

} // namespace vexmira
