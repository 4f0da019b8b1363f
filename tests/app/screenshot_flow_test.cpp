// The screenshot road through the controller on the offscreen platform: overlay, editor, sign-in
// check, text recognition with the real tesseract, upload to the stand-in service, history, balloon.
#include "core/version.h"
#include "app/pin_window.h"
#include "app/screenshot_flow.h"
#include "app/vexmira_app.h"
#include "capture/region_selector.h"
#include "cloud/account_dialog.h"
#include "cloud/upload_worker.h"
#include "editor/annotation_canvas.h"
#include "editor/image_export.h"
#include "editor/screenshot_editor.h"
#include "flow_helpers.h"
#include "history/history_store.h"
#include "modal.h"
#include "stand_in.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

using namespace vexmira;
using vexmira::test::drag;
using vexmira::test::eventually;
using vexmira::test::overlay_on_screen;
using vexmira::test::window_of_type;

namespace {

// Searches child buttons at any depth and returns the first whose label matches exactly, or null
// when none does. The label has to be given as shown, with the single ellipsis character in
// "Save…".
QPushButton *button(QWidget *w, const QString &text) {
    for (QPushButton *b : w->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The screenshot editor that is open (document editors do not count).
ScreenshotEditor *screenshot_editor() {
    // The loop doesn't stop at a match, so with several screenshot editors open the last one
    // listed is returned, and null when there is none.
    ScreenshotEditor *found = nullptr;
    for (ScreenshotEditor *ed : vexmira::test::windows_of_type<ScreenshotEditor>())
        if (!ed->document_mode())
            found = ed;
    return found;
}

} // namespace

class ScreenshotFlowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void signed_out_upload_opens_account_dialog();
    void signed_in_upload_reaches_history_and_clipboard();
    void uploads_finishing_in_reverse_order_are_both_recorded();
    void failed_upload_says_why_data();
    void failed_upload_says_why();
    void owner_of_a_captured_box_returns_when_the_editor_closes();
    void refused_session_is_forgotten_and_sign_in_offered();
    void ends_without_the_cloud_data();
    void ends_without_the_cloud();

private:
    // Captures the rectangle (overlay coordinates) and returns the editor that opens on it.
    ScreenshotEditor *capture(const QRect &area);
    void sign_in();
    // The parts of the controller, found in its object tree.
    ScreenshotFlow *flow() const { return app->findChild<ScreenshotFlow *>(); }
    // The parts are looked up on each call and not cached, because ends_without_the_cloud()
    // replaces the controller in the middle of a test.
    HistoryStore *history() const { return app->findChild<HistoryStore *>(); }
    QSystemTrayIcon *tray() const { return app->findChild<QSystemTrayIcon *>(); }
    // Found by its object name "copy", not by the text shown in the menu.
    QAction *copy_entry() const { return tray()->contextMenu()->findChild<QAction *>("copy"); }
    // Counts the workers that still exist as children of the flow. A worker can outlive the
    // balloon that reports its result, so tests wait for zero after an upload instead of checking
    // once.
    int running_uploads() const { return int(flow()->findChildren<UploadWorker *>().size()); }

    testing::StandIn service;
    std::unique_ptr<VexmiraApp> app;
    std::unique_ptr<QLabel> text_window;
};

void ScreenshotFlowTest::initTestCase() {
    // The data folder is named after the application, as in the real program.
    QCoreApplication::setApplicationName("Vexmira");
    // When this check fails, Qt Test runs none of the test functions, and the reason given by the
    // service is printed.
    QVERIFY2(service.start(), qPrintable(service.failure()));
}

void ScreenshotFlowTest::init() {
    service.reset();
    // Removed before the controller is built, since the tests count entries from an empty history.
    // A missing file only makes the removal return false, which is fine here.
    QFile::remove(QDir::home().filePath(".local/share/Vexmira/history.json"));
    app = std::make_unique<VexmiraApp>(qApp, false, service.config());
    // Something with text on the (offscreen) desktop for the recogniser to read.
    text_window = std::make_unique<QLabel>("Quarterly report ready");
    text_window->setStyleSheet("background: white; color: black; padding: 12px;");
    text_window->setFont(QFont("DejaVu Sans", 28));
    // The captures of this text have to stay within 600 by 80. The largest, QRect(2, 2, 590, 76),
    // ends at (591, 77) and just fits.
    text_window->setGeometry(0, 0, 600, 80);
    text_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(text_window.get()));
}

