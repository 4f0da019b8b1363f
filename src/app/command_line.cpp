/*
 * Turns the words of the command line into one CommandLine and leaves printing and exiting to the
 * caller. The result is either Run, with a command word or none, or Exit with its text and status.
 * The COMMANDS table feeds both the parser and the option list of the help, while the usage line
 * is written out by hand and has to be kept in step with it.
 */
#include "app/command_line.h"

#include "core/app_info.h"

namespace vexmira {

namespace {

struct Option {
    const char *flag;
    const char *word;
    const char *help;
};

// The four command options form one mutually exclusive group.
constexpr Option COMMANDS[] = {
    {"--shot", "shot", "capture a region and upload it"},
    {"--record", "record", "start (or stop) a region recording"},
    {"--history", "history", "open the History window"},
    {"--quit", "quit", "quit the running instance"},
};

// The text goes to `err` with status 2; help and version fill `out` and keep status 0.
CommandLine usage_error(const QString &message) {
    CommandLine r;
    r.action = CommandLine::Action::Exit;
    r.exit_status = 2;
    r.err = usage_text() + QStringLiteral("vexmira: error: ") + message + QLatin1Char('\n');
    return r;
}

} // namespace

QString usage_text() {
    return QStringLiteral("usage: vexmira [-h] [--shot | --record | --history | --quit] [--version]\n");
}

QString help_text() {
    QString t = usage_text();
    t += QLatin1Char('\n') + APP_NAME + QLatin1Char(' ') + APP_VERSION + QStringLiteral("\n\noptions:\n");
    t += QStringLiteral("  -h, --help  show this help message and exit\n");
    // Two spaces and a flag padded to 12 characters line these rows up with the hand-written ones;
    // a flag of 12 or more characters would run into its help text.
    for (const Option &o : COMMANDS)
        t += QStringLiteral("  %1%2\n")
                 .arg(QString::fromLatin1(o.flag).leftJustified(12), QString::fromLatin1(o.help));
    t += QStringLiteral("  --version   show program's version number and exit\n");
    return t;
}

// `args` must come without the program's name, which the loop would report as an unrecognised
// argument.
CommandLine parse_command_line(const QStringList &args) {
    CommandLine r;
    QString given_flag;
    bool version = false;
    bool help = false;
    QStringList unknown;
    // Help and version act as soon as they are met; unrecognised words are reported only at the end.
    // A "--" ends the options: it is itself ignored, and every word after it is not an option.
    bool options_ended = false;
    for (const QString &arg : args) {
        if (options_ended) {
            unknown.append(arg);
            continue;
        }
        if (arg == QLatin1String("--")) {
            options_ended = true;
            continue;
        }
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            help = true;
            break;
        }
        if (arg == QLatin1String("--version")) {
            version = true;
            break;
        }
        const Option *match = nullptr;
        for (const Option &o : COMMANDS)
            if (arg == QLatin1String(o.flag))
                match = &o;
        if (!match) {
            unknown.append(arg);
            continue;
        }
        // The same flag twice is accepted, but `--shot --record` fails with "argument --record:
        // not allowed with argument --shot". The return is immediate, so a conflict wins over a
        // --help that follows it.
        if (!given_flag.isEmpty() && given_flag != QLatin1String(match->flag))
            return usage_error(QStringLiteral("argument %1: not allowed with argument %2")
                                   .arg(QLatin1String(match->flag), given_flag));
        given_flag = QLatin1String(match->flag);
        r.command = QLatin1String(match->word);
    }
    if (help) {
        r.action = CommandLine::Action::Exit;
        r.out = help_text();
    } else if (version) {
        r.action = CommandLine::Action::Exit;
        r.out = APP_VERSION + QLatin1Char('\n');
    } else if (!unknown.isEmpty()) {
        // Reached only without help or version: `foo --help` prints the help, `--shot foo` is an
        // error.
        return usage_error(QStringLiteral("unrecognized arguments: ") + unknown.join(QLatin1Char(' ')));
    }
    return r;
}

} // namespace vexmira
