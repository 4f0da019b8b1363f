// The selection overlay and the recording frame on the offscreen platform, driven like a user would.
#include "capture/recording_frame.h"
#include "capture/region_selector.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

using namespace vexmira;

namespace {

// The size given is logical: 400x300 at 1.25 makes 500x375 device pixels. Without the ratio set on
// it, the pixmap would count as 500x375 logical pixels and no longer match the overlay's
// rectangle.
QPixmap plain(QSize logical, qreal dpr, QColor color = Qt::white) {
    QPixmap pm(logical * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(color);
    return pm;
}

// An overlay under test with spies on both outcomes.
struct Overlay {
    // The overlay may delete itself after its outcome. The guarded pointer then turns null, which
    // `gone()` reports and which keeps the destructor from deleting twice.
    QPointer<RegionSelector> w;
    // The spies belong to this struct, not to the overlay, so their counts can still be read once
    // the overlay is deleted.
    std::unique_ptr<QSignalSpy> selected, cancelled;

    explicit Overlay(const QPixmap &bg, const QRect &virt,
                     const QString &hint = QStringLiteral("Drag to select"))
        : w(new RegionSelector(bg, virt, hint)) {
        // Both spies are connected before `start()`, so an outcome sent as early as the first
        // showing would be counted too.
        selected = std::make_unique<QSignalSpy>(w.data(), &RegionSelector::selected);
        cancelled = std::make_unique<QSignalSpy>(w.data(), &RegionSelector::cancelled);
        w->start();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }
    // Does nothing when the overlay has already deleted itself, since the pointer is null by then.
    ~Overlay() { delete w.data(); }

    // Sends a whole drag in overlay coordinates. The stop halfway gives the selection a size other
    // than the final one, so the result has to come from the last position.
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(w, Qt::LeftButton, {}, from);
        QTest::mouseMove(w, (from + to) / 2);
        QTest::mouseMove(w, to);
        QTest::mouseRelease(w, Qt::LeftButton, {}, to);
    }
    // Lets the deferred deletion happen; true when the overlay is gone.
    bool gone() {
        // Deferred deletions wait for the event loop, which does not run between the steps of a
        // test, so they are delivered here by hand. The null receiver means those of every object,
        // not just the overlay's.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return w.isNull();
    }
};

// The label's fill (20, 20, 20 at 210/255) over white or over the dimmed snapshot is dark gray,
// far from the dimmed white (135) and white (255) around it.
bool on_label(QRgb c) {
    // Over white the fill gives about 20 x 210/255 + 255 x 45/255 = 61, over the dimmed white
    // about 40. Both lie below 80, and the dimmed white at 135 lies well above.
    return qGray(c) < 80;
}

} // namespace

class RegionSelectorTest : public QObject {
    Q_OBJECT
private slots:
    void overlay_covers_virtual_desktop();
    void drag_data();
    void drag();
    void selection_follows_pointer();
    void size_label_in_image_pixels_data();
    void size_label_in_image_pixels();
    void label_stays_inside_data();
    void label_stays_inside();
    void hint_below_top_of_primary();
    void painting_dims_outside_and_outlines_selection();
    void high_ratio_snapshot_covers_overlay_exactly();
    void cancel_once_data();
    void cancel_once();
    void close_after_selection_sends_nothing_more();
    void other_keys_and_buttons_do_nothing();
    void kept_overlay_restarts_on_the_new_snapshot_data();
    void kept_overlay_restarts_on_the_new_snapshot();
    void frame_bars_data();
    void frame_bars();
    void frame_windows();
};

void RegionSelectorTest::overlay_covers_virtual_desktop() {
    // The origin left of zero checks that the window takes the desktop's position as well as its
    // size.
    const QRect virt(-100, 0, 500, 300);
    Overlay o(plain(virt.size(), 1), virt);
    QCOMPARE(o.w->geometry(), virt);
    QVERIFY(o.w->isVisible());
    QCOMPARE(QWidget::keyboardGrabber(), o.w.data());
    // Masking first leaves out flags the toolkit adds on its own, so just the required ones are
    // compared.
    QCOMPARE(o.w->windowFlags() & OVERLAY_FLAGS, OVERLAY_FLAGS);
    QCOMPARE(o.w->cursor().shape(), Qt::CrossCursor);
}