// The controller goes first, then overlays and editors that are still around are deleted, so that
// the next test's searches among the top-level windows don't find them.
void ScreenshotFlowTest::cleanup() {
    app.reset();
    text_window.reset();
    // Guarded pointers, because deleting one window may take another in the list with it. That
    // entry then reads as null, and deleting null does nothing.
    QList<QPointer<QWidget>> left;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<RegionSelector *>(w) || qobject_cast<ScreenshotEditor *>(w))
            left.append(w);
    for (const QPointer<QWidget> &w : left)
        delete w.data();
}

// Returns null when the overlay or the editor doesn't appear in time, so callers check the result.
// No other screenshot editor may be open at the call, or the last wait would end at once with the
// old one.
ScreenshotEditor *ScreenshotFlowTest::capture(const QRect &area) {
    app->handle_command("shot");
    if (!eventually([&] { return overlay_on_screen() != nullptr; }))
        return nullptr;
    RegionSelector *sel = overlay_on_screen();
    if (!QTest::qWaitForWindowExposed(sel))
        return nullptr;
    // QRect's bottom right corner is the last pixel inside it. QRect(2, 2, 300, 60) is dragged
    // from (2, 2) to (301, 61), and as the selection includes both ends the picture is 300 by 60.
    drag(sel, area.topLeft(), area.bottomRight());
    eventually([&] { return screenshot_editor() != nullptr; });
    return screenshot_editor();
}

void ScreenshotFlowTest::sign_in() {
    app->show_account();
    AccountDialog *dialog = window_of_type<AccountDialog>();
    QVERIFY(dialog);
    dialog->username_field()->setText("demo");
    dialog->password_field()->setText("demo");
    // The spy is connected before the click, so the balloon is caught even if it is sent from
    // within the click. Tests create their own spy after sign_in(), which keeps this balloon out
    // of their counts.
    QSignalSpy signed_in(app.get(), &VexmiraApp::notified);
    dialog->sign_in_button()->click();
    QVERIFY(eventually([&] { return !signed_in.isEmpty(); }));
    QCOMPARE(signed_in[0][1].toString(), QString("Signed in to your private Vexmira Cloud."));
}

void ScreenshotFlowTest::signed_out_upload_opens_account_dialog() {
    QSignalSpy notes(app.get(), &VexmiraApp::notified);
    ScreenshotEditor *ed = capture(QRect(2, 2, 300, 60));
    QVERIFY(ed);
    QCOMPARE(ed->canvas()->result().size(), QSize(300, 60));
    button(ed, "Upload")->click();
    // Checked right after the click with no waiting: the refusal has to come from within the click
    // itself. The arguments of notified are the title, the message and a flag that is true for a
    // refused or failed upload and false for a success.
    QCOMPARE(notes.count(), 1);
    QCOMPARE(notes[0][1].toString(), QString("Please log in to your Vexmira account before uploading."));
    QCOMPARE(notes[0][2].toBool(), true);
    QVERIFY(window_of_type<AccountDialog>() && window_of_type<AccountDialog>()->isVisible());
    QCOMPARE(running_uploads(), 0);
    QVERIFY(history()->entries().empty());
    // The missing session is noticed on this side, before any request is made.
    QVERIFY(service.requests("/v1/cloud/screenshots", "POST").empty());
    QCOMPARE(tray()->toolTip(), QString("Vexmira " VEXMIRA_VERSION));
}

void ScreenshotFlowTest::signed_in_upload_reaches_history_and_clipboard() {
    sign_in();
    QSignalSpy notes(app.get(), &VexmiraApp::notified);
    QVERIFY(!copy_entry()->isEnabled());
    ScreenshotEditor *ed = capture(QRect(2, 2, 590, 76));
    QVERIFY(ed);
    button(ed, "Upload")->click();
    // The worker and the tray text are in place as soon as the click returns, while the result
    // arrives later through the event loop.
    QCOMPARE(running_uploads(), 1);
    QCOMPARE(tray()->toolTip(), QString("Vexmira: uploading…"));
    // The long limit covers text recognition as well as the upload, because the history entry
    // checked below already holds the recognised text.
    QVERIFY(eventually([&] { return !notes.isEmpty(); }, 30000));
    QCOMPARE(notes[0][1].toString(), QString("Screenshot saved privately to Vexmira Cloud."));
    QCOMPARE(notes[0][2].toBool(), false);

    const auto posts = service.requests("/v1/cloud/screenshots", "POST");
    QCOMPARE(posts.size(), size_t(1));
    const auto &entries = history()->entries();
    QCOMPARE(entries.size(), size_t(1));
    const QString url = entry_url(entries[0]);
    QVERIFY2(url.startsWith(service.site() + "/v1/cloud/screenshots/"), qPrintable(url));
    // Only part of the label is looked for, so a misread elsewhere in the line doesn't fail the
    // test.
    QVERIFY2(entry_text(entries[0], "ocr_text").contains("Quarterly report"),
             qPrintable(entry_text(entries[0], "ocr_text")));
    QVERIFY(entry_value(entries[0], "created_at").has_value());
    QCOMPARE(flow()->last_link().value_or(QString()), url);
    QVERIFY(copy_entry()->isEnabled());
    QCOMPARE(tray()->toolTip(), QString("Vexmira " VEXMIRA_VERSION));

    copy_entry()->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), url);
    QTRY_COMPARE(running_uploads(), 0);
}

