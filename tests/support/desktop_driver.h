#pragma once

// Driving the real program on the X display the way a user does, for the end-to-end tests: xdotool
// finds windows, moves the pointer and types; Tesseract reads buttons off the screen.

#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTest>

#include <optional>

namespace vexmira::test {

struct Output {
    int status = -1;
    QString out;
};

inline Output run(const QString &program, const QStringList &args, int timeout_ms = 20000) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput())};
}

inline void xdotool(const QStringList &args) {
    run(QStringLiteral("xdotool"), args);
}

struct Window {
    QString id;
    QRect geometry;
};

// The mapped windows whose `what` ("--name", "--classname") matches `pattern` (a regular expression, as
// xdotool takes it).
inline QList<Window> visible_windows(const QString &pattern, const QString &what = QStringLiteral("--name")) {
    QList<Window> out;
    const Output found = run(QStringLiteral("xdotool"), {"search", "--onlyvisible", what, pattern});
    for (const QString &id : found.out.split('\n', Qt::SkipEmptyParts)) {
        const Output g = run(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", id});
        QHash<QString, int> v;
        for (const QString &line : g.out.split('\n', Qt::SkipEmptyParts))
            v.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
        if (v.contains("WIDTH"))
            out.append({id, QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT"))});
    }
    return out;
}

inline std::optional<Window> window_named(const QString &pattern) {
    const QList<Window> found = visible_windows(pattern);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

// The selection overlay: a window of the program that covers the whole screen.
inline std::optional<Window> overlay() {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    for (const Window &w : visible_windows(QStringLiteral("^vexmira$"), QStringLiteral("--classname")))
        if (w.geometry.size() == screen)
            return w;
    return std::nullopt;
}

// The centre of the top-most word Tesseract reads within `area` of the screen that begins with `word`.
inline std::optional<QPoint> find_word(const QRect &area, const QString &word) {
    const QString shot = QDir::temp().filePath(QStringLiteral("read.png"));
    const QString big = QDir::temp().filePath(QStringLiteral("read-big.png"));
    run(QStringLiteral("import"),
        {"-window", "root", "-crop",
         QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y()), "+repage",
         shot});
    // Tesseract reads small interface text better at twice the size.
    run(QStringLiteral("convert"), {shot, "-resize", "200%", big});
    const Output tsv = run(QStringLiteral("tesseract"), {big, "-", "tsv"}, 60000);
    std::optional<QPoint> best;
    for (const QString &line : tsv.out.split('\n')) {
        const QStringList f = line.split('\t');
        if (f.size() < 12 || f[0] == QLatin1String("level") || !f[11].trimmed().startsWith(word))
            continue;
        const QPoint centre(area.x() + (f[6].toInt() + f[8].toInt() / 2) / 2,
                            area.y() + (f[7].toInt() + f[9].toInt() / 2) / 2);
        if (!best || centre.y() < best->y())
            best = centre;
    }
    return best;
}

inline void click(const QPoint &at, int button = 1) {
    xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click",
             QString::number(button)});
}

// A left-button drag from `from` to `to` in small steps, as a hand makes it.
inline void drag(const QPoint &from, const QPoint &to) {
    xdotool({"mousemove", "--sync", QString::number(from.x()), QString::number(from.y())});
    xdotool({"mousedown", "1"});
    for (int i = 1; i <= 4; ++i) {
        const QPoint p = from + (to - from) * i / 4;
        xdotool({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())});
        QTest::qWait(30);
    }
    xdotool({"mouseup", "1"});
}

} // namespace vexmira::test
