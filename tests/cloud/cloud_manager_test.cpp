// The Cloud File Manager window against the local stand-in service, on the offscreen platform: listing,
// storage, the sign-in gate, each action's success and failure, the hover preview, and transfers both ways.

#include "cloud/cloud_manager.h"
#include "cloud/cloud_names.h"
#include "cloud_fixture.h"
#include "editor/screenshot_editor.h"
#include "modal.h"
#include "stand_in.h"
#include "test_files.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <memory>

using namespace vexmira;
using namespace vexmira::testing;

namespace {

// Finds a label by the fixed start of its text, because the part after the prefix changes with the
// service's replies. The search covers nested children and returns the first match. With no match
// the result is null, and the callers here dereference it directly, so a changed prefix in the
// window ends in a crash rather than a failed comparison.
QLabel *label_starting(QWidget *window, const QString &prefix) {
    for (QLabel *l : window->findChildren<QLabel *>()) {
        if (l->text().startsWith(prefix))
            return l;
    }
    return nullptr;
}

} // namespace

// The fixture's service, session, upload and window helpers serve every test here.
class CloudManagerTest : public QObject, public CloudFixture {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the tests. If the service does not start, the failed check
    // here stops the whole run, and the service's own reason is printed instead of a row of
    // unrelated timeouts.
    void initTestCase() { QVERIFY2(start(), qPrintable(service.failure())); }

    // Runs before every test and before every data row, so a row cannot see uploads, scripts or
    // sessions left by the previous one. The token check matters because the windows and direct
    // requests below depend on a signed-in session; when it fails, Qt Test skips the body of that
    // test.
    void init() {
        fresh();
        QVERIFY(!token.isEmpty());
    }

    // Each row names the request whose reply is held back, so the two rows cover both arrival
    // orders.
    void listing_and_storage_in_either_order_data() {
        QTest::addColumn<QString>("slow_path");
        QTest::newRow("files answer last") << "/v1/cloud/files";
        QTest::newRow("storage answers last") << "/v1/cloud/storage";
    }
    // One refresh asks for the file list and the storage figures separately, and the window must
    // end up right whichever reply comes last. The scripted reply carries values that differ from
    // the uploads (one file "late.png", or plan "Pro"), so the checks can tell which reply filled
    // which part of the window.
    void listing_and_storage_in_either_order() {
        QFETCH(QString, slow_path);
        upload("first.png", png_bytes(Qt::red));
        upload("second.png", png_bytes(Qt::green));
        upload("notes.pdf", QByteArray(3000, 'p'), "application/pdf");
        // 1024 * 1024 is 1048576 bytes, the same quota that the scripted storage reply gives.
        service.control("POST", QStringLiteral("quota"), Json{{"quota_bytes", 1024 * 1024}});
        // Delay one reply by scripting it with the service's own answer for this state.
        service.script({{"path", slow_path.toStdString()}, {"delay_ms", 600}, {"status", 200},
                        {"body", slow_path.endsWith(QLatin1String("files"))
                                     ? Json{{"ok", true},
                                            {"files", Json::array({{{"object_id", "x1"},
                                                                    {"original_filename", "late.png"},
                                                                    {"object_type", "SCREENSHOT"},
                                                                    {"size_bytes", 1536},
                                                                    {"created_at", "2024-05-01T12:34:56Z"},
                                                                    {"shared", true}}})}}
                                     : Json{{"ok", true},
                                            {"plan", "Pro"},
                                            {"used_bytes", 1536},
                                            {"quota_bytes", 1048576},
                                            {"percent_used", 0.375}}}});
        CloudFileManagerWindow window(service.config(), icon, token);
        window.show();
        window.refresh();
        // The requests run in the background, so the button must already be disabled when
        // refresh() returns. This check has to come before anything that runs the event loop, or a
        // quick reply could enable it again.
        QVERIFY(!push_button(&window, "Refresh")->isEnabled());
        QTableWidget *table = table_of(&window);
        QTRY_VERIFY_WITH_TIMEOUT(push_button(&window, "Refresh")->isEnabled(), 10000);
        // The enabled button alone does not say that both parts are filled in. Each label shows a
        // dash until its own reply has been handled, so waiting for both dashes to go makes the
        // checks below independent of the arrival order.
        QTRY_VERIFY_WITH_TIMEOUT(label_starting(&window, "Plan: ")->text() != "Plan: —", 10000);
        QTRY_VERIFY_WITH_TIMEOUT(label_starting(&window, "Files: ")->text() != "Files: —", 10000);
        auto *bar = window.findChild<QProgressBar *>();
        if (slow_path.endsWith(QLatin1String("files"))) {
            // Here the scripted list is the slow reply, so its one record stands in the table
            // although three files were uploaded.
            QCOMPARE(table->rowCount(), 1);
            QCOMPARE(table->item(0, 0)->text(), QString("late.png"));
            QCOMPARE(table->item(0, 2)->text(), QString("SCREENSHOT"));
            // 1536 bytes / 1024 = 1.5, shown with one decimal.
            QCOMPARE(table->item(0, 3)->text(), QString("1.5 KB"));
            // The service's timestamp 2024-05-01T12:34:56Z is shown with the T turned into a space
            // and the Z dropped. The hour stays 12, so no shift to local time takes place.
            QCOMPARE(table->item(0, 4)->text(), QString("2024-05-01 12:34:56"));
            QCOMPARE(table->item(0, 5)->text(), QString("Yes"));
            QCOMPARE(label_starting(&window, "Files: ")->text(), QString("Files: 1"));
            // The storage request was not scripted in this row, so the plan is the service's real
            // one.
            QCOMPARE(label_starting(&window, "Plan: ")->text(), QString("Plan: Free"));
        } else {
            // The service lists newest first; its numbers are those of the three uploads.
            QCOMPARE(table->rowCount(), 3);
            // Column 0 is the name, 2 the type, 3 the size, 4 the creation time and 5 the shared
            // state. The last upload is row 0 and the first upload is row 2.
            QCOMPARE(table->item(0, 0)->text(), QString("notes.pdf"));
            QCOMPARE(table->item(0, 2)->text(), QString("FILE"));
            QCOMPARE(table->item(2, 0)->text(), QString("first.png"));
            QCOMPARE(table->item(2, 5)->text(), QString("No"));
            QCOMPARE(label_starting(&window, "Plan: ")->text(), QString("Plan: Pro"));
            QCOMPARE(label_starting(&window, "Storage: ")->text(), QString("Storage: 1.5 KB of 1.0 MB"));
            // The bar counts hundredths of a percent: 0.375 * 100 = 37.5, rounded to 38, while the
            // text rounds to 0.4%. The figure comes from percent_used in the reply; working it out
            // from 1536 of 1048576 bytes would give about 0.15% and a bar value of 15.
            QCOMPARE(bar->value(), 38);
            QCOMPARE(bar->format(), QString("0.4% used"));
        }
    }

