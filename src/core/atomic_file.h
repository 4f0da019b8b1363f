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

namespace file_sync {

// The platform part of replace_file: create or truncate `tmp_path`, write all of `pieces`, sync to disk
// and close. Returns the empty string or the error message.
QString write_synced(const QString &tmp_path, const std::vector<std::string_view> &pieces, bool owner_only);

// Makes a rename inside `dir` durable where the platform needs it (best effort, no error).
void sync_dir(const QString &dir);

} // namespace file_sync

} // namespace vexmira
