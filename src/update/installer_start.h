#pragma once

// Starting the Windows installer: its command line, built the way Windows reads it back, and the system
// call that starts it detached, behind a seam so that the updater's Windows branch runs in tests on any
// system.

#include <QString>
#include <QStringList>

#include <functional>

namespace vexmira {

// Starts `program` detached from this one with `command_line` (the whole line, the program first, as
// Windows reads it). Empty on success, else the system's reason.
using DetachedStart = std::function<QString(const QString &program, const QString &command_line)>;

// The system's: CreateProcessW with DETACHED_PROCESS and no inherited handles on Windows. Other systems
// run no Windows installer: it reports that.
DetachedStart system_detached_start();

// One argument quoted so that CommandLineToArgvW gives it back unchanged: as it is when it is non-empty
// and holds no blank, tab or double quote; else in double quotes, with each double quote and the
// backslashes before it (or before the closing quote) escaped.
QString windows_quoted(const QString &argument);

// The installer's command line: its path with native separators, then the arguments, each quoted and
// separated by a blank.
QString windows_command_line(const QString &setup, const QStringList &arguments);

} // namespace vexmira