void RegionSelectorTest::drag_data() {
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QRect>("expected"); // null: cancelled
    // Both end pixels belong to the selection, so 10 to 13 is 4 pixels wide. That is the smallest
    // size accepted here: the next rows reach 12, 3 pixels on one side, and must cancel however
    // long the other side is.
    QTest::newRow("3 px each way is 4x4") << QPoint(10, 10) << QPoint(13, 13) << QRect(10, 10, 4, 4);
    QTest::newRow("2 px wide cancels") << QPoint(10, 10) << QPoint(12, 40) << QRect();
    QTest::newRow("2 px high cancels") << QPoint(10, 10) << QPoint(40, 12) << QRect();
    QTest::newRow("click cancels") << QPoint(10, 10) << QPoint(10, 10) << QRect();
    QTest::newRow("forward") << QPoint(10, 20) << QPoint(50, 40) << QRect(10, 20, 41, 21);
    // The corners are put in order before the rectangle is made, so the direction of the drag
    // leaves no trace in the result.
    QTest::newRow("reverse gives the same") << QPoint(50, 40) << QPoint(10, 20) << QRect(10, 20, 41, 21);
    QTest::newRow("up and right") << QPoint(10, 40) << QPoint(50, 20) << QRect(10, 20, 41, 21);
    // (QTest takes the point 0,0 for "the centre".)
    QTest::newRow("to the far corner") << QPoint(1, 1) << QPoint(399, 299) << QRect(1, 1, 399, 299);
}

void RegionSelectorTest::drag() {
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QRect, expected);
    // The overlay starts left of the primary screen: the result stays in overlay coordinates.
    Overlay o(plain({400, 300}, 1), QRect(-150, 0, 400, 300));
    o.drag(from, to);
    // A null rectangle in the table stands for a cancelled drag; the other outcome's count must
    // then be zero, not merely ignored.
    if (expected.isNull()) {
        QCOMPARE(o.selected->count(), 0);
        QCOMPARE(o.cancelled->count(), 1);
    } else {
        QCOMPARE(o.cancelled->count(), 0);
        QCOMPARE(o.selected->count(), 1);
        QCOMPARE(o.selected->at(0).at(0).toRect(), expected);
    }
    QVERIFY(o.gone());
    // Counted again after the deletion, because closing or destroying the overlay must not send a
    // second outcome.
    QCOMPARE(o.selected->count() + o.cancelled->count(), 1);
}

void RegionSelectorTest::selection_follows_pointer() {
    Overlay o(plain({400, 300}, 1), QRect(0, 0, 400, 300));
    QCOMPARE(o.w->selection(), std::nullopt);
    QTest::mouseMove(o.w, QPoint(30, 30)); // moving without a press selects nothing
    QCOMPARE(o.w->selection(), std::nullopt);
    QTest::mousePress(o.w, Qt::LeftButton, {}, QPoint(30, 30));
    // The press alone selects the pixel under the pointer, which is why the sizes that follow are
    // one more than the distance: 80 - 30 + 1 = 51.
    QCOMPARE(o.w->selection(), QRect(30, 30, 1, 1));
    QTest::mouseMove(o.w, QPoint(80, 60));
    QCOMPARE(o.w->selection(), QRect(30, 30, 51, 31));
    QTest::mouseMove(o.w, QPoint(5, 5));
    // The pointer has passed the starting point. The press at 30,30 becomes the bottom-right
    // corner, and 5 to 30 is 26 pixels.
    QCOMPARE(o.w->selection(), QRect(5, 5, 26, 26));
    // Nothing is reported before the button is released.
    QCOMPARE(o.selected->count() + o.cancelled->count(), 0);
}

void RegionSelectorTest::size_label_in_image_pixels_data() {
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<QString>("text");
    QTest::newRow("ratio 2") << 2.0 << QString::fromUtf8("200 × 100");
    QTest::newRow("ratio 1") << 1.0 << QString::fromUtf8("100 × 50");
    // 100 x 1.25 = 125, 50 x 1.25 = 62.5 -> 62
    QTest::newRow("ratio 1.25") << 1.25 << QString::fromUtf8("125 × 62");
}

