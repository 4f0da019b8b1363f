#pragma once

// Reading the package the user downloaded, for the root update helper: the file is opened and read by
// a child that has taken the rights of the user who asked for the update (pkexec names them), never
// with the administrator's, and streamed over a pipe into a copy that only the administrator can write.

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vexmira::helper {

// The user who asked for the update: the rights the package is read with.
struct Caller {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// The caller for the user id `text` (decimal, as pkexec's PKEXEC_UID gives it), with the group and
// supplementary groups of its account; absent when the text is no user id or names no account.
std::optional<Caller> caller_from(const std::string &text);

// Copies the file at `source` into `copy` (created anew, mode 0600) and gives the lower-case
// hexadecimal SHA-256 of the bytes written. The file is opened by a child with the caller's rights,
// without following any link on its path (magic links of /proc included) and without taking a
// terminal, and must be a plain file of the caller's, at most `max_bytes` long. The copy is made only
// when the folder of `copy` has room for it and `margin` bytes more. Empty on failure, with the reason
// on standard error and `code` set: 4 for every problem of reading, room or writing.
std::string copy_as_caller(const std::string &source, const Caller &caller, const std::string &copy,
                           long long max_bytes, long long margin, int &code);

} // namespace vexmira::helper
