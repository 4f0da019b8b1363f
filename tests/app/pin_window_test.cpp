// Pinned pictures on the offscreen platform: placed over their region inside an accent border, zoomed
// by the wheel round the pointer, moved by dragging, closed by Esc, a double click or their menu, copied
// and saved; the board of open pins closes them together.
#include "app/pin_window.h"
#include "editor/image_export.h"
#include "look/colors.h"

#include "full_disk.h"
#include "modal.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include <functional>

using namespace vexmira;
using namespace vexmira::testing;

namespace {

// A picture with detail in every pixel, so a shifted or scaled copy shows.
QImage picture(int width = 200, int height = 100) {
    // All three channels wrap at 256, so the pattern repeats only in pictures larger than 256
    // pixels a side; the 200 × 100 default has no two equal pixels. Pixel (10, 20) is red 10,
    // green 20, blue 130.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x * 7 + y * 3) % 256));
    return image;
}

// A Qt wheel notch is 120 angle units, and a negative count turns the wheel back. All notches go
// in one event, so -30 arrives as a single turn of -3600. sendEvent delivers it before returning,
// so callers can check the geometry on their next line.
void wheel(QWidget *pin, QPoint local, int notches) {
    QWheelEvent event(QPointF(local), QPointF(pin->mapToGlobal(local)), QPoint(), QPoint(0, notches * 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(pin, &event);
}

// Opens the pin's context menu and clicks the entry `text` once the menu is up; the entries seen.
QStringList choose_in_menu(QWidget *pin, const QString &text) {
    // Shared between this function and the timer's lambda, so neither is left with a dangling list
    // if the other ends first.
    auto entries = std::make_shared<QStringList>();
    auto *timer = new QTimer;
    timer->setInterval(10);
    // Polls every 10 ms until a popup is really visible, because the menu does not exist yet when
    // the timer starts.
    QObject::connect(timer, &QTimer::timeout, [timer, text, entries] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        // Stopped before the click, since the chosen entry may open a dialog with an event loop of
        // its own, in which this timer would fire again. deleteLater is needed because the timer
        // is still emitting its signal here.
        timer->stop();
        timer->deleteLater();
        // Collected in a pass of its own, so the list is complete before the click below can close
        // the menu or start an action.
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                entries->append(action->text());
        for (QAction *action : menu->actions())
            if (action->text() == text) {
                // Clicks the middle of the entry's own rectangle, in menu coordinates, so the
                // choice goes through the menu's mouse handling as a user's would.
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        // No entry has that text: the menu is closed so that a caller blocked in its loop gets
        // control back, and the test fails on its own checks instead of hanging.
        menu->close();
    });
    // The timer has to run before the event is sent. The entries are returned right after
    // sendEvent, so they are filled only when the menu keeps its own loop inside the pin's
    // handler.
    timer->start();
    const QPoint at(20, 20);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, pin->mapToGlobal(at));
    QApplication::sendEvent(pin, &event);
    return *entries;
}

// The pin has no parent here and destroys itself once closed, so the tests keep the result in a
// QPointer, which turns null at that moment. A short `let_go_ms` brings forward the time when the
// pin drops its unpacked pixels.
PinWindow *shown_pin(const QImage &image, const QRect &place, int let_go_ms = PinWindow::LET_GO_MS) {
    auto *pin = new PinWindow(image, place, let_go_ms);
    pin->show_front();
    return pin;
}

} // namespace

// Qt Test runs a function once for each row of its `_data` partner and calls cleanup() after each
// of those runs, so no pin is carried over from one row to the next.
class PinWindowTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void placed_over_its_region_data();
    void placed_over_its_region();
    void shrunk_pin_stays_on_its_screen_data();
    void shrunk_pin_stays_on_its_screen();
    void wheel_zooms_round_the_pointer_data();
    void wheel_zooms_round_the_pointer();
    void zoom_in_and_out_comes_back_to_its_place();
    void zoom_is_shown_briefly();
    void drag_moves_it();
    void closes_on_data();
    void closes_on();
    void copies_its_picture_data();
    void copies_its_picture();
    void saves_its_picture_data();
    void saves_its_picture();
    void full_disk_save_says_why();
    void close_and_close_all();
    void holds_only_its_own_picture();
};