    // Follows the storage figures through an upload and a deletion using the service's real
    // replies. The uploaded bytes are plain letters, not images, which is enough because listing
    // and deleting do not decode them.
    void storage_matches_uploads_and_deletes() {
        service.control("POST", QStringLiteral("quota"), Json{{"quota_bytes", 10 * 1024}});
        const QString a = upload("a.png", QByteArray(1024, 'a'));
        upload("b.png", QByteArray(2048, 'b'));
        auto window = listed_window();
        // 1024 + 2048 = 3072 bytes, which is 3.0 KB. Storage has its own reply, so a finished
        // listing does not mean this label is up to date and the check has to wait.
        QTRY_COMPARE_WITH_TIMEOUT(label_starting(window.get(), "Storage: ")->text(),
                                  QString("Storage: 3.0 KB of 10.0 KB"), 10000);
        // 3072 of 10240 bytes is 30%, or 3000 hundredths of a percent.
        QCOMPARE(window->findChild<QProgressBar *>()->value(), 3000);
        select(window.get(), "a.png");
        // Deleting opens two dialogs in a row: the question, answered with Yes, and then the
        // result. The answers are queued before the action because a modal dialog would otherwise
        // block the test. Index 0 of the recorded texts is the question and index 1 the result.
        auto seen = answer_modals({button(QMessageBox::Yes), ok_button()});
        QVERIFY(wait_listed(window.get(), [&] { window->delete_selected(); }));
        QCOMPARE(seen->texts.value(1), QString("Cloud file deleted.\n\nStorage freed: 1.0 KB"));
        // The freed 1024 bytes leave 2048, so the deletion must also bring in new storage figures
        // and not just remove the row.
        QTRY_COMPARE_WITH_TIMEOUT(label_starting(window.get(), "Storage: ")->text(),
                                  QString("Storage: 2.0 KB of 10.0 KB"), 10000);
        QCOMPARE(table_of(window.get())->rowCount(), 1);
        QCOMPARE(label_starting(window.get(), "Files: ")->text(), QString("Files: 1"));
        Q_UNUSED(a);
    }

    // Without a token nothing is sent, and each entry point says why.
    void sign_in_gate_sends_nothing() {
        // No token is passed, which is the signed-out state. Showing the window and refreshing it
        // lead to one dialog between them, and the upload leads to the second.
        CloudFileManagerWindow window(service.config(), icon);
        auto seen = answer_modals({ok_button(), ok_button()});
        window.show_front();
        window.refresh();
        QTemporaryDir dir;
        // A real PNG is written and closed first, so the missing sign-in is the reason for the
        // refusal and not a missing or unsupported file.
        QFile png(dir.filePath("x.png"));
        QVERIFY(png.open(QIODevice::WriteOnly));
        png.write(png_bytes(Qt::blue));
        png.close();
        window.upload_local_files({png.fileName()});
        QTRY_COMPARE(seen->titles.size(), 2);
        QCOMPARE(seen->texts.value(0), QString("Please sign in to your Vexmira account to view your Cloud files."));
        QCOMPARE(seen->titles.value(1), QString("Upload to Vexmira Cloud"));
        QCOMPARE(seen->texts.value(1), QString("Please sign in before uploading files."));
        // A request started by mistake would reach the service a little later. The pause gives it
        // time to appear in the log before the log is checked for being empty.
        QTest::qWait(200);
        QCOMPARE(service.log().size(), std::size_t(0));
        QCOMPARE(table_of(&window)->rowCount(), 0);
    }

