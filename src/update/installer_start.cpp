/*
 * Builds the one text line a Windows program is started with, quoting each part so that splitting
 * the line yields the same parts.
 */
#include "update/installer_start.h"

#include <QDir>

namespace vexmira {

QString windows_quoted(const QString &argument) {
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) && !argument.contains(QLatin1Char('\t')) &&
        !argument.contains(QLatin1Char('"')))
        return argument;
    QString out = QStringLiteral("\"");
    // Counts a run of backslashes held back until the next character, or the end, decides how many
    // to write.
    qsizetype backslashes = 0;
    for (const QChar c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are plain unless a double quote follows them.
        if (c == u'"')
            out += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        else
            out += QString(backslashes, QLatin1Char('\\'));
        backslashes = 0;
        out += c;
    }
    out += QString(backslashes * 2, QLatin1Char('\\'));
    out += QLatin1Char('"');
    return out;
}

QString windows_command_line(const QString &setup, const QStringList &arguments) {
    QString line = windows_quoted(QDir::toNativeSeparators(setup));
    for (const QString &argument : arguments)
        line += QLatin1Char(' ') + windows_quoted(argument);
    return line;
}

} // namespace vexmira