// Removes pins that a test left open, also after a failed check has made it return early.
void PinWindowTest::cleanup() {
    // Guarded pointers, because deleting one window could take another with it; its entry is then
    // null, and deleting null does nothing.
    QList<QPointer<QWidget>> left;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<PinWindow *>(w))
            left.append(w);
    for (const QPointer<QWidget> &w : left)
        delete w.data();
}

// The corner row makes the border start at (-1, -1), off the screen: the picture must stay on its
// region rather than shift to make room for the border.
void PinWindowTest::placed_over_its_region_data() {
    QTest::addColumn<QRect>("place");
    QTest::newRow("inside the screen") << QRect(130, 70, 200, 100);
    QTest::newRow("at the top-left corner") << QRect(0, 0, 200, 100);
}

void PinWindowTest::placed_over_its_region() {
    QFETCH(QRect, place);
    // As large as the region, so the pin opens at 100 % and its pixels can be compared without any
    // scaling.
    const QImage image = picture(place.width(), place.height());
    QPointer<PinWindow> pin = shown_pin(image, place);
    QVERIFY(QTest::qWaitForWindowExposed(pin));
    // The picture covers its region exactly; the border lies round it.
    QCOMPARE(pin->geometry(), place.adjusted(-1, -1, 1, 1));
    QVERIFY(pin->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(pin->windowFlags() & Qt::FramelessWindowHint);
    // Converted to the format of picture(), since images of different formats do not compare pixel
    // for pixel.
    const QImage shown = pin->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The copy starts at (1, 1) to step over the border, which is one pixel wide.
    QCOMPARE(shown.copy(1, 1, place.width(), place.height()), image);
    // Two corners and the middle of the top, right and bottom sides are sampled; the left side is
    // covered by its two corners.
    const QRgb accent = ACCENT.rgb();
    for (const QPoint p : {QPoint(0, 0), QPoint(shown.width() / 2, 0), QPoint(shown.width() - 1, shown.height() / 2),
                           QPoint(shown.width() / 2, shown.height() - 1), QPoint(0, shown.height() - 1)})
        QCOMPARE(shown.pixel(p), accent);
}

// Zoom goes in steps of 10 %, and a picture too large for the screen opens at the largest step
// that fits: 900 wide gives 810 at 90 %, too wide, and 720 at 80 %. Its window is then 722 wide
// and starts at 800 - 722 = 78.
void PinWindowTest::shrunk_pin_stays_on_its_screen_data() {
    // The offscreen screen is 800 × 800 at (0, 0).
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QRect>("window"); // with its border
    // 80 %: 720 × 240, moved left just enough for its border.
    QTest::newRow("wider than the screen") << QRect(100, 80, 900, 300) << QRect(78, 79, 722, 242);
    // 60 %: 240 × 720, moved up.
    QTest::newRow("taller than the screen") << QRect(300, 200, 400, 1200) << QRect(299, 78, 242, 722);
    // 40 %: 800 × 600, as wide as the screen: the picture fills it from side to side.
    QTest::newRow("far larger, from above the screen") << QRect(-300, -500, 2000, 1500) << QRect(-1, 0, 802, 602);
}

void PinWindowTest::shrunk_pin_stays_on_its_screen() {
    QFETCH(QRect, place);
    QFETCH(QRect, window);
    QPointer<PinWindow> pin = shown_pin(picture(place.width(), place.height()), place);
    QVERIFY(QTest::qWaitForWindowExposed(pin));
    QCOMPARE(pin->geometry(), window);
    // Checks the picture without its border: in the 800 wide row the border lies one pixel off the
    // screen on both sides, at -1 and at 800.
    QVERIFY(pin->screen()->geometry().contains(pin->geometry().adjusted(1, 1, -1, -1)));
}

// A notch changes the zoom by 10 percentage points, between 10 % and 500 %, with the screen as a
// further upper limit. A 200 wide picture stops at 400 %, exactly 800 wide, while a 20 wide one
// reaches 500 % at only 100 pixels.
void PinWindowTest::wheel_zooms_round_the_pointer_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("notches");
    QTest::addColumn<int>("zoom"); // per cent, afterwards
    QTest::newRow("one step up") << QSize(200, 100) << 1 << 110;
    QTest::newRow("one step down") << QSize(200, 100) << -1 << 90;
    QTest::newRow("three steps at once") << QSize(200, 100) << 3 << 130;
    QTest::newRow("down to the least") << QSize(200, 100) << -30 << 10;
    // The offscreen screen is 800 × 600: the pin grows no larger than that.
    QTest::newRow("up to what the screen holds") << QSize(200, 100) << 60 << 400;
    QTest::newRow("small picture up to the most") << QSize(20, 10) << 60 << 500;
    // Larger than the whole (one-screen) desktop: it opens at the largest step that fits and grows no
    // further.
    QTest::newRow("wider than the desktop: opens smaller") << QSize(900, 300) << 0 << 80;
    QTest::newRow("wider than the desktop: no larger") << QSize(900, 300) << 2 << 80;
    QTest::newRow("wider than the desktop: smaller") << QSize(900, 300) << -2 << 60;
    QTest::newRow("far larger than the desktop") << QSize(2000, 1500) << 0 << 40;
}

