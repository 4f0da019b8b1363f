// The hotkey bookkeeping with a stand-in for the system's registration calls, and messages fed
// through the application's native event dispatch as the system would deliver them.
#include "app/hotkeys.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QtTest>
#include <set>

using namespace vexmira;

namespace {

// What the system would hold: which ids are registered, which combinations other programs own, and
// every call made.
struct FakeSystem {
    std::set<unsigned> taken_keys; // virtual-key codes held by another program
    std::set<int> registered;
    QList<std::tuple<int, unsigned, unsigned>> register_calls;
    QList<int> unregister_calls;

    HotkeyApi api() {
        HotkeyApi a;
        a.register_key = [this](int id, unsigned mods, unsigned key) {
            register_calls.append({id, mods, key});
            if (taken_keys.count(key))
                return false;
            registered.insert(id);
            return true;
        };
        a.unregister_key = [this](int id) {
            unregister_calls.append(id);
            registered.erase(id);
        };
        a.hotkey_id = [](void *message) -> std::optional<int> {
            const auto *msg = static_cast<const FakeMessage *>(message);
            if (msg->message != WM_HOTKEY_MESSAGE)
                return std::nullopt;
            return int(msg->wparam);
        };
        return a;
    }

    struct FakeMessage {
        unsigned message;
        quintptr wparam;
    };
};

// Delivers a message the way the GUI thread's dispatcher hands it to the installed filters.
bool deliver(const QByteArray &type, FakeSystem::FakeMessage msg, qintptr *result) {
    return QAbstractEventDispatcher::instance()->filterNativeEvent(type, &msg, result);
}

} // namespace

class HotkeysTest : public QObject {
    Q_OBJECT
private slots:
    void registration_data();
    void registration();
    void press_sends_command_from_event_loop_data();
    void press_sends_command_from_event_loop();
    void other_messages_pass_on();
    void unregister_releases_every_id();
    void filter_removed_with_object();
};

void HotkeysTest::registration_data() {
    QTest::addColumn<QList<unsigned>>("taken");
    QTest::addColumn<QStringList>("labelled");
    QTest::addColumn<QStringList>("failed");
    QTest::newRow("all free") << QList<unsigned>{} << QStringList{"history", "record", "shot"}
                              << QStringList{};
    QTest::newRow("Ctrl+Alt+R taken")
        << QList<unsigned>{0x52} << QStringList{"history", "shot"} << QStringList{"Ctrl+Alt+R"};
    QTest::newRow("all taken, in id order") << QList<unsigned>{0x48, 0x53, 0x52} << QStringList{}
                                            << QStringList{"Ctrl+Alt+S", "Ctrl+Alt+R", "Ctrl+Alt+H"};
}

void HotkeysTest::registration() {
    QFETCH(QList<unsigned>, taken);
    QFETCH(QStringList, labelled);
    QFETCH(QStringList, failed);
    FakeSystem sys;
    sys.taken_keys.insert(taken.begin(), taken.end());
    WinHotkeys keys(QCoreApplication::instance(), sys.api());
    QCOMPARE(keys.labels().keys(), labelled);
    QCOMPARE(keys.failed(), failed);
    const QMap<QString, QString> texts = {
        {"shot", "Ctrl+Alt+S"}, {"record", "Ctrl+Alt+R"}, {"history", "Ctrl+Alt+H"}};
    for (const QString &cmd : labelled)
        QCOMPARE(keys.labels().value(cmd), texts.value(cmd));
    // Every hotkey is tried once, in id order, with Ctrl+Alt and no auto-repeat.
    const unsigned mods = MOD_CONTROL_FLAG | MOD_ALT_FLAG | MOD_NOREPEAT_FLAG;
    QCOMPARE(mods, 0x4003u);
    const QList<std::tuple<int, unsigned, unsigned>> expected = {
        {1, mods, 0x53}, {2, mods, 0x52}, {3, mods, 0x48}};
    QCOMPARE(sys.register_calls, expected);
}

void HotkeysTest::press_sends_command_from_event_loop_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("command");
    QTest::newRow("1") << 1 << "shot";
    QTest::newRow("2") << 2 << "record";
    QTest::newRow("3") << 3 << "history";
}

void HotkeysTest::press_sends_command_from_event_loop() {
    QFETCH(int, id);
    QFETCH(QString, command);
    FakeSystem sys;
    WinHotkeys keys(QCoreApplication::instance(), sys.api());
    QSignalSpy spy(&keys, &WinHotkeys::triggered);
    qintptr result = 42;
    QVERIFY(deliver("windows_generic_MSG", {WM_HOTKEY_MESSAGE, quintptr(id)}, &result));
    QCOMPARE(result, qintptr(0));
    // Not while the message is being handled: from the event loop afterwards, once.
    QCOMPARE(spy.count(), 0);
    QVERIFY(spy.wait(1000));
    QTest::qWait(20);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), command);
}

void HotkeysTest::other_messages_pass_on() {
    FakeSystem sys;
    WinHotkeys keys(QCoreApplication::instance(), sys.api());
    QSignalSpy spy(&keys, &WinHotkeys::triggered);
    qintptr result = 42;
    // Another Windows message, or another platform's event type, is not ours.
    QVERIFY(!deliver("windows_generic_MSG", {0x0100 /* WM_KEYDOWN */, 1}, &result));
    QVERIFY(!deliver("xcb_generic_event_t", {WM_HOTKEY_MESSAGE, 1}, &result));
    QCOMPARE(result, qintptr(42));
    // A hotkey message with an id of someone else's is swallowed but triggers nothing.
    QVERIFY(deliver("windows_generic_MSG", {WM_HOTKEY_MESSAGE, 99}, &result));
    QTest::qWait(50);
    QCOMPARE(spy.count(), 0);
}

void HotkeysTest::unregister_releases_every_id() {
    FakeSystem sys;
    sys.taken_keys = {0x52};
    WinHotkeys keys(QCoreApplication::instance(), sys.api());
    QCOMPARE(sys.registered, (std::set<int>{1, 3}));
    keys.unregister();
    QCOMPARE(sys.unregister_calls, (QList<int>{1, 2, 3}));
    QVERIFY(sys.registered.empty());
}

void HotkeysTest::filter_removed_with_object() {
    FakeSystem sys;
    { WinHotkeys keys(QCoreApplication::instance(), sys.api()); }
    qintptr result = 0;
    QVERIFY(!deliver("windows_generic_MSG", {WM_HOTKEY_MESSAGE, 1}, &result));
}

QTEST_GUILESS_MAIN(HotkeysTest)
#include "hotkeys_test.moc"