// A session the service refuses (401) is over: the token is forgotten, the next upload asks for a
// sign-in without sending anything, and the Account dialog offers Sign In again.
void ScreenshotFlowTest::refused_session_is_forgotten_and_sign_in_offered() {
    sign_in();
    // The sessions end on the service only. The controller still holds its token, so the next
    // upload is really sent and then refused.
    service.control("POST", QStringLiteral("expire-sessions"));
    QSignalSpy notes(app.get(), &VexmiraApp::notified);
    ScreenshotEditor *ed = capture(QRect(2, 2, 200, 60));
    QVERIFY(ed);
    button(ed, "Upload")->click();
    QVERIFY(eventually([&] { return !notes.isEmpty(); }, 30000));
    QCOMPARE(notes[0][0].toString(), QString("Upload failed"));
    QCOMPARE(notes[0][1].toString(),
             QString("Your Vexmira login session is no longer valid. Please log in again."));

    // This is the dialog that sign_in() opened. It has to follow the lost session by itself, since
    // the test doesn't open it again.
    AccountDialog *dialog = window_of_type<AccountDialog>();
    QVERIFY(dialog);
    QVERIFY(!dialog->session_token().has_value());
    // isHidden() tells whether the button itself was hidden, so the check holds even when the
    // dialog around it is not on screen. isVisible() would depend on both.
    QVERIFY(!dialog->sign_in_button()->isHidden());
    QVERIFY(dialog->sign_in_button()->isEnabled());
    QCOMPARE(dialog->sign_in_button()->text(), QString("Sign In"));
    QCOMPARE(dialog->status_line()->text(),
             QString("Your Vexmira login session is no longer valid. Please sign in again."));
    QVERIFY(!dialog->cloud_button()->isEnabled());

    // The refused worker has to be gone and the spy emptied first, so that the single balloon
    // counted below belongs to the second attempt.
    QTRY_COMPARE(running_uploads(), 0);
    notes.clear();
    ScreenshotEditor *again = capture(QRect(2, 2, 120, 40));
    QVERIFY(again);
    button(again, "Upload")->click();
    QCOMPARE(notes.count(), 1);
    QCOMPARE(notes[0][1].toString(), QString("Please log in to your Vexmira account before uploading."));
    // The one request is the refused upload from before. The second attempt added none.
    QCOMPARE(service.requests("/v1/cloud/screenshots", "POST").size(), size_t(1));

    // Signing in again makes uploads work again.
    sign_in();
}

void ScreenshotFlowTest::uploads_finishing_in_reverse_order_are_both_recorded() {
    sign_in();
    // The first upload is answered late, the second at once. "Late" leaves the second capture, its text
    // recognition and its upload time to finish first even on a busy machine under the sanitizers.
    service.script({{"path", "/v1/cloud/screenshots"},
                    {"method", "POST"},
                    {"status", 0},
                    {"delay_ms", 15000},
                    {"times", 1}});
    QSignalSpy notes(app.get(), &VexmiraApp::notified);
    ScreenshotEditor *first = capture(QRect(2, 2, 200, 60));
    QVERIFY(first);
    button(first, "Upload")->click();
    // The first editor must close before the next capture, because capture() takes any open
    // screenshot editor as its result.
    QTRY_VERIFY(!screenshot_editor());
    ScreenshotEditor *second = capture(QRect(10, 10, 120, 40));
    QVERIFY(second);
    button(second, "Upload")->click();
    // The limit has to stay well above the 15 seconds by which the first answer is delayed.
    QVERIFY(eventually([&] { return notes.count() >= 2; }, 60000));
    const auto &entries = history()->entries();
    QCOMPARE(entries.size(), size_t(2));
    // Newest first by completion: the slow first upload finished last and stands on top.
    QCOMPARE(flow()->last_link().value_or(QString()), entry_url(entries[0]));
    // Fetches the stored picture from the service by the last part of the link: for a link ending
    // in "/screenshots/abc" it asks for "uploads/abc".
    const auto picture_of = [&](const QString &url) {
        const QString id = url.mid(url.lastIndexOf('/') + 1);
        return QImage::fromData(service.control_bytes("uploads/" + id));
    };
    // The sizes tell the uploads apart: 200 by 60 was sent first and answered last, 120 by 40 was
    // sent second. A link recorded with the wrong upload would show up here.
    QCOMPARE(picture_of(entry_url(entries[0])).size(), QSize(200, 60));
    QCOMPARE(picture_of(entry_url(entries[1])).size(), QSize(120, 40));
}