void PinWindowTest::wheel_zooms_round_the_pointer() {
    QFETCH(QSize, size);
    QFETCH(int, notches);
    QFETCH(int, zoom);
    const QRect place(QPoint(100, 80), size);
    QPointer<PinWindow> pin = shown_pin(picture(size.width(), size.height()), place);
    QVERIFY(QTest::qWaitForWindowExposed(pin));
    // The pointer over the picture point (size / 4).
    const QPoint held(size.width() / 4, size.height() / 4);
    // The zoom the pin opened at, read from its real width less the two border pixels: a 900 wide
    // picture in a 722 wide window gives 720 / 900 = 0.8.
    const double opened = (pin->width() - 2) / double(size.width());
    // Worked out from the pin's actual place, because an oversized pin may have been moved away
    // from `place`. At 0.8 the held point (225, 75) lies 180 right of and 60 below the picture's
    // corner.
    const QPoint pointer = pin->geometry().topLeft() + QPoint(1, 1) + (QPointF(held) * opened).toPoint();
    // A row with no notches checks only how the pin opens.
    if (notches != 0)
        wheel(pin, pointer - pin->geometry().topLeft(), notches);
    const QSizeF expected = QSizeF(size) * (zoom / 100.0);
    // Widget sizes are whole pixels, so half a pixel is the most that rounding may add.
    QVERIFY2(std::abs(pin->width() - 2 - expected.width()) <= 0.5 &&
                 std::abs(pin->height() - 2 - expected.height()) <= 0.5,
             qPrintable(QStringLiteral("%1 × %2").arg(pin->width()).arg(pin->height())));
    // The same picture point is still under the pointer (within the rounding of the window's place).
    const QPointF corner = pin->geometry().topLeft() + QPointF(1, 1);
    // Goes back from the screen to picture coordinates, the reverse of how `pointer` was made.
    const QPointF under = (QPointF(pointer) - corner) / (zoom / 100.0);
    // One screen pixel covers 100 / zoom picture pixels, so the allowance grows as the pin
    // shrinks: 11 picture pixels at 10 %, but 1.2 at 500 %.
    QVERIFY2(std::abs(under.x() - held.x()) <= 1.0 + 100.0 / zoom &&
                 std::abs(under.y() - held.y()) <= 1.0 + 100.0 / zoom,
             qPrintable(QStringLiteral("(%1, %2)").arg(under.x()).arg(under.y())));
}

