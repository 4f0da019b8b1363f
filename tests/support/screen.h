#pragma once

// Driving and reading a real X display the way a user would, for the end-to-end tests: xdotool moves
// the pointer and types, ImageMagick takes screenshots, and Tesseract reads words off them. Screenshots
// are kept in $TMPDIR/<shots_folder>/ for a look after the run.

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

#include <algorithm>
#include <optional>

namespace vexmira::test {

// The folder under the temporary folder that keeps this program's screenshots.
inline QString shots_folder = QStringLiteral("screens");

struct Output {
    int status = -1;
    QString out;
};

// Runs a program to its end (killed after `timeout_ms`); its status (-1 when it crashed or hung) and
// standard output.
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

inline std::optional<Window> window_named(const QString &name) {
    const QList<Window> found = visible_windows(name);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

// The selection overlay: the program's untitled window that covers the whole screen.
inline std::optional<Window> overlay() {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    for (const Window &w : visible_windows(QStringLiteral("^vexmira$"), QStringLiteral("--classname")))
        if (w.geometry.size() == screen)
            return w;
    return std::nullopt;
}

// The program's open popup menu: its mapped, untitled window (X11 names those after the application)
// that is neither the overlay nor the icon docked in the tray.
inline std::optional<Window> popup_menu() {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    for (const Window &w : visible_windows(QStringLiteral("^vexmira$"), QStringLiteral("--classname"))) {
        if (w.geometry.size() == screen || w.geometry.width() < 48 || w.geometry.height() < 48)
            continue;
        const QString name = run(QStringLiteral("xdotool"), {"getwindowname", w.id}).out.trimmed();
        if (name.isEmpty() || name == QLatin1String("Vexmira"))
            return w;
    }
    return std::nullopt;
}

inline QString shots_dir() {
    const QString dir = QDir::temp().filePath(shots_folder);
    QDir().mkpath(dir);
    return dir;
}

// Saves the whole screen (or `area` of it) as `name` in the screenshot folder; its path.
inline QString screenshot(const QString &name, const QRect &area = {}) {
    const QString path = QDir(shots_dir()).filePath(name);
    QStringList args{"-window", "root"};
    if (!area.isEmpty())
        args << "-crop"
             << QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y())
             << "+repage";
    run(QStringLiteral("import"), args << path);
    return path;
}

struct Word {
    QString text;
    QPoint centre; // screen coordinates
};

// The words Tesseract reads within `area` of the screen, top to bottom; `name` names the screenshot.
inline QList<Word> read_words(const QRect &area, const QString &name) {
    const QString shot = screenshot(QStringLiteral("read-%1.png").arg(name), area);
    // Tesseract reads small interface text better at twice the size.
    const QString big = QDir(shots_dir()).filePath(QStringLiteral("read-big.png"));
    run(QStringLiteral("convert"), {shot, "-resize", "200%", big});
    const Output tsv = run(QStringLiteral("tesseract"), {big, "-", "tsv"}, 60000);
    QList<Word> out;
    for (const QString &line : tsv.out.split('\n')) {
        const QStringList f = line.split('\t');
        if (f.size() < 12 || f[11].trimmed().isEmpty() || f[0] == QLatin1String("level"))
            continue;
        out.append({f[11].trimmed(), QPoint(area.x() + (f[6].toInt() + f[8].toInt() / 2) / 2,
                                            area.y() + (f[7].toInt() + f[9].toInt() / 2) / 2)});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Word &l, const Word &r) { return l.centre.y() < r.centre.y(); });
    return out;
}

// The centre of the top-most word read within `area` that begins with `word`, or with Qt::MatchContains
// that holds it anywhere (Tesseract often reads a button's edge as a "|" or "_" glued to its first word).
inline std::optional<QPoint> find_word(const QRect &area, const QString &word,
                                       Qt::MatchFlag match = Qt::MatchStartsWith) {
    for (const Word &w : read_words(area, word))
        if (match == Qt::MatchContains ? w.text.contains(word) : w.text.startsWith(word))
            return w.centre;
    return std::nullopt;
}

inline bool has_word(const QList<Word> &words, const QString &word) {
    return std::any_of(words.begin(), words.end(), [&](const Word &w) { return w.text.startsWith(word); });
}

// Clicks `button` at `at`, with `modifier` ("shift", "ctrl") held down when one is named.
// Focuses the window `id` (an open sign-in dialog) and types `user`, Tab and `password` as a hand does.
inline void type_credentials(const QString &id, const QString &user, const QString &password) {
    QTest::qWait(500);
    xdotool({"windowfocus", "--sync", id});
    QTest::qWait(300);
    xdotool({"type", "--delay", "40", user});
    xdotool({"key", "Tab"});
    xdotool({"type", "--delay", "40", password});
}

inline void click(const QPoint &at, int button = 1, const QString &modifier = {}) {
    if (!modifier.isEmpty())
        xdotool({"keydown", modifier});
    xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click",
             QString::number(button)});
    if (!modifier.isEmpty())
        xdotool({"keyup", modifier});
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