void RegionSelectorTest::size_label_in_image_pixels() {
    QFETCH(qreal, dpr);
    QFETCH(QString, text);
    Overlay o(plain({400, 300}, dpr), QRect(0, 0, 400, 300));
    QTest::mousePress(o.w, Qt::LeftButton, {}, QPoint(20, 30));
    QTest::mouseMove(o.w, QPoint(119, 79));
    // From 20 to 119 is 100 pixels and from 30 to 79 is 50, the logical size the expected texts
    // multiply by the ratio.
    QCOMPARE(o.w->selection(), QRect(20, 30, 100, 50));
    QCOMPARE(o.w->size_text(), text);
    // The label hangs below the selection's bottom-right corner, its right edge 4 px in.
    const QRect box = o.w->label_rect();
    // `right()` is the last column inside the rectangle, not the one after it, so the label ends
    // on column 115 and starts on row 85. These offsets are logical and stay the same at every
    // ratio.
    QCOMPARE(box.right(), 119 - 4);
    QCOMPARE(box.top(), 79 + 6);
}

void RegionSelectorTest::label_stays_inside_data() {
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::newRow("bottom-right corner") << QPoint(300, 200) << QPoint(399, 299);
    QTest::newRow("left edge") << QPoint(0, 50) << QPoint(5, 80);
    // Both limits apply at once here: there is no room below the selection, and a label aligned to
    // column 6 would start left of the overlay.
    QTest::newRow("bottom-left corner") << QPoint(0, 290) << QPoint(6, 299);
}

void RegionSelectorTest::label_stays_inside() {
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    Overlay o(plain({400, 300}, 1), QRect(0, 0, 400, 300));
    QTest::mousePress(o.w, Qt::LeftButton, {}, from);
    QTest::mouseMove(o.w, to);
    const QRect box = o.w->label_rect();
    // `bottom()` is the last row inside the box, so one is added to get its edge; 300 - 4 = 296 is
    // the lowest that edge may lie.
    QVERIFY2(box.bottom() + 1 <= 300 - 4, qPrintable(QString::number(box.bottom())));
    QVERIFY(box.left() >= 4);
    if (to.y() == 299) // pushed up: exactly 4 px above the lower edge
        QCOMPARE(box.bottom() + 1, 300 - 4);
    if (from.x() == 0) // pushed right: exactly 4 px from the left edge
        QCOMPARE(box.left(), 4);
    // And it is painted there: the box's dark fill just inside its left end.
    const QImage img = o.w->grab().toImage();
    // Two pixels in from the left end hits the fill rather than the text, so the colour tells
    // whether the box was painted where `label_rect()` says.
    QVERIFY(on_label(img.pixel(box.left() + 2, box.center().y())));
}

void RegionSelectorTest::hint_below_top_of_primary() {
    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    // A desktop reaching 200 px left of the primary screen.
    const QRect virt = primary.adjusted(-200, 0, 0, 0);
    Overlay o(plain(virt.size(), 1), virt, QStringLiteral("Drag to select the area to capture"));
    // Before a press the same call gives the hint's box; once a selection exists it gives the size
    // label's.
    const QRect box = o.w->label_rect();
    // In overlay coordinates the primary screen starts at 200, so its middle is 200 plus half its
    // width. Centring on the whole overlay would put the box 100 pixels too far left. One pixel is
    // allowed for rounding.
    QVERIFY(qAbs(box.center().x() - (200 + primary.width() / 2)) <= 1);
    QVERIFY(qAbs(box.center().y() - 40) <= 1);
    QVERIFY(box.width() > 100);
    const QImage img = o.w->grab().toImage();
    QVERIFY(on_label(img.pixel(box.left() + 2, box.center().y())));
    // Everything else is dimmed: white under black at 120/255.
    QVERIFY(qAbs(qGray(img.pixel(10, 300)) - 135) <= 2);
}