    // Buttons follow the selected file's type and sharing, and the import target.
    void buttons_follow_the_selection_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<bool>("target");
        // One character per button, in the order of the names list in the test: a dash means
        // disabled and a letter means enabled. "O-SRSVD" therefore has everything enabled except
        // Import into Editor, which needs a target, while "------D" leaves just Delete from Cloud.
        QTest::addColumn<QString>("enabled"); // O I S R Sh V D
        QTest::newRow("screenshot") << "SCREENSHOT" << false << false << "O-SRS-D";
        QTest::newRow("shared screenshot") << "SCREENSHOT" << true << false << "O-SRSVD";
        QTest::newRow("screenshot with target") << "SCREENSHOT" << false << true << "OISRS-D";
        QTest::newRow("recording") << "RECORDING" << true << true << "------D";
        QTest::newRow("other file") << "FILE" << false << false << "------D";
        QTest::newRow("no type") << "" << false << false << "------D";
    }
    // Lists a single made-up record and compares the buttons before and after it is selected. The
    // record comes from a script, so types such as RECORDING need no matching upload.
    void buttons_follow_the_selection() {
        QFETCH(QString, type);
        QFETCH(bool, shared);
        QFETCH(bool, target);
        QFETCH(QString, enabled);
        Json record = {{"object_id", "r1"}, {"original_filename", "thing.png"}, {"shared", shared}};
        // For the "no type" row the key is left out altogether, so the window has to cope with a
        // record that lacks it.
        if (!type.isEmpty())
            record["object_type"] = type.toStdString();
        service.script({{"path", "/v1/cloud/files"}, {"body", Json{{"ok", true}, {"files", Json::array({record})}}}});
        auto window = listed_window();
        // Declared after the window, so the editor is destroyed first when the test ends. The
        // window then still has it as its import target and must survive that.
        std::unique_ptr<ScreenshotEditor> editor;
        if (target) {
            editor = std::make_unique<ScreenshotEditor>(QImage(20, 20, QImage::Format_RGB32), nullptr, true);
            // Setting the target makes the window list again, so the record has to be scripted a
            // second time; otherwise the service would answer with its real, empty list and there
            // would be no row to select.
            service.script({{"path", "/v1/cloud/files"}, {"body", Json{{"ok", true}, {"files", Json::array({record})}}}});
            QVERIFY(wait_listed(window.get(), [&] { window->set_graphic_import_target(editor.get()); }));
        }
        const QStringList names = {"Open", "Import into Editor", "Save As...", "Rename", "Share", "Revoke Share",
                                   "Delete from Cloud"};
        // With nothing selected even Import into Editor is disabled, also in the row that has a
        // target.
        for (const QString &name : names)
            QVERIFY2(!push_button(window.get(), name)->isEnabled(), qPrintable(name + " before a selection"));
        table_of(window.get())->selectRow(0);
        for (int i = 0; i < names.size(); ++i)
            QVERIFY2(push_button(window.get(), names[i])->isEnabled() == (enabled[i] != QLatin1Char('-')),
                     qPrintable(names[i]));
    }

    // Records may lack fields. The first has no name and no size, which become "Untitled" and "0
    // B"; the second has no id, and a drag needs one because the drop handler identifies the file
    // by it.
    void record_without_name_is_untitled_also_when_dragged() {
        service.script({{"path", "/v1/cloud/files"},
                        {"body", Json{{"ok", true},
                                      {"files", Json::array({{{"object_id", "n1"}, {"object_type", "SCREENSHOT"}},
                                                             {{"original_filename", "no id.png"}}})}}}});
        auto window = listed_window();
        QTableWidget *table = table_of(window.get());
        QCOMPARE(table->item(0, 0)->text(), QString("Untitled"));
        QCOMPARE(table->item(0, 3)->text(), QString("0 B"));
        // The index points at the type column, yet the drag still carries the id and name of the
        // whole row, so a drag can start outside the name column. mimeData() hands over a new
        // object, which the unique_ptr frees.
        std::unique_ptr<QMimeData> mime(table->model()->mimeData({table->model()->index(0, 2)}));
        QVERIFY(mime);
        QCOMPARE(mime->formats(), QStringList{CLOUD_MIME});
        // The payload is the id, a line break and the displayed name. The drop side splits at the
        // first line break, so the id must come first.
        QCOMPARE(mime->data(CLOUD_MIME), QByteArray("n1\nUntitled"));
        // A record without an id gives no drag at all.
        std::unique_ptr<QMimeData> none(table->model()->mimeData({table->model()->index(1, 0)}));
        QVERIFY(!none);
    }

    void search_hides_rows_only() {
        upload("Beach.png", png_bytes(Qt::yellow));
        upload("report.pdf", QByteArray(10, 'r'), "application/pdf");
        upload("City.png", png_bytes(Qt::gray));
        const QString shared = upload("Shared one.png", png_bytes(Qt::cyan));
        HttpRequest q;
        // The file is shared by a direct request before the window lists, so the first listing
        // already shows "Yes" for it and no dialog has to be answered.
        q.method = "POST";
        q.url = service.site() + "/v1/cloud/screenshots/" + shared + "/share";
        q.set_bearer(token);
        HttpClient().perform(q);
        auto window = listed_window();
        QTableWidget *table = table_of(window.get());
        auto *search = window->findChild<QLineEdit *>(QString(), Qt::FindChildrenRecursively);
        QLineEdit *cloud_search = nullptr;
        // The window's search field is picked by its placeholder text, so a different line edit in
        // the same window cannot be taken for it.
        for (QLineEdit *e : window->findChildren<QLineEdit *>())
            if (e->placeholderText() == QString("Search My Vexmira Cloud…"))
                cloud_search = e;
        QVERIFY(search && cloud_search);
        // The filter ignores case and surrounding spaces: "  BEACH " finds Beach.png. It looks
        // beyond the name too: "yes" matches the shared column, and "file 10 b" matches the type
        // FILE together with the size 10 B of report.pdf. Expected names are in table order,
        // newest first.
        const struct {
            const char *text;
            QStringList visible;
        } cases[] = {
            {"", {"Shared one.png", "City.png", "report.pdf", "Beach.png"}},
            {"  BEACH ", {"Beach.png"}},
            {"yes", {"Shared one.png"}},
            {"file 10 b", {"report.pdf"}},
            {"nothing like it", {}},
        };
        // Setting the text filters at once, so no wait is needed. Filtering hides rows and keeps
        // them in the model, which is why the row count stays 4 even when nothing matches, and why
        // rows hidden by one case can come back in the next.
        for (const auto &c : cases) {
            cloud_search->setText(QString::fromUtf8(c.text));
            QStringList visible;
            for (int row = 0; row < table->rowCount(); ++row)
                if (!table->isRowHidden(row))
                    visible << table->item(row, 0)->text();
            QCOMPARE(visible, c.visible);
            QCOMPARE(table->rowCount(), 4);
        }
    }

    // Each action's failure shows the service's text, or the action's own when the reply has none.
    void action_failures_data() {
        // Each row picks an action and the reply it will get. "path" is a suffix to the file's
        // address, except for "fetch", which stands for the address that opening and saving use.
        // The rows without a service text expect the fallback wording of their own action.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("share, service text") << "share" << "POST" << "/share" << R"({"ok":false,"error":"Sharing is off."})"
                                             << "Vexmira Share" << "Sharing is off.";
        QTest::newRow("share, no text") << "share" << "POST" << "/share" << R"({"ok":false})" << "Vexmira Share"
                                        << "Could not create the share link.";
        QTest::newRow("share, not JSON") << "share" << "POST" << "/share" << "<html>" << "Vexmira Share"
                                         << "The server answered HTTP 500.";
        QTest::newRow("revoke") << "revoke" << "DELETE" << "/share" << R"({"ok":false})" << "Vexmira Share"
                                << "Could not revoke sharing.";
        QTest::newRow("rename") << "rename" << "PATCH" << "/rename" << R"({"ok":false,"error":"Name taken."})"
                                << "Rename Screenshot" << "Name taken.";
        QTest::newRow("rename, no text") << "rename" << "PATCH" << "/rename" << R"({"ok":false})"
                                         << "Rename Screenshot" << "Cloud rename failed.";
        QTest::newRow("delete") << "delete" << "DELETE" << "" << R"({"ok":false})" << "Delete from Vexmira Cloud"
                                << "The Cloud file could not be deleted.";
        QTest::newRow("open") << "open" << "GET" << "fetch" << R"({"ok":false})" << "Vexmira Cloud"
                              << "Vexmira Cloud returned HTTP 500.";
        QTest::newRow("open, service text") << "open" << "GET" << "fetch" << R"({"ok":false,"error":"Gone."})"
                                            << "Vexmira Cloud" << "Gone.";
        QTest::newRow("save") << "save" << "GET" << "fetch" << R"({"ok":true})" << "Vexmira Cloud"
                              << "Vexmira Cloud did not return a private file URL.";
    }
    // Scripts one failing reply, runs the action on the only file and checks the last dialog. The
    // file is uploaded and listed before the script is set, so the preparation itself is not
    // affected.
    void action_failures() {
        QFETCH(QString, action);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        const QString id = upload("Photo.png", png_bytes(Qt::red));
        auto window = listed_window();
        select(window.get(), "Photo.png");
        QString full;
        // Opening, saving and sharing go through the screenshots address, while renaming and
        // deleting go through the files address. Delete has an empty suffix and so uses the file's
        // plain address with the DELETE method.
        if (path == "fetch")
            full = "/v1/cloud/screenshots/" + id;
        else if (path == "/share")
            full = "/v1/cloud/screenshots/" + id + "/share";
        else
            full = "/v1/cloud/files/" + id + path;
        // The status is 500 except in the "save" row, whose body holds "true": there the service
        // reports success with 200 but gives no file URL, and the window must treat that as a
        // failure as well.
        service.script({{"path", full.toStdString()}, {"method", method.toStdString()}, {"status", path == "fetch" && body.contains("true") ? 200 : 500},
                        {"body", body.toStdString()}});
        // The queue follows the dialogs in order: revoke and delete first ask for confirmation,
        // rename first asks for a name, and then each action shows its error. Share, open and save
        // go straight to the error, so their queue has one entry.
        QList<Answer> answers;
        if (action == "revoke" || action == "delete")
            answers << button(QMessageBox::Yes);
        if (action == "rename")
            answers << text_value("Other");
        answers << ok_button();
        auto seen = answer_modals(answers);
        if (action == "share")
            window->share_selected();
        else if (action == "revoke")
            window->revoke_selected();
        else if (action == "rename")
            window->rename_selected();
        else if (action == "delete")
            window->delete_selected();
        else if (action == "open")
            window->open_selected();
        else if (action == "save")
            window->save_selected();
        QTRY_COMPARE_WITH_TIMEOUT(seen->titles.size(), int(answers.size()), 10000);
        QTEST(seen->titles.last(), "title");
        QTEST(seen->texts.last(), "text");
        // A failed rename must leave the button usable, or the user could not try again.
        if (action == "rename")
            QVERIFY(push_button(window.get(), "Rename")->isEnabled());
        // The file stays listed after every failure, including a refused deletion.
        QCOMPARE(table_of(window.get())->rowCount(), 1);
    }

    // A session the service no longer accepts is reported, whichever request met the refusal, so that
    // the owner can forget the token and offer a new sign-in.
    void refused_session_is_reported_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("listing") << "refresh";
        QTest::newRow("private fetch") << "open";
        QTest::newRow("share") << "share";
    }
    // The window is listed and the file selected while the session is still valid, because
    // afterwards there would be nothing to open or share. Then the sessions are expired, and the
    // next action is the first to meet the refusal.
    void refused_session_is_reported() {
        QFETCH(QString, action);
        upload("Photo.png", png_bytes(Qt::red));
        auto window = listed_window();
        select(window.get(), "Photo.png");
        QSignalSpy rejected(window.get(), &CloudFileManagerWindow::session_rejected);
        service.control("POST", QStringLiteral("expire-sessions"));
        auto seen = answer_modals({ok_button()});
        if (action == "refresh")
            window->refresh();
        else if (action == "open")
            window->open_selected();
        else
            window->share_selected();
        // The user sees one dialog, and the signal must arrive as well. The signal is checked for
        // at least one emission because a refresh sends more than one request and several of them
        // can be refused.
        QTRY_COMPARE_WITH_TIMEOUT(seen->titles.size(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!rejected.isEmpty(), 10000);
    }

    void share_and_revoke_are_reflected() {
        upload("Photo.png", png_bytes(Qt::red));
        auto window = listed_window();
        select(window.get(), "Photo.png");
        // A known text is put on the clipboard first, so a link left by something else cannot make
        // the check below pass.
        QApplication::clipboard()->setText("before");
        auto seen = answer_modals({ok_button()});
        // A successful share ends in a new listing, and that is where the "Yes" in column 5 comes
        // from.
        QVERIFY(wait_listed(window.get(), [&] { window->share_selected(); }));
        QCOMPARE(seen->texts.value(0), QString("Public share link created and copied to the clipboard."));
        QVERIFY2(QApplication::clipboard()->text().startsWith(service.site() + "/s/"),
                 qPrintable(QApplication::clipboard()->text()));
        QCOMPARE(table_of(window.get())->item(0, 5)->text(), QString("Yes"));
        // The list was filled again after sharing, and the revoke acts on the selection, so the
        // file is selected anew.
        select(window.get(), "Photo.png");
        QVERIFY(push_button(window.get(), "Revoke Share")->isEnabled());
        // No keeps the share.
        auto refused = answer_modals({button(QMessageBox::No)});
        window->revoke_selected();
        QTRY_COMPARE(refused->titles.size(), 1);
        QCOMPARE(refused->texts.value(0), QString("Revoke all active public share links for this file?"));
        // Answering No must stop before the service is asked, so no DELETE request may be in the
        // log.
        QCOMPARE(service.requests(QString(), "DELETE").size(), std::size_t(0));
        auto revoked = answer_modals({button(QMessageBox::Yes), ok_button()});
        QVERIFY(wait_listed(window.get(), [&] { window->revoke_selected(); }));
        QCOMPARE(revoked->texts.value(1), QString("Public sharing has been revoked."));
        QCOMPARE(table_of(window.get())->item(0, 5)->text(), QString("No"));
    }

    // The user types a name without the extension, and the window adds the old extension in lower
    // case. "OTHER" becomes OTHER.png and clashes with other.png because names are compared
    // without regard to case. Photo.PNG renamed to "Photo" is still sent as Photo.png, so the file
    // does not clash with itself.
    void rename_keeps_the_extension_data() {
        QTest::addColumn<QString>("old_name");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("sent");    // empty: nothing sent
        QTest::addColumn<QString>("message"); // the warning, if any
        QTest::newRow("upper-case extension") << "Photo.PNG" << "Photo" << "Photo.png" << "";
        QTest::newRow("trimmed answer") << "a.jpeg" << "  Holiday  " << "Holiday.jpeg" << "";
        QTest::newRow("unchanged") << "Same.png" << "Same" << "" << "";
        QTest::newRow("taken in another case") << "Photo.png" << "OTHER" << ""
                                               << "A Cloud file already has that name.";
        QTest::newRow("path separator") << "Photo.png" << "a/b" << ""
                                        << "Enter a valid filename without path separators.";
        QTest::newRow("unsupported extension") << "Photo.gif" << "x" << "" << "Unsupported image filename extension.";
    }
    void rename_keeps_the_extension() {
        QFETCH(QString, old_name);
        QFETCH(QString, answer);
        QFETCH(QString, sent);
        QFETCH(QString, message);
        upload(old_name, png_bytes(Qt::red));
        // A second file is needed for the row in which the new name is already taken.
        upload("other.png", png_bytes(Qt::blue));
        auto window = listed_window();
        select(window.get(), old_name);
        // A .gif is refused before the name is asked for, so its queue holds just the OK for the
        // warning. The "unchanged" row is the reverse case: a name is asked for, but no warning
        // follows.
        QList<Answer> answers;
        if (!old_name.endsWith(".gif"))
            answers << text_value(answer);
        if (!message.isEmpty())
            answers << ok_button();
        auto seen = answer_modals(answers);
        // These rows must end inside the window: an unchanged, taken or invalid name is settled
        // without the service. The short wait lets a request sent by mistake reach the log before
        // it is checked.
        if (sent.isEmpty()) {
            window->rename_selected();
            QTRY_COMPARE(seen->titles.size(), int(answers.size()));
            if (!message.isEmpty())
                QCOMPARE(seen->texts.last(), message);
            if (!old_name.endsWith(".gif"))
                QCOMPARE(seen->texts.value(0), QString("New filename (the %1 extension is preserved):")
                                                   .arg(name_extension(old_name)));
            QTest::qWait(100);
            QCOMPARE(service.requests(QString(), "PATCH").size(), std::size_t(0));
            return;
        }
        // After a real rename the list is fetched again, with the new name present and the old one
        // gone. For Photo.PNG the two differ just in case, so this check relies on row_named
        // comparing exactly.
        QVERIFY(wait_listed(window.get(), [&] { window->rename_selected(); }));
        QVERIFY2(row_named(table_of(window.get()), sent) >= 0, qPrintable(sent));
        QCOMPARE(row_named(table_of(window.get()), old_name), -1);
    }

    // An editor opened from the cloud list may have changed the file, so closing it refreshes the
    // list. The cancel signal and the close both occur here, and together they must cause a single
    // listing.
    void open_returns_and_refreshes_once() {
        upload("Photo.png", png_bytes(Qt::red, QSize(120, 80)));
        auto window = listed_window();
        select(window.get(), "Photo.png");
        // Clearing the log after the first listing means the count at the end covers just what the
        // opening and closing caused.
        service.clear_log();
        window->open_selected();
        ScreenshotEditor *editor = nullptr;
        // The editor appears as a separate top-level window once the private fetch is done, so the
        // application's windows are searched again until a visible one is found.
        QTRY_VERIFY_WITH_TIMEOUT((editor = [] {
                                     for (QWidget *w : QApplication::topLevelWidgets())
                                         if (auto *e = qobject_cast<ScreenshotEditor *>(w); e && e->isVisible())
                                             return e;
                                     return static_cast<ScreenshotEditor *>(nullptr);
                                 }()),
                                 10000);
        QVERIFY(editor->document_mode());
        QVERIFY(!editor->import_from_cloud);
        // The spy is attached before the editor closes, so the resulting listing cannot be missed.
        // The wait after the first signal gives a second, unwanted listing time to show up.
        QSignalSpy listed(window.get(), &CloudFileManagerWindow::files_listed);
        emit editor->cancelled();
        editor->close();
        QVERIFY(listed.wait(10000));
        QTest::qWait(300);
        QCOMPARE(listed.size(), 1);
        QCOMPARE(service.requests("/v1/cloud/files", "GET").size(), std::size_t(1));
    }

    void import_into_editor_and_closed_target() {
        upload("Photo.png", png_bytes(Qt::red));
        upload("notes.pdf", QByteArray(4, 'n'), "application/pdf");
        auto window = listed_window();
        // A plain pointer, because the test deletes the editor halfway through to act out a
        // destination that was closed.
        auto *editor = new ScreenshotEditor(QImage(200, 150, QImage::Format_RGB32), nullptr, true);
        QVERIFY(wait_listed(window.get(), [&] { window->set_graphic_import_target(editor); }));
        select(window.get(), "Photo.png");
        QVERIFY(push_button(window.get(), "Import into Editor")->isEnabled());
        QSignalSpy shown(editor, &QWidget::windowTitleChanged);
        window->import_selected_into_editor();
        // The test never shows the editor itself, so its becoming visible is the sign that the
        // import has reached it.
        QTRY_VERIFY_WITH_TIMEOUT(editor->isVisible(), 10000);
        // Another file that is no screenshot: the user is told to pick one.
        select(window.get(), "notes.pdf");
        auto pick = answer_modals({ok_button()});
        window->import_selected_into_editor();
        QTRY_COMPARE(pick->texts.value(0), QString("Select a screenshot."));
        // The window is not told directly that its target is gone. The button stays enabled until
        // the next import attempt, which must notice the deletion without touching the editor,
        // tell the user and then disable the button.
        delete editor;
        select(window.get(), "Photo.png");
        QVERIFY(push_button(window.get(), "Import into Editor")->isEnabled());
        auto closed = answer_modals({ok_button()});
        window->import_selected_into_editor();
        QTRY_COMPARE(closed->texts.value(0), QString("The destination editor is closed."));
        QCOMPARE(closed->titles.value(0), QString("Import Image"));
        QVERIFY(!push_button(window.get(), "Import into Editor")->isEnabled());
    }

    // The saved file must equal the upload byte for byte, so the download may not be decoded and
    // written out as a new image. The folder is new and empty, so the file's existence shows that
    // the save took place.
    void save_as_writes_the_bytes() {
        const QByteArray bytes = png_bytes(Qt::magenta);
        upload("Photo.png", bytes);
        auto window = listed_window();
        select(window.get(), "Photo.png");
        QTemporaryDir dir;
        const QString path = dir.filePath("saved.png");
        auto seen = answer_modals({file(path)});
        window->save_selected();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 10000);
        QCOMPARE(seen->titles.value(0), QString("Save Vexmira Cloud file"));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), bytes);
    }

    // The preview is fetched once per file and shown again from the cache; a non-screenshot hides it.
    void hover_preview_fetched_once() {
        const QString id = upload("Photo.png", png_bytes(Qt::red, QSize(400, 300)));
        upload("notes.pdf", QByteArray(4, 'n'), "application/pdf");
        auto window = listed_window();
        QTableWidget *table = table_of(window.get());
        // Row positions and mouse moves mean something only once the window is on screen and laid
        // out.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QLabel *preview = nullptr;
        // The preview is a label inside the table's viewport and exists, hidden, before the first
        // hover. Its position is therefore in the same coordinates as the rows.
        for (QLabel *l : table->viewport()->findChildren<QLabel *>())
            preview = l;
        QVERIFY(preview && !preview->isVisible());
        const int photo = row_named(table, "Photo.png");
        const int notes = row_named(table, "notes.pdf");
        const QPoint on_photo = table->visualRect(table->model()->index(photo, 0)).center();
        const QPoint on_notes = table->visualRect(table->model()->index(notes, 0)).center();
        const QString object_path = "/v1/cloud/screenshots/" + id;

        QTest::mouseMove(table->viewport(), on_photo);
        QTRY_VERIFY_WITH_TIMEOUT(preview->isVisible() && !preview->pixmap().isNull(), 10000);
        // The picture is 400 by 300, larger than the allowed 314 by 219, so it has to be scaled
        // down to pass.
        QVERIFY(preview->pixmap().width() <= 314 && preview->pixmap().height() <= 219);
        // The preview starts 15 pixels to the right of the second column's left edge, which keeps
        // the name under the mouse readable.
        QCOMPARE(preview->x(), table->columnViewportPosition(1) + 15);
        QTest::mouseMove(table->viewport(), on_notes);
        // Hiding happens during the mouse move itself, so there is nothing to wait for.
        QVERIFY(!preview->isVisible());
        // The pointer leaves the table and comes back, which starts a new hover on the same row.
        // The preview must show again, yet the log still holds one request for the picture.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(table->viewport(), &leave);
        QTest::mouseMove(table->viewport(), on_photo);
        QTRY_VERIFY_WITH_TIMEOUT(preview->isVisible() && !preview->pixmap().isNull(), 10000);
        QCOMPARE(service.requests(object_path, "GET").size(), std::size_t(1));
    }

    // Local PNG and JPEG files dropped on the table are uploaded, each with its message; the rest are listed.
    void upload_by_drop() {
        QTemporaryDir dir;
        const QByteArray red = png_bytes(Qt::red), blue = jpeg_bytes(Qt::blue);
        // Writes a file into the temporary folder and returns its full path. The file is closed as
        // the lambda returns, so its contents are on disk before the drop reads them.
        auto write = [&](const QString &name, const QByteArray &bytes) {
            QFile f(dir.filePath(name));
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
            return f.fileName();
        };
        QDir(dir.path()).mkdir("folder");
        // A mixed drop: a folder, an unsupported type, two images and a remote address. two.JPG
        // shows that the extension is matched without regard to case. The remote address has no
        // local file, so it is neither uploaded nor named in the refusal text.
        const QList<QUrl> urls = {QUrl::fromLocalFile(dir.filePath("folder")),
                                  QUrl::fromLocalFile(write("paper.pdf", "%PDF")),
                                  QUrl::fromLocalFile(write("one.png", red)),
                                  QUrl::fromLocalFile(write("two.JPG", blue)),
                                  QUrl("https://example.com/remote.png")};
        auto window = listed_window();
        auto *mime = new QMimeData;
        mime->setUrls(urls);
        // Three dialogs are expected: one for the refused items and one for each of the two
        // uploads.
        auto seen = answer_modals({ok_button(), ok_button(), ok_button()}, 20000);
        drop_on(table_of(window.get()), mime, QPoint(50, 50));
        QTRY_COMPARE_WITH_TIMEOUT(seen->titles.size(), 3, 20000);
        delete mime;
        QCOMPARE(seen->texts.value(0), QString("This first drag-and-drop checkpoint accepts PNG and JPEG images "
                                               "only.\n\nNot uploaded:\nfolder\npaper.pdf"));
        // The refusals are reported first, but the two uploads may finish in either order, so
        // their messages are sorted before the comparison.
        QStringList done = seen->texts.mid(1);
        done.sort();
        QCOMPARE(done, QStringList({"Uploaded successfully:\n\none.png", "Uploaded successfully:\n\ntwo.JPG"}));
        // Asks the service what it received, since the dialogs alone would not show the content
        // type or an extra upload.
        const Json uploads = service.control("GET", "uploads");
        QCOMPARE(uploads.size(), std::size_t(2));
        std::map<std::string, std::string> types;
        for (const Json &u : uploads)
            types[str(u["original_filename"])] = str(u["content_type"]);
        QCOMPARE(types["one.png"], std::string("image/png"));
        QCOMPARE(types["two.JPG"], std::string("image/jpeg"));
        QTRY_COMPARE_WITH_TIMEOUT(table_of(window.get())->rowCount(), 2, 10000);
    }

    // A cloud file dropped on the tree lands in the folder, never outside it and never over a file unasked.
    void download_by_drop_data() {
        // The cloud name is text from the service and may not be a valid local filename. Just the
        // part after the last slash or backslash is kept, so "../../escape.png" becomes
        // escape.png. A reserved device name gets an underscore in front, and a colon is replaced
        // by one.
        QTest::addColumn<QString>("cloud_name");
        QTest::addColumn<QString>("saved_name");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("replace"); // the answer to "Replace it?": 0 none asked, 1 Yes, 2 No
        QTest::newRow("plain") << "Photo.png" << "Photo.png" << false << 0;
        QTest::newRow("folder parts") << "../../escape.png" << "escape.png" << false << 0;
        QTest::newRow("windows parts") << "C:\\temp\\win.png" << "win.png" << false << 0;
        QTest::newRow("windows device") << "NUL.png" << "_NUL.png" << false << 0;
        QTest::newRow("stream separator") << "a.png:x" << "a.png_x" << false << 0;
        QTest::newRow("existing, kept") << "Photo.png" << "Photo.png" << true << 2;
        QTest::newRow("existing, replaced") << "Photo.png" << "Photo.png" << true << 1;
    }
    void download_by_drop() {
        QFETCH(QString, cloud_name);
        QFETCH(QString, saved_name);
        QFETCH(bool, exists);
        QFETCH(int, replace);
        const QByteArray bytes = png_bytes(Qt::darkGreen);
        const QString id = upload("Photo.png", bytes);
        // The awkward names are set by a direct request, because the window's own rename refuses
        // path separators.
        if (cloud_name != "Photo.png") {
            HttpRequest q = HttpRequest::json("PATCH", service.site() + "/v1/cloud/files/" + id + "/rename",
                                              Json{{"filename", cloud_name.toStdString()}});
            q.set_bearer(token);
            HttpClient().perform(q);
        }
        auto window = listed_window();
        // The table shows the cloud name unchanged; it is cleaned when the file is saved.
        QCOMPARE(table_of(window.get())->item(0, 0)->text(), cloud_name);
        // The destination is a folder within another temporary folder, so a file written one level
        // too high would land in a place that is checked at the end and removed afterwards.
        QTemporaryDir home(QDir::home().filePath("dropXXXXXX"));
        QTemporaryDir dir(home.filePath("innerXXXXXX"));
        const QString target = QDir(dir.path()).filePath(saved_name);
        // The inner scope closes the old file before the download starts, so its contents are on
        // disk when the window finds it.
        if (exists) {
            QFile old(target);
            old.open(QIODevice::WriteOnly);
            old.write("old bytes");
        }
        QTableWidget *table = table_of(window.get());
        QMimeData *mime = table->model()->mimeData({table->model()->index(0, 0)});
        QVERIFY(mime);
        QList<Answer> answers;
        // The number of dialogs depends on the row: a plain download shows one result, a replaced
        // file shows the question and the result, and a kept file shows just the question because
        // nothing is copied after No.
        if (replace)
            answers << button(replace == 1 ? QMessageBox::Yes : QMessageBox::No);
        if (replace != 2)
            answers << ok_button();
        auto seen = answer_modals(answers);
        // The drop point names the folder; the window writes into it.
        window->download_cloud_file(id, QString::fromUtf8(mime->data(CLOUD_MIME)).section('\n', 1), dir.path());
        delete mime;
        QTRY_COMPARE_WITH_TIMEOUT(seen->titles.size(), int(answers.size()), 10000);
        if (replace)
            QCOMPARE(seen->texts.value(0),
                     QString("%1 already exists in:\n\n%2\n\nReplace it?").arg(saved_name, dir.path()));
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), replace == 2 ? QByteArray("old bytes") : bytes);
        if (replace != 2)
            QCOMPARE(seen->texts.last(), "Copied from My Vexmira Cloud to My Computer:\n\n" + target);
        // Nothing landed outside the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{saved_name});
        QCOMPARE(QDir(home.path()).entryList(QDir::Files), QStringList());
    }

    // A drop on the tree itself: into the folder shown, and the refusals for unknown and non-image files.
    void drop_on_the_tree() {
        const QByteArray bytes = png_bytes(Qt::darkBlue);
        const QString id = upload("Tree.png", bytes);
        const QString pdf = upload("doc.pdf", "%PDF", "application/pdf");
        auto window = listed_window();
        QTreeView *tree = window->findChild<QTreeView *>();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // A point near the bottom edge, meant to lie below the rows, so that the drop is not on a
        // particular entry.
        const QPoint empty(tree->viewport()->width() / 2, tree->viewport()->height() - 5);
        // The id decides: "gone" is in no listing and cannot be identified, the PDF is known but
        // is not an image, and Tree.png is copied. The name in the payload alone is not enough, as
        // Gone.png shows.
        const struct {
            QByteArray payload;
            QString text;
        } cases[] = {
            {"gone\nGone.png", "Vexmira could not identify the Cloud file."},
            {(pdf + "\ndoc.pdf").toUtf8(),
             "Cloud-to-computer drag-and-drop is currently available for image files. General-file download "
             "support is the next Cloud API upgrade."},
            {(id + "\nTree.png").toUtf8(), "Copied from My Vexmira Cloud to My Computer:\n\n" +
                                               QDir::home().filePath("Tree.png")},
        };
        for (const auto &c : cases) {
            auto *mime = new QMimeData;
            mime->setData(CLOUD_MIME, c.payload);
            auto seen = answer_modals({ok_button()});
            drop_on(tree, mime, empty);
            QTRY_COMPARE_WITH_TIMEOUT(seen->texts.size(), 1, 10000);
            QCOMPARE(seen->texts.value(0), c.text);
            delete mime;
        }
        QFile saved(QDir::home().filePath("Tree.png"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), bytes);
        // This file lies in the real home folder, not in a temporary one. Left behind, it would
        // make the next run meet the question about replacing it, for which no answer is queued.
        saved.remove();
    }
};

// Creates the application object the widgets need and runs the slots above. The include after it
// is required because the class with Q_OBJECT is defined in a source file, so its generated code
// has to be compiled here.
QTEST_MAIN(CloudManagerTest)
#include "cloud_manager_test.moc"
