// The tray icon and its balloon on a real X display with a tray host, pressed with xdotool: a press
// on the icon while a balloon shows is an icon press, only a click on the balloon is a balloon click.
#include "app/tray_menu.h"
#include "look/icons.h"
#include "tray_host.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace vexmira;
using vexmira::test::docked_icon;

namespace {

void press_at(QPoint p, int button) {
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
                       QStringLiteral("click"), QString::number(button)});
}

// The balloon on screen, or null.
QWidget *shown_balloon() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QBalloonTip") && w->isVisible())
            return w;
    return nullptr;
}

} // namespace

class TrayBalloonTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TrayMenu> tray;
    QRect icon;

private slots:
    void initTestCase() {
        tray = std::make_unique<TrayMenu>(make_icon(), make_icon(), QMap<QString, QString>());
        tray->add_entry(QStringLiteral("Quit"), [] {});
        tray->show();
        QElapsedTimer t;
        t.start();
        // The host may still move or size the icon after docking it: its place is taken once two
        // readings a moment apart agree.
        QRect previous;
        while (t.elapsed() < 30000 && ((icon = docked_icon()).isEmpty() || icon != previous)) {
            previous = icon;
            QTest::qWait(300);
        }
        QVERIFY2(!icon.isEmpty() && icon == previous, "the tray icon never settled in the tray host");
    }
    void cleanupTestCase() { tray.reset(); }

    void presses_data() {
        QTest::addColumn<bool>("balloon");
        QTest::addColumn<bool>("on_balloon");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("icon_clicks");
        QTest::addColumn<int>("balloon_clicks");
        QTest::newRow("left press on the icon, no balloon") << false << false << 1 << 1 << 0;
        QTest::newRow("left press on the icon during a balloon") << true << false << 1 << 1 << 0;
        QTest::newRow("middle press on the icon during a balloon") << true << false << 2 << 0 << 0;
        QTest::newRow("click on the balloon") << true << true << 1 << 0 << 1;
    }
    void presses() {
        QFETCH(bool, balloon);
        QFETCH(bool, on_balloon);
        QFETCH(int, button);
        QFETCH(int, icon_clicks);
        QFETCH(int, balloon_clicks);
        QSignalSpy icon_spy(tray.get(), &TrayMenu::clicked);
        QSignalSpy balloon_spy(tray.get(), &TrayMenu::message_clicked);
        QPoint target = icon.center();
        if (balloon) {
            tray->show_message(QStringLiteral("Vexmira"), QStringLiteral("Screenshot saved privately."), false);
            QTRY_VERIFY_WITH_TIMEOUT(shown_balloon() != nullptr, 10000);
            QWidget *tip = shown_balloon();
            QVERIFY(QTest::qWaitForWindowExposed(tip));
            QTest::qWait(300);
            if (on_balloon)
                target = tip->geometry().center();
            // The balloon points at the icon and may cover part of it: press where the icon shows.
            if (!on_balloon) {
                bool found = false;
                for (int y = icon.top(); y <= icon.bottom() && !found; ++y)
                    for (int x = icon.left(); x <= icon.right() && !found; ++x)
                        if (!tip->geometry().contains(QPoint(x, y)) && icon.adjusted(2, 2, -2, -2).contains(QPoint(x, y))) {
                            target = QPoint(x, y);
                            found = true;
                        }
                QVERIFY2(found, "the balloon covers the whole icon");
            }
        }
        press_at(target, button);
        // A press reaches the program within a few event-loop turns, seconds on a busy machine: the
        // signals expected are awaited, then a moment more shows that no other one follows.
        QTRY_COMPARE_WITH_TIMEOUT(icon_spy.count(), icon_clicks, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(balloon_spy.count(), balloon_clicks, 10000);
        QTest::qWait(800);
        QCOMPARE(icon_spy.count(), icon_clicks);
        QCOMPARE(balloon_spy.count(), balloon_clicks);
        // The press or click ends the balloon either way.
        if (balloon)
            QTRY_VERIFY_WITH_TIMEOUT(shown_balloon() == nullptr, 5000);
        QTest::qWait(300); // no double click with the next row's press
    }
};

int main(int argc, char **argv) {
    // The icon's window is found in the tray host by the program's name and class, as the real
    // program names them.
    qputenv("RESOURCE_NAME", "vexmira");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vexmira"));
    TrayBalloonTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tray_balloon_test.moc"