void RegionSelectorTest::painting_dims_outside_and_outlines_selection() {
    // A snapshot of two colours, so the undimmed inside shows the snapshot itself.
    QPixmap bg = plain({400, 300}, 1);
    {
        // The braces end the painter before the pixmap is handed to the overlay; a pixmap should
        // not be copied or drawn while a painter is still active on it.
        QPainter p(&bg);
        p.fillRect(QRect(0, 0, 200, 300), QColor(0, 200, 0));
    }
    Overlay o(bg, QRect(0, 0, 400, 300));
    QTest::mousePress(o.w, Qt::LeftButton, {}, QPoint(150, 50));
    QTest::mouseMove(o.w, QPoint(249, 149)); // selection 150,50 100x100
    const QImage img = o.w->grab().toImage();
    // Inside, one pixel in from the outline: the snapshot as it is.
    QCOMPARE(img.pixel(151, 51), qRgb(0, 200, 0));
    // The selection runs to column 249 and row 149, so 248,148 is the last pixel inside the
    // outline. It lies in the white half, the check before it in the green one.
    QCOMPARE(img.pixel(248, 148), qRgb(255, 255, 255));
    // The outline covers the outermost pixels of the selection.
    const QRgb accent = ACCENT.rgb();
    for (const QPoint p :
         {QPoint(150, 50), QPoint(249, 50), QPoint(150, 149), QPoint(200, 149), QPoint(249, 100)})
        QCOMPARE(img.pixel(p), accent);
    // Outside: dimmed.
    for (const QPoint p : {QPoint(149, 50), QPoint(250, 100), QPoint(200, 49), QPoint(5, 5)}) {
        const QColor c = img.pixelColor(p);
        // Dimmed white is 135 and dimmed green 106, so 140 lets both pass and catches an undimmed
        // channel of 200 or 255.
        QVERIFY2(c.red() < 140 && c.green() < 140 && c.blue() < 140, qPrintable(c.name()));
    }
    // The integer division gives 200 x 120 / 255 = 94, which leaves 106.
    QCOMPARE(img.pixelColor(5, 5).green(), 200 - 200 * 120 / 255);
}

void RegionSelectorTest::high_ratio_snapshot_covers_overlay_exactly() {
    // 800 x 600 device pixels at ratio 2 make a 400 x 300 overlay; the left half is green.
    QPixmap bg = plain({400, 300}, 2);
    {
        QPainter p(&bg);
        // The painter works in logical pixels because the pixmap carries its ratio, so 200 columns
        // here fill 400 device columns.
        p.fillRect(QRect(0, 0, 200, 300), QColor(0, 200, 0));
    }
    Overlay o(bg, QRect(0, 0, 400, 300));
    QTest::mousePress(o.w, Qt::LeftButton, {}, QPoint(150, 100));
    QTest::mouseMove(o.w, QPoint(300, 200));
    const QImage img = o.w->grab().toImage();
    // Columns 199 and 200 lie on either side of the colour change. A snapshot drawn at the wrong
    // scale, or shifted by a pixel, would move that edge and fail one of the two.
    QCOMPARE(img.pixel(199, 150), qRgb(0, 200, 0));
    QCOMPARE(img.pixel(200, 150), qRgb(255, 255, 255));
    QCOMPARE(img.pixel(298, 198), qRgb(255, 255, 255));
    // The far corner is dimmed white, 255 - 120 = 135, which shows that the snapshot reaches the
    // overlay's last pixel.
    QCOMPARE(img.pixelColor(399, 299).red(), 255 - 255 * 120 / 255);
}

void RegionSelectorTest::cancel_once_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("dragging");
    // Each way of cancelling is tried both at rest and in mid-drag, which makes six rows.
    for (const bool dragging : {false, true}) {
        const char *tag = dragging ? " while dragging" : "";
        QTest::addRow("Esc%s", tag) << "esc" << dragging;
        QTest::addRow("right click%s", tag) << "right" << dragging;
        QTest::addRow("closed from outside%s", tag) << "close" << dragging;
    }
}

