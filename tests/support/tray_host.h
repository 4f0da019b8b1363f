#pragma once

// Reading the X display's window tree for the end-to-end tests.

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

} // namespace vexmira::test
