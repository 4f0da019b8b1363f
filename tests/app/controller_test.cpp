// The tray controller on the offscreen platform: session detection, the opener's environment, the
// shipped documents, the About box, the menu, and the Cloud File Manager kept as one window.
#include "core/version.h"
#include "app/desktop.h"
#include "app/vexmira_app.h"
#include "capture/region_selector.h"
#include "cloud/account_dialog.h"
#include "cloud/cloud_manager.h"
#include "update/update_package.h"
#include "flow_helpers.h"
#include "modal.h"
#include "stand_in.h"

#include "test_files.h"
#include "core/private_fetch.h"
#include "history/history_window.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QTableView>
#include <QTableWidget>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

using namespace vexmira;
using vexmira::test::overlay_on_screen;
using vexmira::test::window_of_type;
using vexmira::test::windows_of_type;

class ControllerTest : public QObject {
    Q_OBJECT
private slots:
    void wayland_detection_data();
    void wayland_detection();
    void wayland_session_refuses_capture_data();
    void wayland_session_refuses_capture();
    void open_environment_data();
    void open_environment();
    void find_doc_takes_the_first_existing();
    void missing_doc_gives_error_balloon();
    void about_box_is_reused_until_closed();
    void menu_entries_in_order();
    void history_that_cannot_be_made_starts_anyway();
    void cloud_manager_is_one_window_with_the_current_token();
    void new_sign_in_reaches_the_open_cloud_manager();
    void history_refusal_signs_out_everywhere();
    void private_pictures_left_by_a_crash_go_at_start();
    void another_server_signs_out_and_moves_the_cloud_windows();
};

void ControllerTest::wayland_detection_data() {
    QTest::addColumn<QString>("session_type");
    QTest::addColumn<QString>("wayland_display");
    QTest::addColumn<bool>("wayland");
    QTest::newRow("nothing set") << ""
                                 << "" << false;
    QTest::newRow("x11") << "x11"
                         << "" << false;
    QTest::newRow("x11 with a wayland display") << "x11"
                                                << "wayland-0" << false;
    QTest::newRow("X11 upper case with a wayland display") << "X11"
                                                           << "wayland-0" << false;
    QTest::newRow("wayland") << "wayland"
                             << "" << true;
    QTest::newRow("Wayland mixed case") << "Wayland"
                                        << "" << true;
    QTest::newRow("empty type, wayland display") << ""
                                                 << "wayland-0" << true;
    QTest::newRow("tty type, wayland display") << "tty"
                                               << "wayland-0" << true;
}

void ControllerTest::wayland_detection() {
    QFETCH(QString, session_type);
    QFETCH(QString, wayland_display);
    QFETCH(bool, wayland);
    QProcessEnvironment env;
    if (!session_type.isEmpty())
        env.insert("XDG_SESSION_TYPE", session_type);
    if (!wayland_display.isEmpty())
        env.insert("WAYLAND_DISPLAY", wayland_display);
    QCOMPARE(is_wayland(env), wayland);
}

void ControllerTest::wayland_session_refuses_capture_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("screenshot") << "shot";
    QTest::newRow("recording") << "record";
}

void ControllerTest::wayland_session_refuses_capture() {
    QFETCH(QString, command);
    const QByteArray before = qgetenv("XDG_SESSION_TYPE");
    qputenv("XDG_SESSION_TYPE", "wayland");
    VexmiraApp app(qApp);
    if (before.isEmpty())
        qunsetenv("XDG_SESSION_TYPE");
    else
        qputenv("XDG_SESSION_TYPE", before);
    QSignalSpy spy(&app, &VexmiraApp::notified);
    app.handle_command(command);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy[0][0].toString(), QString("X11 session required"));
    QCOMPARE(spy[0][1].toString(), QString("Vexmira can't capture the screen in a Wayland session. Log in with an "
                                           "Xorg/X11 session. See User Manual, section 8."));
    QCOMPARE(spy[0][2].toBool(), true);
    // No overlay opens after the deferral either, and the same warning comes once more shortly after start.
    QTest::qWait(400);
    QVERIFY(!overlay_on_screen());
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 3000);
    QCOMPARE(spy[1][0].toString(), QString("X11 session required"));
}