// The odd size makes the steps come out uneven: 203 × 101 at 110 % is 223.3 × 111.1. If each step
// started from the last rounded geometry, the errors would add up and the exact comparison after
// seven steps each way would fail.
void PinWindowTest::zoom_in_and_out_comes_back_to_its_place() {
    const QRect place(137, 91, 203, 101);
    QPointer<PinWindow> pin = shown_pin(picture(203, 101), place);
    QVERIFY(QTest::qWaitForWindowExposed(pin));
    const QRect before = pin->geometry();
    // The pointer stays where it is while the pin grows and shrinks round it.
    const QPoint pointer = before.topLeft() + QPoint(57, 33);
    // The local point is computed anew for each notch, because the window moves under a pointer
    // that stands still on the screen.
    for (int i = 0; i < 7; ++i)
        wheel(pin, pin->mapFromGlobal(pointer), 1);
    QVERIFY(pin->geometry() != before);
    for (int i = 0; i < 7; ++i)
        wheel(pin, pin->mapFromGlobal(pointer), -1);
    QCOMPARE(pin->geometry(), before);
    const QPoint at = pin->mapFromGlobal(pointer);
    // A fine-grained wheel makes a step from several small turns.
    QWheelEvent half(QPointF(at), QPointF(pin->mapToGlobal(at)), QPoint(), QPoint(0, 60), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    // 60 units are half a notch. The first event must change nothing but be remembered, and the
    // second completes the 120 and zooms one step.
    QApplication::sendEvent(pin, &half);
    QCOMPARE(pin->geometry(), before);
    QApplication::sendEvent(pin, &half);
    QVERIFY(pin->width() > before.width());
}

// A plain white picture stays white at any zoom, so a dark centre can only come from something
// drawn over it.
void PinWindowTest::zoom_is_shown_briefly() {
    QImage white(300, 200, QImage::Format_RGB32);
    white.fill(Qt::white);
    QPointer<PinWindow> pin = shown_pin(white, QRect(50, 50, 300, 200));
    QVERIFY(QTest::qWaitForWindowExposed(pin));
    // Grabs the pin afresh on each call, which lets the check at the end follow the label until it
    // is gone.
    const auto centre = [&] {
        const QImage shown = pin->grab().toImage();
        return QColor(shown.pixel(shown.width() / 2, shown.height() / 2));
    };
    QCOMPARE(centre(), QColor(Qt::white));
    wheel(pin, QPoint(150, 100), 1);
    QVERIFY(centre().lightness() < 100); // the zoom label
    QTRY_COMPARE_WITH_TIMEOUT(centre(), QColor(Qt::white), 5000);
}

void PinWindowTest::drag_moves_it() {
    QPointer<PinWindow> pin = shown_pin(picture(), QRect(100, 100, 200, 100));
    QVERIFY(QTest::qWaitForWindowExposed(pin));
    const QRect before = pin->geometry();
    QTest::mousePress(pin, Qt::LeftButton, {}, QPoint(30, 30));
    QTest::mouseMove(pin, QPoint(80, 60));
    // The pin has moved with the pointer by now, so the same screen point has another local
    // position: (80, 60) less the move of (50, 30) is (30, 30), where the press began.
    QTest::mouseRelease(pin, Qt::LeftButton, {}, pin->mapFromGlobal(before.topLeft() + QPoint(80, 60)));
    QCOMPARE(pin->geometry(), before.translated(50, 30));
    QVERIFY(pin->isVisible());
}

// The last two rows guard the other way: input close to a closing gesture must leave the pin open.
void PinWindowTest::closes_on_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Esc") << "esc" << true;
    QTest::newRow("double click") << "double" << true;
    QTest::newRow("menu Close") << "menu" << true;
    QTest::newRow("single click") << "click" << false;
    QTest::newRow("another key") << "key" << false;
}

void PinWindowTest::closes_on() {
    QFETCH(QString, how);
    QFETCH(bool, closes);
    QPointer<PinWindow> pin = shown_pin(picture(), QRect(100, 100, 200, 100));
    // Key presses go to the active window, so being merely visible is not enough.
    QVERIFY(QTest::qWaitForWindowActive(pin));
    if (how == "esc")
        QTest::keyClick(pin, Qt::Key_Escape);
    else if (how == "double")
        QTest::mouseDClick(pin, Qt::LeftButton, {}, QPoint(40, 40));
    else if (how == "menu")
        choose_in_menu(pin, "Close");
    else if (how == "click")
        QTest::mouseClick(pin, Qt::LeftButton, {}, QPoint(40, 40));
    else
        QTest::keyClick(pin, Qt::Key_A);
    if (closes) {
        QTRY_VERIFY(!pin); // closed and destroyed
    } else {
        // Carries out any deletion already queued, so that a pin closed by mistake is gone before
        // the check instead of passing because it is still waiting to be deleted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(pin && pin->isVisible());
    }
}

