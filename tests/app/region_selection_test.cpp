// The way to a selected region on the offscreen platform: the deferral, the one overlay at a time,
// the captured modal dialog and its hidden owner, and the answer by signal.
#include "app/region_selection.h"
#include "capture/region_selector.h"
#include "flow_helpers.h"

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

using namespace vexmira;
using vexmira::test::drag;
using vexmira::test::eventually;
using vexmira::test::overlay_on_screen;
using vexmira::test::window_of_type;
using vexmira::test::overlays_on_screen;
using vexmira::test::windows_of_type;

Q_DECLARE_METATYPE(vexmira::RegionPurpose)

class RegionSelectionTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void answer_carries_the_purpose_and_the_region_data();
    void answer_carries_the_purpose_and_the_region();
    void two_requests_within_the_deferral_open_one_overlay();
    void modal_box_is_captured_dismissed_and_its_owner_restored();
    void owner_kept_shown_is_not_hidden();
    void next_selection_reuses_the_overlay_on_the_new_desktop_data();
    void next_selection_reuses_the_overlay_on_the_new_desktop();
};

void RegionSelectionTest::cleanup() {
    for (RegionSelector *sel : windows_of_type<RegionSelector>())
        delete sel;
}

void RegionSelectionTest::answer_carries_the_purpose_and_the_region_data() {
    QTest::addColumn<RegionPurpose>("purpose");
    QTest::newRow("screenshot") << RegionPurpose::Screenshot;
    QTest::newRow("recording") << RegionPurpose::Recording;
}

void RegionSelectionTest::answer_carries_the_purpose_and_the_region() {
    QFETCH(RegionPurpose, purpose);
    RegionSelection selection;
    QSignalSpy answers(&selection, &RegionSelection::selected);
    selection.request({purpose, nullptr});
    // Nothing opens before the deferral is over.
    QVERIFY(!overlay_on_screen());
    QVERIFY(eventually([] { return overlay_on_screen() != nullptr; }));
    RegionSelector *sel = overlay_on_screen();
    QVERIFY(QTest::qWaitForWindowExposed(sel));
    drag(sel, QPoint(10, 20), QPoint(109, 69));
    QCOMPARE(answers.count(), 1);
    const auto region = answers[0][0].value<SelectedRegion>();
    QCOMPARE(region.purpose, purpose);
    QCOMPARE(region.rect, QRect(10, 20, 100, 50));
    QVERIFY(!region.canvas.isNull());
    QCOMPARE(region.virt.size(), region.canvas.deviceIndependentSize().toSize());
    QVERIFY(!region.hidden_window);
    QTRY_VERIFY(!overlay_on_screen());
}

void RegionSelectionTest::two_requests_within_the_deferral_open_one_overlay() {
    RegionSelection selection;
    selection.request({RegionPurpose::Screenshot, nullptr});
    QTest::qWait(50);
    selection.request({RegionPurpose::Screenshot, nullptr});
    QVERIFY(eventually([&] { return !overlays_on_screen().isEmpty(); }));
    QTest::qWait(400);
    QCOMPARE(overlays_on_screen().size(), 1);
    // A request while the overlay is open is ignored as well.
    selection.request({RegionPurpose::Recording, nullptr});
    QTest::qWait(400);
    QCOMPARE(overlays_on_screen().size(), 1);
    QTest::keyClick(overlay_on_screen(), Qt::Key_Escape);
    QTRY_VERIFY(overlays_on_screen().isEmpty());
}