void ScreenshotFlowTest::failed_upload_says_why_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    // The rows cover a reason taken from the JSON body, a body that isn't JSON, where the message
    // falls back to the status code, and a fixed text for 413.
    QTest::newRow("server error with its reason")
        << 500 << QByteArray(R"({"success": false, "error": "Storage is being moved"})") << "Storage is being moved";
    QTest::newRow("server error without a reason")
        << 502 << QByteArray("<html>Bad gateway</html>") << "Vexmira Cloud upload failed (HTTP 502).";
    QTest::newRow("quota") << 413 << QByteArray("{}") << "Vexmira Cloud storage quota exceeded.";
    // A status of 200 isn't enough: with "success" false in the body the upload still counts as
    // failed.
    QTest::newRow("not confirmed") << 200 << QByteArray(R"({"success": false})")
                                   << "Vexmira Cloud did not confirm the upload.";
}

void ScreenshotFlowTest::failed_upload_says_why() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    sign_in();
    service.script({{"path", "/v1/cloud/screenshots"},
                    {"method", "POST"},
                    {"status", status},
                    {"body", body.toStdString()},
                    {"times", 1}});
    QSignalSpy notes(app.get(), &VexmiraApp::notified);
    ScreenshotEditor *ed = capture(QRect(2, 2, 200, 60));
    QVERIFY(ed);
    button(ed, "Upload")->click();
    QVERIFY(eventually([&] { return !notes.isEmpty(); }, 30000));
    // One failure gives one balloon, not one for the error and another for the end of the upload.
    QCOMPARE(notes.count(), 1);
    QCOMPARE(notes[0][0].toString(), QString("Upload failed"));
    QCOMPARE(notes[0][1].toString(), message);
    QCOMPARE(notes[0][2].toBool(), true);
    // Nothing was recorded, no link is offered, and the tray no longer says it is uploading.
    QVERIFY(history()->entries().empty());
    QVERIFY(!flow()->last_link());
    QVERIFY(!copy_entry()->isEnabled());
    QCOMPARE(tray()->toolTip(), QString("Vexmira " VEXMIRA_VERSION));
    QTRY_COMPARE(running_uploads(), 0);
}

void ScreenshotFlowTest::owner_of_a_captured_box_returns_when_the_editor_closes() {
    QWidget owner;
    owner.setGeometry(700, 300, 300, 200);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    auto *box = new QMessageBox(QMessageBox::Question, "Vexmira", "Delete this picture?",
                                QMessageBox::Yes | QMessageBox::No, &owner);
    // The box deletes itself once it is dismissed. This is why it is made with new, while its
    // owner lives on the stack.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QTRY_COMPARE(QApplication::activeModalWidget(), box);

    app->handle_command("shot");
    // No waiting here: the owner is hidden before handle_command() returns, ahead of the overlay.
    QVERIFY(owner.isHidden());
    QVERIFY(eventually([&] { return overlay_on_screen() != nullptr; }));
    RegionSelector *sel = overlay_on_screen();
    QVERIFY(QTest::qWaitForWindowExposed(sel));
    // The drag stays inside the owner's old place, which spans 700 to 999 across and 300 to 499
    // down.
    drag(sel, QPoint(710, 310), QPoint(900, 400));
    QVERIFY(eventually([&] { return screenshot_editor() != nullptr; }));
    // The owner stays away while the editor is open and comes back when it closes.
    QTest::qWait(100);
    QVERIFY(owner.isHidden());
    // The editor is deleted after closing, and the guarded pointer turning null shows when that
    // has happened. The owner must be visible again by then, as the check after it doesn't wait.
    QPointer<ScreenshotEditor> ed = screenshot_editor();
    ed->close();
    QTRY_VERIFY(ed.isNull());
    QVERIFY(owner.isVisible());
}

