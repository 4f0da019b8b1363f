// The tray menu on the offscreen platform: hotkey columns from the hotkeys that registered (with a
// stand-in for the Windows registration calls), the recording look and the enabling by name.
#include "core/version.h"
#include "app/hotkeys.h"
#include "app/tray_menu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <set>

using namespace vexmira;

namespace {

// Registration calls of a system where the keys in `taken` belong to another program.
HotkeyApi system_with_taken(std::set<unsigned> taken) {
    HotkeyApi api;
    // The set is captured by value, so the call outlives this function's parameter. Id and
    // modifiers are ignored: with 0x53 in the set, that key fails to register under any modifiers.
    api.register_key = [taken](int, unsigned, unsigned key) { return taken.count(key) == 0; };
    api.unregister_key = [](int) {};
    // No message counts as a hotkey press, so the tests see only the outcome of registration.
    api.hotkey_id = [](void *) -> std::optional<int> { return std::nullopt; };
    return api;
}

// Texts of the menu's entries in menu order, without separators. A hotkey column is part of the
// text, after a tab, so comparing these lists checks order, wording and column at once.
QStringList labels(QMenu *menu) {
    QStringList out;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            out << a->text();
    return out;
}

} // namespace

class TrayMenuTest : public QObject {
    Q_OBJECT
private slots:
    void hotkey_column_and_recording_look_data();
    void hotkey_column_and_recording_look();
    void enabling_by_name();
};

void TrayMenuTest::hotkey_column_and_recording_look_data() {
    QTest::addColumn<QList<unsigned>>("taken");
    QTest::addColumn<QString>("shot");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("stop");
    QTest::newRow("all registered") << QList<unsigned>{} << "Screenshot region\tCtrl+Alt+S"
                                    << "Record region\tCtrl+Alt+R" << "Stop recording\tCtrl+Alt+R";
    QTest::newRow("Ctrl+Alt+S taken") << QList<unsigned>{0x53} << "Screenshot region"
                                      << "Record region\tCtrl+Alt+R" << "Stop recording\tCtrl+Alt+R";
    // Record and stop share one key, so with 0x52 taken both texts lose their column while the
    // screenshot entry keeps its own.
    QTest::newRow("Ctrl+Alt+R taken") << QList<unsigned>{0x52} << "Screenshot region\tCtrl+Alt+S"
                                      << "Record region" << "Stop recording";
}

void TrayMenuTest::hotkey_column_and_recording_look() {
    QFETCH(QList<unsigned>, taken);
    QFETCH(QString, shot);
    QFETCH(QString, record);
    QFETCH(QString, stop);
    WinHotkeys keys(nullptr, system_with_taken({taken.begin(), taken.end()}));
    // The menu gets the labels once, here, so registration must have been settled when `keys` was
    // constructed.
    TrayMenu tray(QIcon(), QIcon(), keys.labels());
    int shots = 0;
    tray.add_entry("Screenshot region", [&] { ++shots; }, "shot");
    tray.add_entry(RECORD_LABEL, [] {}, "record");
    tray.add_separator();
    tray.add_entry("About Vexmira", [] {});
    auto *icon = tray.findChild<QSystemTrayIcon *>();
    QVERIFY(icon);
    QMenu *menu = icon->contextMenu();
    // The third argument of add_entry is found again as the action's object name.
    QAction *shot_entry = menu->findChild<QAction *>("shot");
    QVERIFY(shot_entry);
    QCOMPARE(labels(menu), QStringList({shot, record, "About Vexmira"}));
    QCOMPARE(icon->toolTip(), QString("Vexmira " VEXMIRA_VERSION));

    tray.set_recording(true);
    QCOMPARE(labels(menu), QStringList({shot, stop, "About Vexmira"}));
    QVERIFY(!shot_entry->isEnabled());
    QCOMPARE(icon->toolTip(), QString("Vexmira: recording — click to stop"));
    // Recording is still on here, yet the expected tooltip is the plain version text again.
    tray.set_uploading(false);
    QCOMPARE(icon->toolTip(), QString("Vexmira " VEXMIRA_VERSION));

    tray.set_recording(false);
    QCOMPARE(labels(menu), QStringList({shot, record, "About Vexmira"}));
    QVERIFY(shot_entry->isEnabled());
    // The count is compared right after this, so the callback must run inside trigger(), without a
    // turn of the event loop.
    shot_entry->trigger();
    QCOMPARE(shots, 1);
}

void TrayMenuTest::enabling_by_name() {
    TrayMenu tray(QIcon(), QIcon(), {});
    tray.add_entry("Copy last link", [] {}, "copy");
    tray.add_entry("Quit", [] {});
    QMenu *menu = tray.findChild<QSystemTrayIcon *>()->contextMenu();
    QAction *copy = menu->findChild<QAction *>("copy");
    // Quit was added without a name, so it is fetched by position; an entry or separator added
    // before it would shift the index.
    QAction *quit = menu->actions().at(1);
    tray.set_enabled("copy", false);
    QVERIFY(!copy->isEnabled());
    QVERIFY(quit->isEnabled());
    // A name no entry has, or none at all, changes nothing.
    tray.set_enabled("history", false);
    // The unnamed Quit entry must not be taken as the one meant by an empty name.
    tray.set_enabled("", false);
    QVERIFY(quit->isEnabled());
    tray.set_enabled("copy", true);
    QVERIFY(copy->isEnabled());
}

// Menus are widgets, so the tests need the full application object this macro creates.
QTEST_MAIN(TrayMenuTest)
#include "tray_menu_test.moc"
