#include "app/gui_main.h"

#include "app/single_instance.h"
#include "app/vexmira_app.h"
#include "capture/desktop_grabber.h"
#include "core/app_info.h"
#include "core/server_choice.h"
#include "core/service_config.h"
#include "history/thumbnail_cache.h"
#include "launch/command_line.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// How long a start waits for another start that is becoming the instance at the same moment.
constexpr int START_LOCK_WAIT_MS = 15000;
// How long an ending program still waits for the desktop portal's late answer.
constexpr int QUIT_SETTLE_MS = 5000;

} // namespace

int vexmira_gui_main(int argc, char **argv) {
    using namespace vexmira;

    // The command line is read before any GUI object exists: help, version and usage errors need no
    // display.
    const CommandLine cl = parse_command_line(argc, argv);
    if (cl.action == CommandLine::Action::Exit)
        return answer(cl);
    const QString command = QString::fromStdString(cl.command);

    // Hand the word to a running instance before any GUI object exists: a hand-off then costs no
    // display connection, and works even where this process could not open one.
    QString problem;
    const QString address = server_address(&problem);
    if (address.isEmpty())
        std::fprintf(stderr, "Warning: %s; other starts cannot reach this instance.\n",
                     problem.toLocal8Bit().constData());
    const QString word = command.isEmpty() ? QStringLiteral("ping") : command;
    StartLock start_lock(address);
    {
        QCoreApplication core(argc, argv);
        if (send(address, word))
            return 0;
        // Starts at the same moment meet here: one at a time looks again, so the first becomes the
        // instance and the others find it listening and hand their word over.
        start_lock.acquire(START_LOCK_WAIT_MS);
        if (send(address, word))
            return 0;
    }
    if (command == QLatin1String("quit"))
        return 0;

    int code = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(APP_NAME);
        QApplication::setApplicationVersion(APP_VERSION);
        QApplication::setDesktopFileName(QStringLiteral("vexmira"));
        QApplication::setQuitOnLastWindowClosed(false);

        if (!QSystemTrayIcon::isSystemTrayAvailable())
            std::fputs("Warning: no system tray found; use --shot / --record hotkeys.\n", stderr);

        {
            // The server chosen in the Account dialog, unless VEXMIRA_SITE names one.
            VexmiraApp controller(&app, command.isEmpty(),
                                  ServiceConfig::from_environment(QProcessEnvironment::systemEnvironment(),
                                                                  load_chosen_server()));
            // The controller listens now: later starts find it.
            start_lock.release();
            if (!command.isEmpty())
                QTimer::singleShot(300, &controller, [&controller, command] { controller.handle_command(command); });
            code = QApplication::exec();
        }
        // A screenshot the desktop portal is still taking is waited for a little after the last window
        // has gone, so the picture file it writes (readable by every user on some desktops) is removed.
        settle_desktop_grabs(QUIT_SETTLE_MS);
    }
    // Everything is saved and every window is gone. A preview still being decoded is not waited for:
    // the process ends without running the libraries' exit code, which that decode may still be using.
    if (ThumbnailCache::running_jobs() > 0) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
