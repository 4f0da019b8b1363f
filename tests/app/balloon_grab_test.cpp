// On a real X server with a tray host and no notification service, the toolkit draws tray balloons as
// windows of this program: a screenshot started while one shows must not contain it.
#include "app/region_selection.h"
#include "capture/desktop_grab.h"
#include "capture/region_selector.h"
#include "flow_helpers.h"

#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

using namespace vexmira;
using vexmira::test::drag;
using vexmira::test::eventually;
using vexmira::test::overlay_on_screen;
using vexmira::test::window_of_type;

namespace {

// Returns the first visible top-level widget that is a QBalloonTip, or null when there is none.
// The class is matched by its name through the meta-object, so no private Qt header is needed.
QWidget *visible_balloon() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("QBalloonTip"))
            return w;
    return nullptr;
}

} // namespace

class BalloonGrabTest : public QObject {
    Q_OBJECT
private slots:
    void own_balloon_is_not_in_the_snapshot();
};

void BalloonGrabTest::own_balloon_is_not_in_the_snapshot() {
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkCyan);
    QSystemTrayIcon tray{QIcon(pixmap)};
    QVERIFY2(eventually([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000), "no tray host");
    tray.show();
    QTest::qWait(300);
    // The long display time (30 s) makes it unlikely that the balloon's own time-out is what
    // removes it before the check below.
    tray.showMessage(QStringLiteral("Vexmira"), QStringLiteral("Signed in as demo. Uploads are private."),
                     QSystemTrayIcon::Information, 30000);
    QWidget *balloon = nullptr;
    // The single `=` is intended: each poll stores the balloon it found, and the wait ends once
    // that pointer is not null.
    QVERIFY2(eventually([&] { return bool(balloon = visible_balloon()); }, 10000),
             "the toolkit drew no balloon window (a notification service may be running)");
    QVERIFY(QTest::qWaitForWindowExposed(balloon));
    QTest::qWait(300);
    const QRect where = balloon->frameGeometry();
    // The reference picture has to be taken before the selection is requested, while the balloon
    // still shows.
    const QImage with_balloon = grab_virtual_desktop().image.toImage();

    RegionSelection selection;
    QSignalSpy answers(&selection, &RegionSelection::selected);
    selection.request({RegionPurpose::Screenshot, nullptr});
    QVERIFY(eventually([] { return overlay_on_screen() != nullptr; }));
    RegionSelector *sel = overlay_on_screen();
    QVERIFY(QTest::qWaitForWindowExposed(sel));
    QVERIFY(!visible_balloon());
    // The drag only completes the selection; the comparison reads the whole canvas, not the
    // dragged part.
    drag(sel, QPoint(10, 20), QPoint(109, 69));
    QCOMPARE(answers.count(), 1);
    const auto region = answers[0][0].value<SelectedRegion>();
    const QImage snapshot = region.canvas.toImage();

    // Where the balloon was, the snapshot differs from the picture that held it.
    const QPoint origin = region.virt.topLeft();
    int differing = 0;
    // `where` is in desktop coordinates and `virt` may not start at (0, 0), hence the subtraction
    // of `origin`.
    for (int y = where.top(); y <= where.bottom(); y += 4)
        for (int x = where.left(); x <= where.right(); x += 4)
            if (snapshot.pixel(x - origin.x(), y - origin.y()) != with_balloon.pixel(x - origin.x(), y - origin.y()))
                ++differing;
    // Rounded up to match the loops: a width of 10 samples offsets 0, 4 and 8, and (10 + 3) / 4 is
    // 3.
    const int sampled = ((where.height() + 3) / 4) * ((where.width() + 3) / 4);
    QVERIFY2(differing > sampled / 2, qPrintable(QStringLiteral("%1 of %2 samples changed").arg(differing).arg(sampled)));
}

QTEST_MAIN(BalloonGrabTest)
#include "balloon_grab_test.moc"