void ScreenshotFlowTest::ends_without_the_cloud_data() {
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("signed_in"); // signed in with the service up, else signed out and unreachable
    // Three endings, each with and without a session, make six rows. The labels are UTF-8 because
    // of the ellipsis and must equal the button texts, since button() searches by them.
    for (const char *end : {"Copy Image", "Save…", "Pin"}) {
        QTest::addRow("%s, signed in", end) << QString::fromUtf8(end) << true;
        QTest::addRow("%s, signed out, service unreachable", end) << QString::fromUtf8(end) << false;
    }
}

// Copy Image, Save… and Pin each end a screenshot with a balloon, the editor closed, nothing sent to
// the service and nothing added to the history, whether or not there is a session or a service.
void ScreenshotFlowTest::ends_without_the_cloud() {
    QFETCH(QString, end);
    QFETCH(bool, signed_in);
    if (signed_in) {
        sign_in();
    } else {
        // The old controller is destroyed before the new one is built. Assigning alone would
        // construct the second while the first still exists.
        app.reset();
        const quint16 port = testing::closed_port();
        app = std::make_unique<VexmiraApp>(
            qApp, false,
            ServiceConfig::for_site(QStringLiteral("http://127.0.0.1:%1").arg(port),
                                    QStringLiteral("http://127.0.0.2:%1/legacy/").arg(port)));
    }
    // Drops the requests made by sign_in(), so that the check of the log at the end sees only what
    // the ending itself caused.
    service.clear_log();
    // Emptied so that a picture found there later can only have been put there after this point.
    QGuiApplication::clipboard()->clear();
    QSignalSpy notes(app.get(), &VexmiraApp::notified);
    const QRect area(20, 10, 300, 60);
    QPointer<ScreenshotEditor> ed = capture(area);
    QVERIFY(ed);
    QTemporaryDir dir;
    std::shared_ptr<testing::SeenDialogs> seen;
    // The answer has to be arranged before the click, because a modal file dialog would otherwise
    // hold the click until someone closed it.
    if (end == QStringLiteral("Save…"))
        seen = testing::answer_modals({testing::file(dir.filePath("shot"))});
    QPushButton *ending = button(ed, end);
    QVERIFY(ending);
    ending->click();
    QTRY_VERIFY(!ed);

    // A balloon tells where the picture went; a pin shows for itself.
    QCOMPARE(notes.count(), end == QStringLiteral("Pin") ? 0 : 1);
    if (end == QStringLiteral("Copy Image")) {
        QCOMPARE(notes[0][0].toString(), QString("Vexmira"));
        QCOMPARE(notes[0][2].toBool(), false);
        QCOMPARE(notes[0][1].toString(), QString("Screenshot copied to the clipboard."));
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        QVERIFY(mime && mime->hasFormat("image/png"));
        // The PNG data is decoded again, which proves a readable picture of the captured size and
        // not just a format name on the clipboard.
        QCOMPARE(QImage::fromData(mime->data("image/png"), "PNG").size(), area.size());
    } else if (end == QStringLiteral("Save…")) {
        // The dialog was answered with "shot", without a suffix, and the file is expected as
        // "shot.png".
        QCOMPARE(notes[0][1].toString(), saved_message(dir.filePath("shot.png")));
        QVERIFY(notes[0][1].toString().endsWith("/shot.png"));
        QCOMPARE(notes[0][2].toBool(), false);
        QCOMPARE(QImage(dir.filePath("shot.png")).size(), area.size());
    }
    if (end == QStringLiteral("Pin")) {
        // The pin covers the captured region, inside its border.
        PinWindow *pin = window_of_type<PinWindow>();
        QVERIFY(pin);
        QVERIFY(pin->isVisible());
        // The border adds one pixel on each side: the captured QRect(20, 10, 300, 60) gives a pin
        // at (19, 9) of 302 by 62.
        QCOMPARE(pin->geometry(), area.adjusted(-1, -1, 1, 1));
    } else {
        QVERIFY(!window_of_type<PinWindow>());
    }
    QCOMPARE(running_uploads(), 0);
    QVERIFY(history()->entries().empty());
    QCOMPARE(tray()->toolTip(), QString("Vexmira " VEXMIRA_VERSION));
    for (const Json &request : service.log())
        QVERIFY2(QString::fromStdString(request.value("path", std::string())).startsWith("/_control"),
                 request.dump().c_str());
}

// Supplies main() with a QApplication, which is the qApp handed to the controller. The class is
// declared in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(ScreenshotFlowTest)
#include "screenshot_flow_test.moc"