void ControllerTest::open_environment_data() {
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QString>("expected_path"); // "<unset>" when LD_LIBRARY_PATH must be absent
    QTest::newRow("original restored")
        << QStringList{"LD_LIBRARY_PATH=/opt/vexmira/lib", "LD_LIBRARY_PATH_ORIG=/usr/local/lib"}
        << "/usr/local/lib";
    QTest::newRow("empty original restored")
        << QStringList{"LD_LIBRARY_PATH=/opt/vexmira/lib", "LD_LIBRARY_PATH_ORIG="} << "";
    QTest::newRow("no original: removed") << QStringList{"LD_LIBRARY_PATH=/opt/vexmira/lib"} << "<unset>";
    QTest::newRow("neither") << QStringList{} << "<unset>";
}

void ControllerTest::open_environment() {
    QFETCH(QStringList, given);
    QFETCH(QString, expected_path);
    QProcessEnvironment env;
    env.insert("HOME", "/home/u");
    for (const QString &kv : given)
        env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    const QProcessEnvironment child = vexmira::open_environment(env);
    QVERIFY(!child.contains("LD_LIBRARY_PATH_ORIG"));
    QCOMPARE(child.value("HOME"), QString("/home/u"));
    if (expected_path == "<unset>")
        QVERIFY(!child.contains("LD_LIBRARY_PATH"));
    else
        QCOMPARE(child.value("LD_LIBRARY_PATH", "<unset>"), expected_path);
}

void ControllerTest::find_doc_takes_the_first_existing() {
    QTemporaryDir a, b, c;
    QFile(b.filePath("EULA.txt")).open(QIODevice::WriteOnly);
    QFile(c.filePath("EULA.txt")).open(QIODevice::WriteOnly);
    QDir().mkpath(a.filePath("EULA.txt")); // a folder of that name is not the document
    QCOMPARE(find_doc({a.path(), b.path(), c.path()}, "EULA.txt"), b.filePath("EULA.txt"));
    QCOMPARE(find_doc({a.path()}, "EULA.txt"), QString());
    // The development run finds the shipped documents in the source tree.
    QVERIFY(!find_doc(doc_dirs(), MANUAL_FILE).isEmpty());
    QVERIFY(!find_doc(doc_dirs(), EULA_FILE).isEmpty());
}

void ControllerTest::missing_doc_gives_error_balloon() {
    VexmiraApp app(qApp);
    QSignalSpy spy(&app, &VexmiraApp::notified);
    app.show_doc("No-Such-Document.txt", "User Manual");
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy[0][0].toString(), QString("Vexmira"));
    QCOMPARE(spy[0][1].toString(), QString("User Manual not found"));
    QCOMPARE(spy[0][2].toBool(), true);
}

void ControllerTest::about_box_is_reused_until_closed() {
    VexmiraApp app(qApp);
    QVERIFY(!window_of_type<QMessageBox>());
    app.show_about();
    QPointer<QMessageBox> first = window_of_type<QMessageBox>();
    QVERIFY(first);
    QCOMPARE(first->windowTitle(), QString("About Vexmira"));
    QVERIFY(first->text().startsWith("<b>Vexmira " VEXMIRA_VERSION "</b>"));
    QVERIFY(first->text().contains("Screenshot capture, annotation, sharing, and private cloud storage."));
    // Whether updates are checked against the publisher's key or only their digest.
    QCOMPARE(first->text().contains("Updates of this build are checked against their published digest only"),
             vexmira::publisher_key().isEmpty());
    QVERIFY(!first->isModal());
    app.show_about();
    QCOMPARE(window_of_type<QMessageBox>(), first.data());
    first->close();
    QTRY_VERIFY(first.isNull());
    QVERIFY(!window_of_type<QMessageBox>());
    app.show_about();
    QVERIFY(window_of_type<QMessageBox>());
}

void ControllerTest::menu_entries_in_order() {
    VexmiraApp app(qApp);
    QSystemTrayIcon *tray = app.findChild<QSystemTrayIcon *>();
    QVERIFY(tray);
    QStringList labels;
    for (QAction *a : tray->contextMenu()->actions())
        labels << (a->isSeparator() ? QString("--") : a->text());
    // The whole menu, in order; hotkey suffixes exist only on Windows.
    const QStringList expected{"Screenshot region", "Record region", "Copy last link", "--",
                               "New Document…", "Open File…", "Advanced File Editor", "History…",
                               "View My Cloud Storage…", "--", "Account…", "--", "Open recordings folder",
                               "User Manual", "License Agreement", "Check for updates…", "About Vexmira", "--",
                               "Quit"};
    QCOMPARE(labels, expected);
    QCOMPARE(tray->toolTip(), QString("Vexmira " VEXMIRA_VERSION));
}

