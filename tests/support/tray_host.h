#pragma once

// Reading the X display's window tree for the end-to-end tests, and the tray menu as a user opens it.

#include "screen.h"
#include "wait.h"

#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QString>

namespace vexmira::test {

// The geometry of our icon docked inside the tray host's panel, or an empty rectangle.
inline QRect docked_icon() {
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    p.waitForFinished(10000);
    const QString tree = QString::fromUtf8(p.readAllStandardOutput());
    static const QRegularExpression re(
        R"re("Vexmira": \("vexmira" "Vexmira"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))re");
    bool in_panel = false;
    for (const QString &line : tree.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("\"panel\"")))
            in_panel = true;
        else if (in_panel) {
            const auto m = re.match(line);
            if (m.hasMatch())
                return QRect(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(),
                             m.captured(2).toInt());
        }
    }
    return {};
}

// Opens the tray menu with a right click on the docked icon and gives the centre of its entry that
// begins with (or, with Qt::MatchContains, holds) `word`. The menu is awaited as a mapped window first
// (a busy machine can take seconds to map it; a click that opened nothing is repeated), then read until
// the entry has been painted.
inline std::optional<QPoint> tray_menu_entry(const QString &word, Qt::MatchFlag match = Qt::MatchStartsWith) {
    std::optional<Window> menu;
    for (int attempt = 0; attempt < 4 && !menu; ++attempt) {
        const QRect icon = docked_icon();
        if (icon.isEmpty())
            return std::nullopt;
        click(icon.center(), 3);
        eventually([&] { return bool(menu = popup_menu()); }, 10000, 100);
    }
    if (!menu)
        return std::nullopt;
    std::optional<QPoint> entry;
    eventually([&] { return bool(entry = find_word(menu->geometry, word, match)); }, 60000, 200);
    return entry;
}

} // namespace vexmira::test

