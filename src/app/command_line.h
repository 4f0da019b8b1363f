#pragma once

#include <QString>
#include <QStringList>

namespace vexmira {

// What the command line asks for. Read before any GUI object exists, so help, version and usage
// errors need no display.
struct CommandLine {
    enum class Action { Run, Exit };
    Action action = Action::Run;
    int exit_status = 0; // when action is Exit
    QString out;         // text for standard output
    QString err;         // text for standard error
    QString command;     // "shot", "record", "history", "quit" or empty
};

CommandLine parse_command_line(const QStringList &args);

// The usage line and the full help text.
QString usage_text();
QString help_text();

} // namespace vexmira