void PinWindowTest::copies_its_picture_data() {
    QTest::addColumn<bool>("by_menu");
    QTest::newRow("Ctrl+C") << false;
    QTest::newRow("menu Copy") << true;
}

void PinWindowTest::copies_its_picture() {
    QFETCH(bool, by_menu);
    // Emptied so that a picture left by the previous row cannot satisfy the checks below.
    QGuiApplication::clipboard()->clear();
    const QImage image = picture();
    QPointer<PinWindow> pin = shown_pin(image, QRect(100, 100, 200, 100));
    QVERIFY(QTest::qWaitForWindowActive(pin));
    wheel(pin, QPoint(30, 30), 2); // a zoomed pin still copies its picture at 1:1
    QSignalSpy notices(pin.data(), &PinWindow::notice);
    if (by_menu) {
        // The texts come in menu order with separators left out, so this also fixes the order of
        // the entries.
        const QStringList entries = choose_in_menu(pin, "Copy");
        QCOMPARE(entries, (QStringList{"Copy", "Save…", "Close", "Close All Pins"}));
    } else {
        QTest::keyClick(pin, Qt::Key_C, Qt::ControlModifier);
    }
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    QVERIFY(mime && mime->hasFormat("image/png"));
    // PNG loses nothing, so the decoded picture must equal the original in every pixel, in spite
    // of the zoom.
    QCOMPARE(QImage::fromData(mime->data("image/png"), "PNG").convertToFormat(QImage::Format_RGB32), image);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().at(1).toString(), QStringLiteral("Screenshot copied to the clipboard."));
    QVERIFY(pin && pin->isVisible()); // copying leaves the pin where it is
}

void PinWindowTest::saves_its_picture_data() {
    QTest::addColumn<int>("let_go_ms");
    QTest::addColumn<bool>("late"); // the name is chosen after the pixels were let go
    QTest::newRow("answered at once") << PinWindow::LET_GO_MS << false;
    QTest::newRow("answered after the let-go time") << 1 << true;
}

void PinWindowTest::saves_its_picture() {
    QFETCH(int, let_go_ms);
    QFETCH(bool, late);
    QTemporaryDir dir;
    const QImage image = picture();
    QPointer<PinWindow> pin = shown_pin(image, QRect(100, 100, 200, 100), let_go_ms);
    QVERIFY(QTest::qWaitForWindowActive(pin));
    QSignalSpy notices(pin.data(), &PinWindow::notice);
    // The name is given without an ending, and the file is later looked for as pinned.png: saving
    // has to add it.
    const Answer name = file(dir.filePath("pinned"));
    const Answer later(name.expected, name.kind, [name, let_go_ms](QWidget *dialog) {
        // A person takes a while: the pin's timer that lets the unpacked pixels go again, due after
        // `let_go_ms`, has run long before the dialog's own loop has turned for 300 ms.
        QTest::qWait(300 + let_go_ms);
        name.run(dialog);
    });
    // Set up before the menu is used, because the save dialog may run its own loop, and then
    // nothing after choose_in_menu would run until it was answered.
    auto seen = answer_modals({late ? later : name});
    choose_in_menu(pin, "Save…");
    QTRY_COMPARE(seen->titles.size(), 1);
    QCOMPARE(seen->titles.first(), QStringLiteral("Save screenshot as"));
    QTRY_COMPARE(notices.size(), 1);
    QCOMPARE(QImage(dir.filePath("pinned.png")).convertToFormat(QImage::Format_RGB32), image);
    QCOMPARE(notices.first().at(1).toString(), saved_message(dir.filePath("pinned.png")));
    // Checked against a literal as well, since saved_message builds the expected text above and a
    // mistake in it would otherwise go unseen.
    QVERIFY(notices.first().at(1).toString().endsWith(QStringLiteral("/pinned.png")));
    QVERIFY(pin && pin->isVisible());
}