void ControllerTest::history_that_cannot_be_made_starts_anyway() {
    // A file where the data folder should be: the program starts, says what failed, and keeps trying.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir(data).removeRecursively();
    QDir().mkpath(QFileInfo(data).path());
    {
        QFile blocker(data);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    VexmiraApp app(qApp);
    QSignalSpy spy(&app, &VexmiraApp::notified);
    QTRY_COMPARE(spy.count(), 1);
    QVERIFY2(spy[0][1].toString().contains(QDir::toNativeSeparators(data)), qPrintable(spy[0][1].toString()));
    QCOMPARE(spy[0][2].toBool(), true);
    QFile::remove(data);
}

void ControllerTest::cloud_manager_is_one_window_with_the_current_token() {
    vexmira::testing::StandIn service;
    QVERIFY2(service.start(), qPrintable(service.failure()));
    VexmiraApp app(qApp, false, service.config());
    // Signed out: the window asks for a sign-in and sends nothing.
    auto seen = vexmira::testing::answer_modal(vexmira::testing::button(QMessageBox::Ok));
    app.show_cloud_manager();
    QTRY_COMPARE(seen->titles.size(), 1);
    QCOMPARE(seen->texts.value(0), QString("Please sign in to your Vexmira account to view your Cloud files."));
    QPointer<CloudFileManagerWindow> first = window_of_type<CloudFileManagerWindow>();
    QVERIFY(first && first->isVisible());
    QCOMPARE(first->windowTitle(), QString("Vexmira Cloud File Manager"));
    QVERIFY(service.requests("/v1/cloud/files").empty());

    // A sign-in through the Account dialog; its cloud button, shown, brings the same window with the token.
    app.show_account();
    AccountDialog *account = window_of_type<AccountDialog>();
    QVERIFY(account);
    QVERIFY(!account->cloud_button()->isHidden());
    const QString token = service.session();
    emit account->authenticated(token, QVariant());
    first->hide();
    account->cloud_button()->setEnabled(true);
    account->cloud_button()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!service.requests("/v1/cloud/files", "GET").empty(), 10000);
    QCOMPARE(window_of_type<CloudFileManagerWindow>(), first.data());
    QVERIFY(first->isVisible());
    const Json sent = service.requests("/v1/cloud/files", "GET").front();
    QCOMPARE(QString::fromStdString(sent["headers"].value("authorization", std::string())), "Bearer " + token);
}

// After the session expired and the user signed in again, the Cloud File Manager that stayed open works
// with the new session: resting on a row and Save As send the new token, and the session stays.
void ControllerTest::new_sign_in_reaches_the_open_cloud_manager() {
    using namespace vexmira::testing;
    StandIn service;
    QVERIFY2(service.start(), qPrintable(service.failure()));
    VexmiraApp app(qApp, false, service.config());
    app.show_account();
    AccountDialog *account = window_of_type<AccountDialog>();
    QVERIFY(account);
    const QString first_token = service.session();
    emit account->authenticated(first_token, QVariant());
    HttpRequest upload;
    upload.method = "POST";
    upload.url = service.site() + QStringLiteral("/v1/cloud/screenshots");
    upload.set_bearer(first_token);
    const QByteArray picture = vexmira::test::png(80, 60, Qt::darkCyan);
    upload.parts.push_back({"file", "Photo.png", "image/png", picture});
    const QString id = json_text(json_object_or_empty(HttpClient().perform(upload).body), "object_id");
    QVERIFY(!id.isEmpty());
    app.show_cloud_manager();
    CloudFileManagerWindow *window = window_of_type<CloudFileManagerWindow>();
    QVERIFY(window);
    auto *table = window->findChild<QTableWidget *>();
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, 10000);

    // The session expires: the next listing meets the refusal and the controller forgets the token.
    service.control("POST", QStringLiteral("expire-sessions"));
    auto expired = answer_modal(button(QMessageBox::Ok));
    window->refresh();
    QTRY_COMPARE_WITH_TIMEOUT(expired->titles.size(), 1, 10000);

    // A new sign-in while the window stays open.
    const QString second_token = service.session();
    emit account->authenticated(second_token, QVariant());
    service.clear_log();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTest::mouseMove(table->viewport(), table->visualRect(table->model()->index(0, 0)).center());
    QLabel *preview = table->viewport()->findChild<QLabel *>();
    QVERIFY(preview);
    QTRY_VERIFY_WITH_TIMEOUT(preview->isVisible() && !preview->pixmap().isNull(), 10000);
    QTemporaryDir dir;
    const QString path = dir.filePath("saved.png");
    table->selectRow(0);
    auto saved = answer_modal(file(path));
    window->save_selected();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() == picture.size(), 10000);
    const std::vector<Json> records = service.requests("/v1/cloud/screenshots/" + id, "GET");
    QCOMPARE(records.size(), std::size_t(2));
    for (const Json &r : records)
        QCOMPARE(QString::fromStdString(r["headers"].value("authorization", std::string())), "Bearer " + second_token);

    // The session is still held: the window lists again with it, without asking for a sign-in.
    service.clear_log();
    app.show_cloud_manager();
    QTRY_VERIFY_WITH_TIMEOUT(!service.requests("/v1/cloud/files", "GET").empty(), 10000);
    const Json listing = service.requests("/v1/cloud/files", "GET").front();
    QCOMPARE(QString::fromStdString(listing["headers"].value("authorization", std::string())), "Bearer " + second_token);
}