void RegionSelectionTest::modal_box_is_captured_dismissed_and_its_owner_restored() {
    RegionSelection selection;
    QSignalSpy answers(&selection, &RegionSelection::selected);
    QWidget owner;
    owner.setGeometry(700, 300, 300, 200);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    auto *box = new QMessageBox(QMessageBox::Question, "Vexmira", "Delete this picture?",
                                QMessageBox::Yes | QMessageBox::No, &owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QSignalSpy rejected(box, &QDialog::rejected);
    box->open();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QTRY_COMPARE(QApplication::activeModalWidget(), box);
    const QRect box_geom = box->frameGeometry();

    selection.request({RegionPurpose::Screenshot, nullptr});
    // The snapshot was taken at once, with the box on screen; the box is then dismissed as if
    // cancelled and its owner hidden.
    QCOMPARE(rejected.count(), 1);
    QVERIFY(owner.isHidden());
    QVERIFY(eventually([&] { return overlay_on_screen() != nullptr; }));
    RegionSelector *sel = overlay_on_screen();
    QVERIFY(QTest::qWaitForWindowExposed(sel));
    // The box's pixels are in the frozen picture: its area is not the black of an empty desktop.
    const QImage shot = sel->grab().toImage();
    const QPoint centre = box_geom.center() - sel->geometry().topLeft();
    const QColor c = shot.pixelColor(centre);
    QVERIFY2(c.lightness() > 20, qPrintable(c.name()));

    QTest::keyClick(sel, Qt::Key_Escape);
    QTRY_VERIFY(!overlay_on_screen());
    QVERIFY(owner.isVisible());
    QCOMPARE(answers.count(), 0);
}

void RegionSelectionTest::owner_kept_shown_is_not_hidden() {
    // The screenshot editor asking from its own dialog: the dialog is captured, the editor stays.
    RegionSelection selection;
    QSignalSpy answers(&selection, &RegionSelection::selected);
    QWidget owner;
    owner.setGeometry(100, 100, 300, 200);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    auto *box = new QMessageBox(QMessageBox::Question, "Vexmira", "Keep?", QMessageBox::Yes, &owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QSignalSpy rejected(box, &QDialog::rejected);
    box->open();
    QTRY_COMPARE(QApplication::activeModalWidget(), box);

    selection.request({RegionPurpose::Screenshot, &owner});
    QCOMPARE(rejected.count(), 1);
    QVERIFY(owner.isVisible());
    QVERIFY(eventually([&] { return overlay_on_screen() != nullptr; }));
    RegionSelector *sel = overlay_on_screen();
    QVERIFY(QTest::qWaitForWindowExposed(sel));
    drag(sel, QPoint(5, 5), QPoint(50, 50));
    QCOMPARE(answers.count(), 1);
    QVERIFY(!answers[0][0].value<SelectedRegion>().hidden_window);
}

void RegionSelectionTest::next_selection_reuses_the_overlay_on_the_new_desktop_data() {
    QTest::addColumn<bool>("selected_first"); // the first selection ended with a drag, else with Esc
    QTest::newRow("after a selection") << true;
    QTest::newRow("after Esc") << false;
}

void RegionSelectionTest::next_selection_reuses_the_overlay_on_the_new_desktop() {
    QFETCH(bool, selected_first);
    RegionSelection selection;
    QSignalSpy answers(&selection, &RegionSelection::selected);
    // A window whose colour changes between the two selections.
    QWidget patch(nullptr, Qt::FramelessWindowHint);
    patch.setGeometry(300, 200, 120, 80);
    patch.setAutoFillBackground(true);
    const auto paint_patch = [&](QColor c) {
        QPalette pal = patch.palette();
        pal.setColor(QPalette::Window, c);
        patch.setPalette(pal);
        patch.repaint();
    };
    paint_patch(QColor(230, 0, 0));
    patch.show();
    QVERIFY(QTest::qWaitForWindowExposed(&patch));

    selection.request({RegionPurpose::Screenshot, nullptr});
    QVERIFY(eventually([] { return overlay_on_screen() != nullptr; }));
    QPointer<RegionSelector> first = overlay_on_screen();
    QVERIFY(QTest::qWaitForWindowExposed(first));
    if (selected_first)
        drag(first, QPoint(10, 20), QPoint(109, 69));
    else
        QTest::keyClick(first, Qt::Key_Escape);
    QTRY_VERIFY(!overlay_on_screen());
    QCOMPARE(answers.count(), selected_first ? 1 : 0);

    paint_patch(QColor(0, 0, 230));
    selection.request({RegionPurpose::Recording, nullptr});
    QVERIFY(eventually([] { return overlay_on_screen() != nullptr; }));
    RegionSelector *second = overlay_on_screen();
    QVERIFY(QTest::qWaitForWindowExposed(second));
    // The same window, and no other made beside it.
    QCOMPARE(second, first.data());
    QCOMPARE(windows_of_type<RegionSelector>().size(), 1);
    // It shows the desktop as it is now: the patch blue (dimmed), not the red of the first snapshot.
    const QImage shown = second->screen()->grabWindow(second->winId()).toImage();
    const QPoint inside = patch.geometry().center() - second->geometry().topLeft();
    const QColor c = shown.pixelColor(inside);
    QVERIFY2(c.red() == 0 && qAbs(c.blue() - 122) <= 2, qPrintable(c.name())); // 230 under black at 120/255

    drag(second, QPoint(300, 200), QPoint(419, 279));
    QCOMPARE(answers.count(), selected_first ? 2 : 1);
    const auto region = answers.last()[0].value<SelectedRegion>();
    QCOMPARE(region.purpose, RegionPurpose::Recording);
    QCOMPARE(region.rect, QRect(300, 200, 120, 80));
    const QImage canvas = region.canvas.toImage();
    QCOMPARE(canvas.pixelColor(inside), QColor(0, 0, 230));
}

QTEST_MAIN(RegionSelectionTest)
#include "region_selection_test.moc"
