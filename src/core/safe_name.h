#pragma once

#include <QString>

#include <optional>

namespace vexmira {

// A file name from outside (an address, the service, a drag) made safe to create inside one folder, on
// every platform: only the part after the last slash or backslash, a leading drive ("C:") dropped,
// control characters removed and the surrounding blanks trimmed; then every other ":" (a stream
// separator on Windows) becomes "_", and a Windows device name ("NUL", "com1.txt") gets a leading "_".
// Absent when nothing usable is left ("", ".", "..").
std::optional<QString> safe_file_name(const QString &name);

} // namespace vexmira