void PinWindowTest::full_disk_save_says_why() {
    FullDisk disk;
    // Skipped with the reason where the full disk cannot be set up, rather than failed.
    if (!disk.ready())
        QSKIP(qPrintable(disk.why_not));
    QPointer<PinWindow> pin = shown_pin(picture(), QRect(100, 100, 200, 100));
    QVERIFY(QTest::qWaitForWindowActive(pin));
    QSignalSpy notices(pin.data(), &PinWindow::notice);
    // Two dialogs are expected in this order: the file dialog, then the error box, which is
    // answered with OK.
    auto seen = answer_modals({file(disk.path("pinned.png")), button(QMessageBox::Ok)});
    choose_in_menu(pin, "Save…");
    QTRY_COMPARE(seen->titles.size(), 2);
    QVERIFY2(seen->texts.last().contains(QStringLiteral("No space left on device")), qPrintable(seen->texts.last()));
    // The error box has to be gone first, so that a notice sent after it would still be counted.
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(notices.size(), 0); // no balloon says it was saved
    // The failed save must not leave a partial file behind.
    QCOMPARE(disk.files(), QStringList());
    QVERIFY(pin && pin->isVisible());
}

void PinWindowTest::close_and_close_all() {
    // Held by pointer so that the test can destroy the board at a chosen moment, further down.
    auto board = std::make_unique<PinBoard>();
    QSignalSpy closed(board.get(), &PinBoard::pin_closed);
    QPointer<PinWindow> a = board->pin(picture(), QRect(10, 10, 200, 100));
    QPointer<PinWindow> b = board->pin(picture(), QRect(300, 10, 200, 100));
    QPointer<PinWindow> c = board->pin(picture(), QRect(10, 300, 200, 100));
    QVERIFY(QTest::qWaitForWindowExposed(c));
    choose_in_menu(a, "Close");
    QTRY_VERIFY(!a);
    QVERIFY(b && c);
    // One signal for each closed pin: one for `a`, then two more when `b` and `c` go together,
    // which makes three.
    QCOMPARE(closed.size(), 1);
    choose_in_menu(b, "Close All Pins");
    QTRY_VERIFY(!b && !c);
    QCOMPARE(closed.size(), 3);
    // A board that goes takes its pins with it.
    QPointer<PinWindow> d = board->pin(picture(), QRect(10, 10, 200, 100));
    board.reset();
    // No waiting here: the pin must already be gone when the board's destructor returns.
    QVERIFY(!d);
}

void PinWindowTest::holds_only_its_own_picture() {
    const QImage image = picture();
    QPointer<PinWindow> pin = shown_pin(image, QRect(100, 100, 200, 100));
    // isDetached() is true when nobody else shares the pixels, so it tells from outside whether
    // the pin still holds them. Both pictures are const, so the test itself never makes a copy by
    // accident.
    QVERIFY(!image.isDetached()); // shared with the pin, not copied
    QVERIFY(QTest::qWaitForWindowExposed(pin));
    // Once shown, the pin keeps the picture packed and lets go of the pixels ...
    QTRY_VERIFY_WITH_TIMEOUT(image.isDetached(), 10000);
    // ... and still shows, zooms and copies exactly that picture.
    QCOMPARE(pin->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(1, 1, 200, 100), image);
    wheel(pin, QPoint(30, 30), 1);
    // 200 × 100 at 110 % is 220 × 110, plus one border pixel on each side.
    QCOMPARE(pin->size(), QSize(222, 112));
    QVERIFY(QTest::qWaitForWindowActive(pin));
    QTest::keyClick(pin, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QImage::fromData(QGuiApplication::clipboard()->mimeData()->data("image/png"), "PNG")
                 .convertToFormat(QImage::Format_RGB32),
             image);
    pin->close();
    QTRY_VERIFY(!pin);

    // A pin closed at once gives its picture back too.
    const QImage other = picture(120, 80);
    QPointer<PinWindow> brief = shown_pin(other, QRect(10, 10, 120, 80));
    QVERIFY(!other.isDetached());
    // Closed before the event loop has turned, so the pin goes before its let-go time is up and
    // has to release the pixels as it is destroyed.
    brief->close();
    QTRY_VERIFY(!brief);
    QVERIFY(other.isDetached());
}

QTEST_MAIN(PinWindowTest)
#include "pin_window_test.moc"