void RegionSelectorTest::cancel_once() {
    QFETCH(QString, how);
    QFETCH(bool, dragging);
    Overlay o(plain({400, 300}, 1), QRect(0, 0, 400, 300));
    if (dragging) {
        QTest::mousePress(o.w, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(o.w, QPoint(100, 100));
    }
    if (how == "esc")
        QTest::keyClick(o.w, Qt::Key_Escape);
    else if (how == "right")
        QTest::mouseClick(o.w, Qt::RightButton, {}, QPoint(50, 50));
    else
        o.w->close();
    QCOMPARE(o.cancelled->count(), 1);
    QVERIFY(!o.w->isVisible());
    // The overlay held the keyboard while it was open. It has to let go along with the outcome,
    // not later when it is deleted, or key presses would keep going to a hidden window.
    QCOMPARE(QWidget::keyboardGrabber(), nullptr);
    // Whatever comes after the outcome changes nothing.
    QTest::keyClick(o.w, Qt::Key_Escape);
    // In the dragging rows this release ends a drag from 10,10 to 100,100, large enough to be a
    // selection had the cancel not dropped it.
    QTest::mouseRelease(o.w, Qt::LeftButton, {}, QPoint(100, 100));
    o.w->close();
    // The deletion comes after the late events, since these still need an object to receive them.
    QVERIFY(o.gone());
    QCOMPARE(o.cancelled->count(), 1);
    QCOMPARE(o.selected->count(), 0);
}

void RegionSelectorTest::close_after_selection_sends_nothing_more() {
    Overlay o(plain({400, 300}, 1), QRect(0, 0, 400, 300));
    o.drag(QPoint(10, 10), QPoint(60, 60));
    QCOMPARE(o.selected->count(), 1);
    // The overlay has to outlive its own signal, so that a receiver can still use it and the mouse
    // handler can return.
    QVERIFY(!o.w.isNull()); // deleted later, from the event loop
    o.w->close();
    QTest::keyClick(o.w, Qt::Key_Escape);
    QVERIFY(o.gone());
    QCOMPARE(o.selected->count(), 1);
    QCOMPARE(o.cancelled->count(), 0);
}

void RegionSelectorTest::other_keys_and_buttons_do_nothing() {
    Overlay o(plain({400, 300}, 1), QRect(0, 0, 400, 300));
    QTest::keyClick(o.w, Qt::Key_Return);
    QTest::keyClick(o.w, Qt::Key_A);
    QTest::mouseClick(o.w, Qt::MiddleButton, {}, QPoint(50, 50));
    QCOMPARE(o.selected->count() + o.cancelled->count(), 0);
    QVERIFY(o.w->isVisible());
    // A release without a press is not a selection either.
    QTest::mouseRelease(o.w, Qt::LeftButton, {}, QPoint(100, 100));
    QCOMPARE(o.selected->count() + o.cancelled->count(), 0);
    // A normal drag still works afterwards, so the ignored input left no half-started state
    // behind.
    o.drag(QPoint(10, 10), QPoint(60, 60));
    QCOMPARE(o.selected->count(), 1);
}

void RegionSelectorTest::kept_overlay_restarts_on_the_new_snapshot_data() {
    QTest::addColumn<bool>("selected_first"); // the first run ended with a selection, else with Esc
    QTest::addColumn<QRect>("virt2");
    QTest::addColumn<qreal>("dpr2");
    QTest::newRow("after a selection, same layout") << true << QRect(0, 0, 400, 300) << 1.0;
    QTest::newRow("after Esc, same layout") << false << QRect(0, 0, 400, 300) << 1.0;
    // The second layout differs in origin as well as size, so neither the old geometry nor old
    // painted content can serve for it.
    QTest::newRow("layout moved and grown") << true << QRect(-100, 20, 500, 340) << 1.0;
    QTest::newRow("layout shrunk, ratio 2") << false << QRect(0, 0, 300, 200) << 2.0;
}

void RegionSelectorTest::kept_overlay_restarts_on_the_new_snapshot() {
    QFETCH(bool, selected_first);
    QFETCH(QRect, virt2);
    QFETCH(qreal, dpr2);
    // The first snapshot is pure red and the second pure blue, so a pixel left from the first run
    // shows in the red channel.
    Overlay o(plain({400, 300}, 1, QColor(220, 0, 0)), QRect(0, 0, 400, 300), QStringLiteral("First"));
    // This has to come before the first run ends: with the attribute on, the overlay would be
    // deleted after its outcome and could not be restarted.
    o.w->setAttribute(Qt::WA_DeleteOnClose, false);
    QTest::mousePress(o.w, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseMove(o.w, QPoint(120, 90));
    if (selected_first)
        QTest::mouseRelease(o.w, Qt::LeftButton, {}, QPoint(120, 90));
    else
        QTest::keyClick(o.w, Qt::Key_Escape);
    QCOMPARE(o.selected->count() + o.cancelled->count(), 1);
    QVERIFY(!o.w->isVisible());
    QVERIFY(!o.w->is_open());
    // `gone()` delivers pending deletions before it looks, so a false result means that none was
    // queued for the overlay.
    QVERIFY(!o.gone()); // kept

    // `restart()` hands over the new snapshot, layout and hint, and `start()` then shows the
    // window, the same order as for a new overlay.
    o.w->restart(plain(virt2.size(), dpr2, QColor(0, 0, 220)), virt2, QStringLiteral("Second"));
    o.w->start();
    QVERIFY(QTest::qWaitForWindowExposed(o.w));
    QVERIFY(o.w->is_open());
    QCOMPARE(o.w->geometry(), virt2);
    // Esc in mid-drag leaves a selection unfinished; it must not carry over into the second run.
    QVERIFY(!o.w->selection());
    // What the window shows is the new snapshot, dimmed, everywhere: nothing of the old one is left.
    const QImage shown = o.w->screen()->grabWindow(o.w->winId()).toImage();
    const qreal window_dpr = o.w->devicePixelRatio();
    // The grabbed picture is in the window's device pixels, whose ratio is the screen's and need
    // not be that of the snapshot.
    QCOMPARE(shown.size(), virt2.size() * window_dpr);
    const QRect label = o.w->label_rect();
    for (int y = 0; y < shown.height(); y += 7)
        for (int x = 0; x < shown.width(); x += 7) {
            // The label's rectangle is logical, so the device position is divided by the window's
            // ratio before the two are compared. The hint is left out because its colours are not
            // those of the snapshot.
            if (label.contains(QPoint(x, y) / window_dpr))
                continue;
            // Blue 220 under black at 120/255.
            const QRgb c = shown.pixel(x, y);
            // 220 x 135 / 255 is about 116, with two steps allowed for rounding in the blend. Red
            // gets no such margin, because the new snapshot has none.
            QVERIFY2(qRed(c) == 0 && qAbs(qBlue(c) - 116) <= 2,
                     qPrintable(QStringLiteral("%1,%2: %3").arg(x).arg(y).arg(QColor(c).name())));
        }

    // The second run answers once, in the new snapshot's pixels.
    const int selected_before = o.selected->count();
    // The spies stay connected through the restart and still hold the first run's outcome, so the
    // second run is measured as a difference.
    const int cancelled_before = o.cancelled->count();
    o.drag(QPoint(10, 10), QPoint(59, 39));
    QCOMPARE(o.selected->count(), selected_before + 1);
    QCOMPARE(o.cancelled->count(), cancelled_before);
    // From 10 to 59 is 50 pixels and from 10 to 39 is 30. The same rectangle is expected in the
    // row with ratio 2, so the result is not multiplied by the snapshot's ratio.
    QCOMPARE(o.selected->last().at(0).toRect(), QRect(10, 10, 50, 30));
    QVERIFY(!o.w->isVisible());
}

void RegionSelectorTest::frame_bars_data() {
    QTest::addColumn<QRect>("r");
    QTest::addColumn<int>("t");
    QTest::addColumn<QRect>("top");
    QTest::addColumn<QRect>("bottom");
    QTest::addColumn<QRect>("left");
    QTest::addColumn<QRect>("right");
    // The top and bottom bars own the corners: 200 + 2 x 3 = 206 wide, starting at 97. The side
    // bars are just as high as the rectangle, and the right one starts at 100 + 200 = 300, the
    // first column outside.
    QTest::newRow("100,100 200x100") << QRect(100, 100, 200, 100) << 3 << QRect(97, 97, 206, 3)
                                     << QRect(97, 200, 206, 3) << QRect(97, 100, 3, 100)
                                     << QRect(300, 100, 3, 100);
    // With a negative origin the far sides still come from origin plus size: -20 + 5 = -15 for the
    // bottom bar and -50 + 10 = -40 for the right one.
    QTest::newRow("negative, thin") << QRect(-50, -20, 10, 5) << 1 << QRect(-51, -21, 12, 1)
                                    << QRect(-51, -15, 12, 1) << QRect(-51, -20, 1, 5)
                                    << QRect(-40, -20, 1, 5);
}

void RegionSelectorTest::frame_bars() {
    QFETCH(QRect, r);
    QFETCH(int, t);
    QFETCH(QRect, top);
    QFETCH(QRect, bottom);
    QFETCH(QRect, left);
    QFETCH(QRect, right);
    // The namespace is needed because the slot of the same name hides the function. The order of
    // the result is fixed as top, bottom, left, right, and `frame_windows` relies on it as well.
    const auto bars = vexmira::frame_bars(r, t);
    QCOMPARE(bars[0], top);
    QCOMPARE(bars[1], bottom);
    QCOMPARE(bars[2], left);
    QCOMPARE(bars[3], right);
    // Together they enclose r and touch it on every side without covering a pixel of it.
    QRegion ring;
    for (const QRect &b : bars) {
        QVERIFY(!b.intersects(r));
        ring += b;
    }
    // The bars and the rectangle together must equal the rectangle grown by `t` on each side. A
    // missing corner or a gap would leave the region smaller, a bar too long would make it larger.
    QCOMPARE(ring + r, QRegion(r.adjusted(-t, -t, t, t)));
}

void RegionSelectorTest::frame_windows() {
    QPointer<QWidget> first;
    {
        RecordingFrame frame(QRect(100, 100, 200, 100));
        QCOMPARE(frame.parts().size(), 4);
        // The frame was made without a colour or thickness, so the 3 here and the colour checked
        // in the loop are its defaults.
        const auto bars = vexmira::frame_bars(QRect(100, 100, 200, 100), 3);
        for (int i = 0; i < 4; ++i) {
            QWidget *bar = frame.parts()[i];
            QVERIFY(bar->isVisible());
            QCOMPARE(bar->geometry(), bars[i]);
            // Clicks have to pass through the bars to whatever lies beneath, and the next flag
            // keeps them from taking the focus from the window being recorded.
            QVERIFY(bar->windowFlags().testFlag(Qt::WindowTransparentForInput));
            QVERIFY(bar->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
            QCOMPARE(bar->windowFlags() & OVERLAY_FLAGS, OVERLAY_FLAGS);
            QCOMPARE(bar->grab().toImage().pixel(1, 1), QColor("#e53935").rgb());
        }
        // Taken before `close()`, which empties the list; the guarded pointer is then the one way
        // left to see whether the bar was deleted.
        first = frame.parts()[0];
        frame.close();
        QVERIFY(frame.parts().isEmpty());
        QVERIFY(!first->isVisible());
        // `close()` hides the bars at once but leaves their deletion to the event loop, so it is
        // delivered here before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first.isNull());

        // A frame that goes away without close takes its bars along.
        RecordingFrame other(QRect(0, 0, 50, 50), Qt::green, 2);
        first = other.parts()[0];
        // A thickness of 2 around 0,0 puts the top bar at -2,-2, and 50 + 2 x 2 = 54 is its width.
        QCOMPARE(first->geometry(), QRect(-2, -2, 54, 2));
        QCOMPARE(first->grab().toImage().pixel(0, 0), QColor(Qt::green).rgb());
    }
    // The frame's destructor has run at the end of the block above. Deletions it may have deferred
    // are delivered before the last check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first.isNull());
}

// The overlay and the bars are widgets, so the macro must set up a full widget application before
// the first slot runs.
QTEST_MAIN(RegionSelectorTest)
#include "region_selector_test.moc"