// A History request that the service refuses (401) ends the session everywhere: the Cloud File Manager
// asks for a sign-in instead of listing, History refuses before sending, and the Account window offers
// Sign In again with the reason.
void ControllerTest::history_refusal_signs_out_everywhere() {
    using namespace vexmira::testing;
    StandIn service;
    QVERIFY2(service.start(), qPrintable(service.failure()));
    const QString token = service.session();
    HttpRequest upload;
    upload.method = "POST";
    upload.url = service.site() + QStringLiteral("/v1/cloud/screenshots");
    upload.set_bearer(token);
    upload.parts.push_back({"file", "Photo.png", "image/png", vexmira::test::png(40, 30, Qt::darkCyan)});
    const QString id = json_text(json_object_or_empty(HttpClient().perform(upload).body), "object_id");
    QVERIFY(!id.isEmpty());
    // The history holds that picture.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir(data).removeRecursively();
    QVERIFY(QDir().mkpath(data));
    {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["time"] = "2026-01-02 03:04:05";
        entry["url"] = service.config().object_url(id).toStdString();
        QFile f(QDir(data).filePath(QStringLiteral("history.json")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(nlohmann::ordered_json::array({entry}).dump(1, ' ', true)));
    }

    VexmiraApp app(qApp, false, service.config());
    app.show_account();
    AccountDialog *account = window_of_type<AccountDialog>();
    QVERIFY(account);
    emit account->authenticated(token, QVariant());
    app.show_cloud_manager();
    CloudFileManagerWindow *cloud = window_of_type<CloudFileManagerWindow>();
    QVERIFY(cloud);
    auto *cloud_table = cloud->findChild<QTableWidget *>();
    QTRY_COMPARE_WITH_TIMEOUT(cloud_table->rowCount(), 1, 10000);

    service.control("POST", QStringLiteral("expire-sessions"));
    app.show_history();
    HistoryWindow *history = window_of_type<HistoryWindow>();
    QVERIFY(history);
    auto *table = history->findChild<QTableView *>(QStringLiteral("table"));
    QTRY_COMPARE(table->model()->rowCount(), 1);
    table->selectRow(0);
    auto refused = answer_modal(button(QMessageBox::Ok));
    history->open_selected();
    QTRY_COMPARE_WITH_TIMEOUT(refused->titles.size(), 1, 10000);
    QVERIFY2(refused->texts.value(0).contains(QLatin1String("Your Vexmira login session is no longer valid")),
             qPrintable(refused->texts.value(0)));

    // The Account window offers Sign In again and says why.
    QVERIFY(!account->sign_in_button()->isHidden());
    QCOMPARE(account->sign_in_button()->text(), QString("Sign In"));
    QVERIFY(!account->cloud_button()->isEnabled());
    bool reason_shown = false;
    for (const QLabel *label : account->findChildren<QLabel *>())
        reason_shown = reason_shown || (label->text().contains(QLatin1String("no longer valid")) && !label->isHidden());
    QVERIFY(reason_shown);
    // The Cloud File Manager holds no token any more: it asks for a sign-in and sends nothing.
    service.clear_log();
    auto cloud_asks = answer_modal(button(QMessageBox::Ok));
    cloud->show_front();
    QTRY_COMPARE_WITH_TIMEOUT(cloud_asks->titles.size(), 1, 10000);
    QCOMPARE(cloud_asks->texts.value(0), QString("Please sign in to your Vexmira account to view your Cloud files."));
    QVERIFY(service.requests("/v1/cloud/files").empty());
    // History asks for a sign-in too, before sending anything.
    auto history_asks = answer_modal(button(QMessageBox::Ok));
    history->open_selected();
    QTRY_COMPARE_WITH_TIMEOUT(history_asks->titles.size(), 1, 10000);
    QCOMPARE(history_asks->texts.value(0),
             QString("Please sign in to your Vexmira account before opening a private Cloud image."));
    QVERIFY(service.requests("/v1/cloud/screenshots/" + id).empty());
}

// Pictures opened from History and the Cloud File Manager's downloads lie in private folders while
// they are used. What a crash left there goes when the program starts, before either window is opened.
void ControllerTest::private_pictures_left_by_a_crash_go_at_start() {
    const QString folder = QDir(QDir::tempPath()).filePath(detail::private_folder_name());
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString left = QDir(folder).filePath(QStringLiteral("vexmira-private-left.img"));
    {
        QFile f(left);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("private picture");
    }
    // The Cloud File Manager's downloads wait in a folder of the same kind in the cache folder.
    const QString downloads = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                                  .filePath(QStringLiteral("cloud-downloads/") + detail::private_folder_name());
    QVERIFY(QDir().mkpath(downloads));
    QVERIFY(QFile::setPermissions(downloads, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString download = QDir(downloads).filePath(QStringLiteral("download-left"));
    {
        QFile f(download);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    VexmiraApp app(qApp);
    QVERIFY(!QFileInfo::exists(left));
    QVERIFY(!QFileInfo::exists(download));
    QVERIFY(windows_of_type<HistoryWindow>().isEmpty());
    QVERIFY(windows_of_type<CloudFileManagerWindow>().isEmpty());
}

// The user chooses another server in the Account dialog: the session of the old one is forgotten, the
// open Cloud File Manager (showing the old server's files) goes, and the next one asks for a sign-in and
// then lists the new server's files with the new session; the old server hears nothing more.
void ControllerTest::another_server_signs_out_and_moves_the_cloud_windows() {
    using namespace vexmira::testing;
    StandIn old_server, new_server;
    QVERIFY2(old_server.start(), qPrintable(old_server.failure()));
    QVERIFY2(new_server.start(), qPrintable(new_server.failure()));
    QTemporaryDir settings;
    VexmiraApp app(qApp, false, old_server.config());
    app.show_account();
    AccountDialog *account = window_of_type<AccountDialog>();
    QVERIFY(account);
    account->set_settings_file(settings.filePath("Vexmira.conf"));
    emit account->authenticated(old_server.session(), QVariant());
    app.show_cloud_manager();
    QPointer<CloudFileManagerWindow> old_window = window_of_type<CloudFileManagerWindow>();
    QVERIFY(old_window);
    QTRY_VERIFY_WITH_TIMEOUT(!old_server.requests("/v1/cloud/files", "GET").empty(), 10000);

    emit account->other_server_link()->linkActivated(QStringLiteral("server"));
    account->server_field()->setText(new_server.site());
    account->use_server_button()->click();
    QTRY_VERIFY(old_window.isNull());
    QVERIFY(!account->session_token().has_value());
    old_server.clear_log();

    // Signed out: the new window asks for a sign-in and sends nothing anywhere.
    auto asked = answer_modal(button(QMessageBox::Ok));
    app.show_cloud_manager();
    QTRY_COMPARE(asked->titles.size(), 1);
    QCOMPARE(asked->texts.value(0), QString("Please sign in to your Vexmira account to view your Cloud files."));
    QVERIFY(new_server.requests("/v1/cloud/files").empty());

    const QString token = new_server.session();
    emit account->authenticated(token, QVariant());
    app.show_cloud_manager();
    QTRY_VERIFY_WITH_TIMEOUT(!new_server.requests("/v1/cloud/files", "GET").empty(), 10000);
    const Json listing = new_server.requests("/v1/cloud/files", "GET").front();
    QCOMPARE(QString::fromStdString(listing["headers"].value("authorization", std::string())), "Bearer " + token);
    QVERIFY(old_server.requests("/v1/cloud/files").empty());
}

QTEST_MAIN(ControllerTest)
#include "controller_test.moc"
