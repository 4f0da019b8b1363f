// Writes the PNG icon theme (default folder "icons") or, with --ico FILE, the Windows icon file.
#include "look/icons.h"

#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char **argv) {
    // Painting needs a GUI application object but no window or display.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QTextStream err(stderr);
    QString failure;
    if (!args.isEmpty() && args[0] == QLatin1String("--ico")) {
        if (args.size() != 2) {
            err << "usage: vexmira-icon-export [FOLDER | --ico FILE]\n";
            return 2;
        }
        failure = vexmira::export_ico(args[1]);
    } else {
        failure = vexmira::export_theme(args.isEmpty() ? QStringLiteral("icons") : args[0]);
    }
    if (!failure.isEmpty()) {
        err << failure << "\n";
        return 1;
    }
    return 0;
}
