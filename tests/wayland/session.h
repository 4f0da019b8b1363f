#pragma once

// Looking at and driving the headless Wayland session of scripts/with-wayland from a test: the
// compositor's IPC (outputs, windows, the virtual pointer), grim, wtype, the session bus (the
// status-notifier watcher and a tray icon's menu) and the record of notifications.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <optional>

namespace vexmira::test {

struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

inline Run run_program(const QString &program, const QStringList &args, int timeout_ms = 30000) {
    QProcess p;
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(10000))
        return r;
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

inline bool swaymsg(const QString &command) {
    return run_program(QStringLiteral("swaymsg"), {command}).status == 0;
}

// The whole layout as grim reads it (at the largest output scale), or one region of it in logical
// coordinates.
inline QImage grim(const std::optional<QRect> &region = std::nullopt) {
    QStringList args;
    if (region)
        args << QStringLiteral("-g")
             << QStringLiteral("%1,%2 %3x%4").arg(region->x()).arg(region->y()).arg(region->width()).arg(region->height());
    args << QStringLiteral("-");
    const Run r = run_program(QStringLiteral("grim"), args);
    if (r.status != 0)
        return {};
    // As the screen shows it: the compositor's alpha over black.
    const QImage picture = QImage::fromData(r.out);
    QImage flat(picture.size(), QImage::Format_RGB32);
    flat.fill(Qt::black);
    QPainter painter(&flat);
    painter.drawImage(0, 0, picture);
    return flat;
}

// A window the compositor shows: its title, the output it is on, and whether it is full screen.
struct SessionWindow {
    QString name;
    QString output;
    bool fullscreen = false;
    bool focused = false;
    QRect rect;
};

inline void collect_windows(const QJsonObject &node, const QString &output, qint64 pid, QList<SessionWindow> &out) {
    const QString type = node.value(QStringLiteral("type")).toString();
    const QString here = type == QLatin1String("output") ? node.value(QStringLiteral("name")).toString() : output;
    if ((type == QLatin1String("con") || type == QLatin1String("floating_con")) &&
        node.value(QStringLiteral("pid")).toInteger() == pid) {
        const QJsonObject r = node.value(QStringLiteral("rect")).toObject();
        out.append({node.value(QStringLiteral("name")).toString(), here,
                    node.value(QStringLiteral("fullscreen_mode")).toInt() != 0,
                    node.value(QStringLiteral("focused")).toBool(),
                    QRect(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(),
                          r.value("height").toInt())});
    }
    for (const QString &key : {QStringLiteral("nodes"), QStringLiteral("floating_nodes")})
        for (const QJsonValue child : node.value(key).toArray())
            collect_windows(child.toObject(), here, pid, out);
}

// The windows of process `pid` on the compositor's outputs (hidden ones are not in the tree).
inline QList<SessionWindow> windows_of(qint64 pid) {
    const Run r = run_program(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree"), QStringLiteral("-r")});
    QList<SessionWindow> list;
    collect_windows(QJsonDocument::fromJson(r.out).object(), QString(), pid, list);
    return list;
}

// The session's virtual pointer (scripts/wayland-pointer.c): one command, true once the compositor has
// it.
inline bool pointer_command(const QString &command) {
    const QString fifo = qEnvironmentVariable("WITH_WAYLAND_POINTER");
    QFile ack(fifo + QStringLiteral(".ack"));
    const qint64 before = ack.exists() ? ack.size() : 0;
    QFile f(fifo);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(command.toUtf8() + '\n');
    f.close();
    for (int i = 0; i < 500; ++i) {
        if (QFile(fifo + QStringLiteral(".ack")).size() > before)
            return true;
        QThread::msleep(10);
    }
    return false;
}
inline bool pointer_to(const QPoint &p) {
    return pointer_command(QStringLiteral("move %1 %2").arg(p.x()).arg(p.y()));
}
inline bool pointer_button(bool press) {
    return pointer_command(press ? QStringLiteral("press") : QStringLiteral("release"));
}

// Types keys into the focused window: wtype's arguments ("-k", "Return", or text).
inline bool keys(const QStringList &args) {
    // wtype's keyboard is new with every run, and the first key sent before the client has taken its
    // keymap is lost: wait a moment first.
    return run_program(QStringLiteral("wtype"), QStringList{QStringLiteral("-s"), QStringLiteral("300")} + args).status == 0;
}

// Everything the notification server was asked to do so far (dbus-monitor's text).
inline QString notification_calls() {
    QFile f(qEnvironmentVariable("WITH_WAYLAND_NOTIFY_LOG"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

// A call on the session bus through gdbus; its printed reply.
inline Run gdbus_call(const QString &dest, const QString &path, const QString &method, const QStringList &args = {}) {
    QStringList all{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), dest,
                    QStringLiteral("--object-path"), path, QStringLiteral("--method"), method};
    // Arguments such as -1 are not options.
    if (!args.isEmpty())
        all << QStringLiteral("--") << args;
    return run_program(QStringLiteral("gdbus"), all);
}

// The status-notifier items the watcher has registered ("service/path" texts).
inline QString registered_tray_items() {
    const Run r = gdbus_call(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                             QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                             {QStringLiteral("org.kde.StatusNotifierWatcher"),
                              QStringLiteral("RegisteredStatusNotifierItems")});
    return QString::fromUtf8(r.out);
}

// Sets what the grim stand-in on the portal back-end's PATH does on the next calls; empty runs the
// real grim.
inline void set_grim_mode(const QString &mode) {
    QFile f(QDir::home().filePath(QStringLiteral("grim-mode")));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(mode.toUtf8());
}

// The last file the portal had grim write; empty when none yet.
inline QString last_portal_file() {
    QFile f(QDir::home().filePath(QStringLiteral("grim-paths")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll().trimmed().split('\n').last());
}

} // namespace vexmira::test
