#include "app/command_line.h"
#include "app/single_instance.h"
#include "app/vexmira_app.h"
#include "core/app_info.h"
#include "core/http_client.h"
#include "core/service_config.h"
#include "history/history_store.h"

#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char **argv) {
    using namespace vexmira;

    // The command line is read before any GUI object exists: help, version and usage errors need no
    // display.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine cl = parse_command_line(args);
    if (cl.action == CommandLine::Action::Exit) {
        std::fputs(cl.out.toLocal8Bit().constData(), stdout);
        std::fputs(cl.err.toLocal8Bit().constData(), stderr);
        return cl.exit_status;
    }

    // Hand the word to a running instance before any GUI object exists: a hand-off then costs no
    // display connection, and works even where this process could not open one.
    {
        QCoreApplication core(argc, argv);
        if (send(server_name(), cl.command.isEmpty() ? QStringLiteral("ping") : cl.command))
            return 0;
    }
    if (cl.command == QLatin1String("quit"))
        return 0;

    QApplication app(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setApplicationVersion(APP_VERSION);
    QApplication::setDesktopFileName(QStringLiteral("vexmira"));
    QApplication::setQuitOnLastWindowClosed(false);

    if (!QSystemTrayIcon::isSystemTrayAvailable())
        std::fputs("Warning: no system tray found; use --shot / --record hotkeys.\n", stderr);

    VexmiraApp controller(&app, cl.command.isEmpty());
    if (!cl.command.isEmpty())
        QTimer::singleShot(300, &controller,
                           [&controller, cmd = cl.command] { controller.handle_command(cmd); });
    return QApplication::exec();
}
