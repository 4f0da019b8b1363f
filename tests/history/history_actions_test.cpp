// The History window's network actions and picture frames on the offscreen platform, against the
// stand-in service: real uploads, real share links, real frame pairing.

#include "history_fixture.h"

#include "core/app_info.h"

// Drives the History window through naming, sharing, saving, opening, importing and sending
// pictures, and checks what the user and the service get to see. A typical test uploads pictures,
// builds a Fixture window around their entries, queues the answers to the expected dialogs,
// triggers the action and then compares texts, files, clipboard and request log. The answers have
// to be queued before the action, because the dialogs come up while it runs. The service, its
// config and the account token are shared through the base class, so init() resets the service
// before each test and each data row.
class HistoryActionsTest : public HistoryServiceTest {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, whereas init() runs again for each data row.
    // The service process is therefore shared, and its contents have to be reset rather than
    // restarted.
    void initTestCase() { start_service(); }
    void cleanupTestCase() { stop_catching(); }
    void init() { reset_service(); }

    // Qt Test runs a slot ending in _data first and then calls the slot without that ending once
    // per row. QFETCH finds a column by its name and type, so both must stay equal in the two
    // slots.
    void file_names_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("object id") << "https://x.test/v1/cloud/screenshots/obj7" << "vexmira-obj7";
        // Slashes at the end are dropped before the last segment is taken, and the case of the
        // extension is kept.
        QTest::newRow("trailing slashes") << "https://x.test/f/pic.JPG//" << "vexmira-pic.JPG";
        // With its last slash gone, the host is what follows the final remaining slash, so it
        // becomes the name.
        QTest::newRow("nothing after the slash") << "https://x.test/" << "vexmira-x.test";
        // Nothing is left once the slashes are removed, so the fixed fallback name is expected,
        // extension included.
        QTest::newRow("only slashes") << "///" << "vexmira-screenshot.png";
        // Names from old or edited addresses stay inside the chosen folder on every platform.
        QTest::newRow("backslashes") << "https://x.test/a\\..\\..\\evil.png" << "vexmira-evil.png";
        // A colon after a leading drive letter cuts off everything up to it. In the next row the
        // colon stands later in the name and turns into an underscore instead.
        QTest::newRow("a drive") << "https://x.test/C:evil.png" << "vexmira-evil.png";
        QTest::newRow("a stream separator") << "https://x.test/pic.png:hidden" << "vexmira-pic.png_hidden";
        // The tab and the line break are removed without a replacement, so the letters on both
        // sides join up.
        QTest::newRow("control characters") << "https://x.test/a\tb\n.png" << "vexmira-ab.png";
        // The backslash counts as a separator, which leaves two dots as the last segment. That is
        // no usable file name, so the fallback takes over.
        QTest::newRow("only a dot segment") << "https://x.test/a\\.." << "vexmira-screenshot.png";
    }
    void file_names() {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QCOMPARE(HistoryWindow::_file_name(url), name);
    }

    // Rows: 0 object A without a link, 1 object B with a stored link, 2 a share link, 3 legacy.
    void share_data() {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<bool>("signed_in");
        QTest::addColumn<QString>("answer"); // "yes", "no" or "" (no question expected)
        QTest::addColumn<QStringList>("texts");
        // Counts the share requests for object A alone, the one private entry here that has no
        // link yet.
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("copied");
        const QString ask_one = "Create public sharing links for 1 private screenshot?\n\nAnyone who receives these "
                                "links will be able to view those screenshots.";
        // Both links are known already, so being signed out does not matter and the service is not
        // asked for anything.
        QTest::newRow("every link stored, signed out")
            << QList<int>{1, 2} << false << "" << QStringList{"2 public share links copied to your clipboard.\n"
                                                              "2 existing links were reused."}
            << 0 << true;
        // A needs a link and B has one, so the question speaks of 1 private screenshot, one POST
        // is made, and the closing text counts 1 new and 1 reused out of 2.
        QTest::newRow("one made, one reused")
            << QList<int>{0, 1} << true << "yes"
            << QStringList{ask_one + "\n\n1 selected link is already shared and will be reused.",
                           "2 public share links copied to your clipboard.\n1 new link was created.\n"
                           "1 existing link was reused."}
            << 1 << true;
        // One missing link stops the whole action: B's stored link is not copied either.
        QTest::newRow("some missing, signed out")
            << QList<int>{0, 1} << false << ""
            << QStringList{"Please sign in to your Vexmira account before creating public sharing links."} << 0
            << false;
        QTest::newRow("question answered No") << QList<int>{0} << true << "no" << QStringList{ask_one} << 0 << false;
        // The legacy entry is refused before the question is put, although A could have been
        // shared and the user is signed in.
        QTest::newRow("legacy among them")
            << QList<int>{0, 3} << true << "" << QStringList{"Share Selected works with Vexmira Cloud screenshots only."}
            << 0 << false;
    }
    void share() {
        QFETCH(QList<int>, rows);
        QFETCH(bool, signed_in);
        QFETCH(QString, answer);
        QFETCH(QStringList, texts);
        QFETCH(int, requests);
        QFETCH(bool, copied);
        const QString a = upload(png(30, 20, Qt::red));
        const QString b = upload(png(30, 20, Qt::blue));
        const QString stored_b = config.share_prefix + QStringLiteral("stored-b");
        const QString c = config.share_prefix + QStringLiteral("given-c");
        // B carries its stored link as the second argument of entry(), while C is itself a share
        // address. The order of this list gives the row numbers used in the data table.
        Fixture f(config, {entry(a), entry(b, stored_b), entry(c), entry(put_legacy("d.png", png(5, 5, Qt::gray)))},
                  signed_in ? token : QString());
        f.select(rows);
        service.clear_log();
        QList<Answer> answers;
        if (!answer.isEmpty())
            answers << button(answer == "yes" ? QMessageBox::Yes : QMessageBox::No);
        // Adds an Ok for the closing message, if one is expected. A "yes" row has two texts and
        // gets Yes then Ok, a "no" row has one text and gets just No, and a row without a question
        // gets just Ok.
        if (texts.size() > answers.size())
            answers << button(QMessageBox::Ok);
        auto seen = answer_modals(answers);
        f.window->share_selected();
        QVERIFY(settle(seen, int(texts.size())));
        QCOMPARE(seen->texts, texts);
        for (const QString &title : seen->titles)
            QCOMPARE(title, QStringLiteral("Share selected"));
        QCOMPARE(int(service.requests(QUrl(config.cloud_screenshot_prefix).path() + id_of(a) + "/share", "POST").size()),
                 requests);
        const QString made = f.store->share_url_for(a);
        // A link may be in the store exactly when a request was made for it, so a refused or
        // declined run must not leave one behind.
        QCOMPARE(made.isEmpty(), requests == 0);
        QStringList expected;
        // Builds the expected clipboard in row order, so rows 0 and 1 give the new link and then
        // B's stored one. Row 3 lies beyond the list, where value() gives an empty string. That
        // does no harm, since the row with the legacy entry copies nothing.
        for (int r : rows)
            expected << QStringList{made, stored_b, c}.value(r);
        // The text "before" stands for a clipboard the action did not touch.
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 copied ? expected.join(QLatin1Char('\n')) : QStringLiteral("before"));
        // The caption must be back at its resting text after a refusal or a No as well as after a
        // success.
        QCOMPARE(f.button("btn_share")->text(), QStringLiteral("Share selected"));
    }

    void share_failures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<QString>("text");
        // An error text sent by the service is shown word for word. The next row has none, so
        // there the window words the message itself and names the status.
        QTest::newRow("session ended") << 401 << R"({"ok":false,"error":"Please sign in again."})" << false
                                       << "Please sign in again.";
        QTest::newRow("no error text") << 500 << R"({"ok":false})" << false
                                       << "Vexmira could not create a sharing link (HTTP 500).";
        QTest::newRow("not JSON") << 502 << "<html>bad gateway</html>" << false << "The server answered HTTP 502.";
        // Success is claimed with status 201, but the address does not begin with the configured
        // share prefix. The link is rejected instead of being stored or copied.
        QTest::newRow("link elsewhere") << 201 << R"({"ok":true,"share_url":"https://elsewhere.test/s/x"})" << false
                                        << "Vexmira Cloud did not return a valid sharing link.";
        // The status and body are unused in this row. The expected text is just the beginning of
        // the message, which is why the test compares with startsWith().
        QTest::newRow("service unreachable") << 0 << "" << true << "Could not reach 127.0.0.1: ";
    }
    void share_failures() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, unreachable);
        QFETCH(QString, text);
        const QString a = upload(png(30, 20, Qt::red));
        const QString b = upload(png(30, 20, Qt::green));
        // The window gets a copy, so a changed address does not reach the other tests, and the two
        // uploads above still go to the running service.
        ServiceConfig used = config;
        if (unreachable)
            used.api_base = QStringLiteral("http://127.0.0.1:%1").arg(closed_port());
        else
            service.script({{"path", (QUrl(b).path() + "/share").toStdString()}, {"method", "POST"}, {"status", status},
                            {"body", body.toStdString()}});
        Fixture f(used, {entry(a), entry(b)}, token);
        f.select({0, 1});
        auto seen = answer_modals({button(QMessageBox::Yes), button(QMessageBox::Ok)});
        f.window->share_selected();
        QVERIFY(settle(seen, 2));
        // The second text is the failure message, as the first is the question before sharing.
        // value(1) gives an empty string if it is missing, so the check fails with output instead
        // of stopping on a bad index.
        QVERIFY2(seen->texts.value(1).startsWith(text), qPrintable(seen->texts.value(1)));
        // A run that fails partway copies nothing, not even the link already made for A.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        // A link made before the failure stays stored; the failed one is not.
        QCOMPARE(f.store->share_url_for(a).isEmpty(), unreachable);
        QVERIFY(f.store->share_url_for(b).isEmpty());
    }

    void save_one() {
        const QByteArray picture = png(40, 30, Qt::darkCyan);
        const QString a = upload(picture);
        Fixture f(config, {entry(a)}, token);
        f.select({0});
        QTemporaryDir out;
        // The name is typed without an extension so that the test can see ".png" being added from
        // the chosen filter.
        const QString typed = QDir(out.path()).filePath(QStringLiteral("mine"));
        QString proposed, filter;
        // The lambda writes to locals by reference while the dialog is up, so these have to
        // outlive the action. The settle() call below waits for both dialogs before the values are
        // read.
        auto seen = answer_modals({Answer(QStringLiteral("the save dialog"), &QFileDialog::staticMetaObject,
                                          [&](QWidget *w) {
                                              auto *dialog = static_cast<QFileDialog *>(w);
                                              // This is the object name of the input field inside
                                              // Qt's own file dialog. A system dialog would have
                                              // no such child, and the proposed name would then
                                              // stay empty and fail the comparison below.
                                              if (auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                                                  proposed = field->text();
                                              filter = dialog->nameFilters().join(";;");
                                              // Must come last, as it enters the typed path and
                                              // finishes the dialog. The proposed name has to be
                                              // read before it is overwritten.
                                              file(typed).run(w);
                                          }),
                                   button(QMessageBox::Ok)});
        f.button("btn_save")->click();
        QVERIFY(settle(seen, 2));
        QCOMPARE(proposed, QStringLiteral("vexmira-") + id_of(a));
        QCOMPARE(filter, QStringLiteral("Image (*.png);;All files (*)"));
        QCOMPARE(seen->texts.value(1), QStringLiteral("Saved:\n") + typed + QStringLiteral(".png"));
        // Compares whole files byte by byte, so a picture that was decoded and encoded again on
        // the way would be noticed.
        QCOMPARE(read_file(typed + QStringLiteral(".png")), picture);
        QCOMPARE(f.button("btn_save")->text(), QStringLiteral("Save image…"));
        // The exact list also shows that no part file and no "mine" without an extension was left
        // next to the result.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{"mine.png"});
        // The bearer header went to the object record only, never to the download address.
        bool downloaded = false;
        for (const Json &e : service.log()) {
            // The default keeps a log entry without a path from throwing. It gives an empty
            // string, which matches neither branch.
            const std::string path = e.value("path", std::string());
            const bool has_bearer = e["headers"].contains("authorization");
            // rfind() with start position 0 can match at the beginning alone, so this tests for a
            // prefix.
            if (path.rfind("/private/", 0) == 0) {
                downloaded = true;
                QVERIFY(!has_bearer);
            } else if (path == QUrl(a).path().toStdString()) {
                QVERIFY(has_bearer);
            }
        }
        // Without this flag the loop would also pass on a log that holds no download at all.
        QVERIFY(downloaded);
    }

    void save_many_data() {
        // In this table "A" and "B" stand for names made from the object ids, which are not known
        // until the upload. "c.png" stands for the legacy picture's name with its prefix.
        QTest::addColumn<QStringList>("existing"); // names already in the folder
        QTest::addColumn<bool>("one_fails");
        QTest::addColumn<QStringList>("written");  // expected new names, in row order
        QTest::newRow("free names") << QStringList{} << false << QStringList{"A", "B", "c.png"};
        // Both A and A-1 are taken, so the count goes on to 2 and the other two names are
        // unaffected.
        QTest::newRow("name clash") << QStringList{"A", "A-1"} << false << QStringList{"A-2", "B", "c.png"};
        // The number goes in front of the extension, so the file keeps its type: c.png becomes
        // c-1.png.
        QTest::newRow("clash with extension") << QStringList{"c.png"} << false << QStringList{"A", "B", "c-1.png"};
        // The failing picture is the last one, and the two saved before it stay in the folder.
        QTest::newRow("one of three fails") << QStringList{} << true << QStringList{"A", "B"};
        // An unrelated file at a part file's name is neither written over nor removed.
        QTest::newRow("a file at a part name") << QStringList{"A.part", "c.png.part"} << false
                                               << QStringList{"A", "B", "c.png"};
    }
    void save_many() {
        QFETCH(QStringList, existing);
        QFETCH(bool, one_fails);
        QFETCH(QStringList, written);
        const QByteArray pa = png(10, 10, Qt::red), pb = png(11, 11, Qt::blue), pc = png(12, 12, Qt::green);
        const QString a = upload(pa), b = upload(pb);
        // For the failing row this is a legacy address under which nothing was put, so the service
        // answers with a plain 404.
        const QString c = one_fails ? config.legacy_file_host_prefix + QStringLiteral("missing.png")
                                    : put_legacy(QStringLiteral("c.png"), pc);
        const auto name = [&](const QString &n) {
            return n == "A" ? "vexmira-" + id_of(a) : n == "B" ? "vexmira-" + id_of(b) : n == "c.png" ? "vexmira-c.png" : n;
        };
        QTemporaryDir out;
        for (QString n : existing) {
            // Turns the short names into real ones, part names included: "A.part" becomes
            // "vexmira-", the id of A and then ".part".
            n.replace("A", "vexmira-" + id_of(a)).replace("c.png", "vexmira-c.png");
            QFile e(QDir(out.path()).filePath(n));
            QVERIFY(e.open(QIODevice::WriteOnly));
            e.write("kept");
        }
        Fixture f(config, {entry(a), entry(b), entry(c)}, token);
        f.select({0, 1, 2});
        QString title;
        auto seen = answer_modals({Answer(QStringLiteral("the folder dialog"), &QFileDialog::staticMetaObject,
                                          [&](QWidget *w) {
                                              auto *dialog = static_cast<QFileDialog *>(w);
                                              title = dialog->windowTitle();
                                              dialog->setDirectory(out.path());
                                              // The dialog takes its choice from this field when
                                              // it is accepted, so the folder has to be written
                                              // here in addition to being made the current
                                              // directory.
                                              if (auto *field = dialog->findChild<QLineEdit *>(
                                                      QStringLiteral("fileNameEdit")))
                                                  field->setText(out.path());
                                              // accept() is protected in QFileDialog but public in
                                              // QDialog. The cast makes the call possible, and
                                              // being virtual it still runs the file dialog's own
                                              // version.
                                              static_cast<QDialog *>(dialog)->accept();
                                          }),
                                   button(one_fails ? QMessageBox::Ok : QMessageBox::Ok)});
        f.window->save_images();
        QVERIFY(settle(seen, 2));
        QCOMPARE(title, QStringLiteral("Choose a folder for 3 images"));
        const QList<QByteArray> bytes = {pa, pb, pc};
        // The expected names are in row order, so index i also picks the right picture bytes. When
        // one fails the list has two names, and the third picture is left to the checks further
        // down.
        for (int i = 0; i < written.size(); ++i) {
            QString n = written[i];
            // Keeps what follows the letter, so "A-2" becomes "vexmira-", the id of A and "-2".
            // Names of the legacy picture just get the prefix, as in "vexmira-c-1.png".
            n = n.startsWith("A") ? "vexmira-" + id_of(a) + n.mid(1) : n.startsWith("B") ? name("B") : "vexmira-" + n;
            QCOMPARE(read_file(QDir(out.path()).filePath(n)), bytes[i]);
        }
        // The files that were there first must still hold their own text, whether they clashed
        // with a final name or with a part name.
        for (QString n : existing)
            QCOMPARE(read_file(QDir(out.path()).filePath(n.replace("A", "vexmira-" + id_of(a)).replace("c.png", "vexmira-c.png"))),
                     QByteArray("kept"));
        if (one_fails) {
            // The summary counts the successes and then names the failed address with its reason.
            QCOMPARE(seen->texts.value(1), "Saved 2 of 3.\n\n" + c + ": The server answered HTTP 404.");
            QVERIFY(!QFileInfo::exists(QDir(out.path()).filePath("vexmira-missing.png.part")));
            QVERIFY(!QFileInfo::exists(QDir(out.path()).filePath("vexmira-missing.png")));
        } else {
            QCOMPARE(seen->texts.value(1), "Saved 3 images to:\n" + QDir(out.path()).absolutePath());
        }
    }

    // A download past the byte cap stops with a clear reason and leaves neither file nor part file.
    void download_cap_data() {
        // A switch between the two limits worked out in the test, not a number of bytes.
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<bool>("saved");
        QTest::newRow("under the cap") << qint64(1) << true;
        QTest::newRow("over the cap") << qint64(0) << false;
    }
    void download_cap() {
        QFETCH(qint64, cap);
        QFETCH(bool, saved);
        const QByteArray picture = png(300, 200, Qt::darkGreen);
        const QString url = put_legacy(QStringLiteral("big.png"), picture);
        QTemporaryDir out;
        const QString destination = QDir(out.path()).filePath(QStringLiteral("big.png"));
        // The first row allows exactly the picture's size, so a download that just reaches the
        // limit still has to succeed. For a picture of 1000 bytes the limits would be 1000 and
        // 500.
        const qint64 limit = cap ? picture.size() : picture.size() / 2;
        // Calls the download directly, without a window or a dialog. An empty error text means
        // success.
        const QString error = download_image(HistoryConstants::from(config), url, destination, QString(), nullptr, limit).error;
        QCOMPARE(error.isEmpty(), saved);
        QCOMPARE(QFileInfo::exists(destination), saved);
        QVERIFY(!QFileInfo::exists(destination + QStringLiteral(".part")));
        if (!saved)
            QVERIFY2(error.startsWith(QStringLiteral("The picture is larger than")), qPrintable(error));
    }

    void open_public_and_signed_out() {
        const QString a = upload(png(10, 10, Qt::red)), b = upload(png(10, 10, Qt::red));
        const QString shared = config.share_prefix + QStringLiteral("xyz");
        Fixture f(config, {entry(shared), entry(a), entry(b)}, QString());
        f.select({0, 1, 2});
        // The uploads above are in the log too, so it must be emptied for the last check to be
        // about opening alone.
        service.clear_log();
        auto seen = answer_modals({button(QMessageBox::Ok), button(QMessageBox::Ok)});
        f.window->open_selected();
        QVERIFY(settle(seen, 2));
        QCOMPARE(catcher.opened, QStringList{shared});
        // Each of the two private entries brings its own message, while the shared one has already
        // been passed on as an address to open.
        QCOMPARE(seen->texts, QStringList(2, "Please sign in to your Vexmira account before opening a private Cloud image."));
        QCOMPARE(seen->titles.value(0), QStringLiteral("Open private image"));
        QVERIFY(service.log().empty());
    }

    void open_private_then_close() {
        const QString a = upload(png(64, 48, Qt::magenta));
        Fixture f(config, {entry(a)}, token);
        f.select({0});
        f.button("btn_open")->click();
        ScreenshotEditor *editor = nullptr;
        // The predicate stores the editor as it looks for it, so the pointer is set as soon as the
        // wait succeeds. The picture has to be fetched first, hence the long limit.
        QVERIFY(eventually([&] { return (editor = f.window->findChild<ScreenshotEditor *>()) != nullptr; }, 30000));
        QVERIFY(editor->document_mode());
        QCOMPARE(editor->canvas()->base_image().size(), QSize(64, 48));
        // A plain document editor: its own default title, no import hooks.
        QCOMPARE(editor->windowTitle(), APP_NAME + QLatin1Char(' ') + APP_VERSION + QStringLiteral(" — Private Viewer / Editor"));
        QVERIFY(!editor->import_from_history);
        QVERIFY(!editor->import_from_cloud);
        // The private picture lies in one temporary file for as long as its editor is open.
        QCOMPARE(temp_files("vexmira-private-").size(), 1);
        editor->close();
        // The file goes away with the editor. This may take a turn of the event loop after
        // close(), so the test waits for it.
        QVERIFY(eventually([&] { return temp_files("vexmira-private-").isEmpty(); }));
    }

    void open_private_401() {
        const QString a = upload(png(10, 10, Qt::red));
        // The 401 is set on the object's own address and its body has no error text, so the
        // message checked below is worded by the program. It starts with the address of the entry.
        service.script({{"path", QUrl(a).path().toStdString()}, {"status", 401}, {"body", R"({"ok":false})"}, {"times", 0}});
        Fixture f(config, {entry(a)}, token);
        f.select({0});
        auto seen = answer_modal(button(QMessageBox::Ok));
        f.window->open_selected();
        QVERIFY(settle(seen, 1));
        QCOMPARE(seen->texts.value(0), a + ": Your Vexmira login session is no longer valid. Please sign in again.");
        // A refused fetch must leave neither a temporary file nor an empty editor behind.
        QVERIFY(temp_files("vexmira-private-").isEmpty());
        QVERIFY(!f.window->findChild<ScreenshotEditor *>());
    }

    void import_data() {
        QTest::addColumn<QList<int>>("rows"); // 0 object, 1 object, 2 share link
        QTest::addColumn<bool>("signed_in");
        QTest::addColumn<bool>("close_target");
        QTest::addColumn<QString>("text"); // empty: imported
        QTest::newRow("imported") << QList<int>{0} << true << false << "";
        QTest::newRow("two rows") << QList<int>{0, 1} << true << false << "Select one screenshot to import.";
        QTest::newRow("target closed") << QList<int>{0} << true << true << "The destination editor is closed.";
        QTest::newRow("share link") << QList<int>{2} << true << false << "Select a private Vexmira screenshot.";
        QTest::newRow("signed out") << QList<int>{0} << false << false << "Sign in to access this screenshot.";
    }
    void import() {
        QFETCH(QList<int>, rows);
        QFETCH(bool, signed_in);
        QFETCH(bool, close_target);
        QFETCH(QString, text);
        const QString a = upload(png(20, 20, Qt::yellow)), b = upload(png(20, 20, Qt::cyan));
        Fixture f(config, {entry(a), entry(b), entry(config.share_prefix + "s1")}, signed_in ? token : QString());
        // Importing is not offered until the window knows an editor to import into.
        QVERIFY(!f.button("btn_import_graphic")->isEnabled());
        // The guarded pointer turns null when the editor is destroyed. The test needs that to see
        // the editor go, and to delete it at the end without doing so twice.
        QPointer<ScreenshotEditor> editor = new ScreenshotEditor(QImage(100, 80, QImage::Format_RGB32), nullptr, true);
        editor->show();
        f.window->set_graphic_import_target(editor);
        QVERIFY(f.button("btn_import_graphic")->isEnabled());
        if (close_target) {
            editor->close();
            // Closing also destroys the editor, but not necessarily at once, so the test waits for
            // the pointer to clear before it tries the import.
            QVERIFY(eventually([&] { return editor.isNull(); }));
        }
        f.select(rows);
        if (text.isEmpty()) {
            f.button("btn_import_graphic")->click();
            // The imported picture arrives on the canvas as a single action, on top of the
            // unchanged base image of the editor.
            QVERIFY(eventually([&] { return editor->canvas()->actions().size() == 1; }, 30000));
            QVERIFY(eventually([&] { return temp_files("vexmira-import-").isEmpty(); }));
            // The target stays for further pictures.
            QVERIFY(f.button("btn_import_graphic")->isEnabled());
        } else {
            auto seen = answer_modal(button(QMessageBox::Ok));
            // click() does nothing on a disabled button, so with the target closed the button must
            // still be enabled here. The message tells the user why nothing can be imported, and
            // the button is disabled after that.
            f.button("btn_import_graphic")->click();
            QVERIFY(settle(seen, 1));
            QCOMPARE(seen->titles.value(0), QStringLiteral("Import Image"));
            QCOMPARE(seen->texts.value(0), text);
            // A wrong selection or a missing sign-in keeps the target, so the user can try again.
            // A closed editor is given up.
            QCOMPARE(f.button("btn_import_graphic")->isEnabled(), !close_target);
        }
        // Removes the editor where it is still open. In the closed row the pointer is null, and
        // deleting null has no effect.
        delete editor.data();
    }

    // ---- picture frames ------------------------------------------------------------------------------

    void frame_labels_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("label");
        QTest::newRow("name and region") << "Hall" << "Bay" << "Hall (Bay)";
        // A missing name is replaced by "Frame" while the region is still put in brackets. A
        // missing region drops the brackets as well.
        QTest::newRow("no name") << "" << "Harbor" << "Frame (Harbor)";
        QTest::newRow("no region") << "Hall" << "" << "Hall";
        QTest::newRow("neither") << "" << "" << "Frame";
    }
    void frame_labels() {
        QFETCH(QString, name);
        QFETCH(QString, region);
        QFETCH(QString, label);
        const FrameLink frame = FrameLinks::record_from(
            ordered_json{{"token", "t"}, {"frame_id", "f"}, {"frame_name", name.toStdString()}, {"region", region.toStdString()}});
        QCOMPARE(FrameLinks::label(frame), label);
    }

    void frames_file() {
        QTemporaryDir base;
        const QString path = QDir(base.path()).filePath("frames.json");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Two of the four elements are usable. The record without a token and the bare number
            // are skipped, and they do not spoil the records around them.
            f.write(R"([{"token":"t1","frame_id":"a","frame_name":"A","owner_name":"o","region":""},
                        {"frame_id":"untokened"}, 7,
                        {"token":"t2","frame_id":"b","frame_name":"B","owner_name":"o","region":"R"}])");
        }
        FrameLinks links(base.path());
        QCOMPARE(int(links.items().size()), 2);
        // Linking "a" again moves it to the end with its new token.
        QVERIFY(links.add(FrameLinks::record_from(ordered_json{{"token", "t3"}, {"frame_id", "a"}})).ok());
        // Reads the file afresh, so the checks are about what add() wrote to disk and not about
        // the list in memory.
        FrameLinks again(base.path());
        QCOMPARE(int(again.items().size()), 2);
        QVERIFY(again.items()[0]["frame_id"] == "b");
        QVERIFY(again.items()[1]["token"] == "t3");
        // The record is replaced as a whole: the old name "A" and owner "o" are gone, and missing
        // fields are written as empty strings. Comparing the text also fixes the order of the
        // keys, which ordered_json keeps.
        QCOMPARE(QString::fromStdString(again.items()[1].dump()),
                 QStringLiteral(R"({"token":"t3","frame_id":"a","frame_name":"","owner_name":"","region":""})"));
        // The file is indented by one space per level, and characters outside ASCII are written as
        // escapes.
        QCOMPARE(read_file(path), QByteArray::fromStdString(ordered_json::array({again.items()[0], again.items()[1]}).dump(1, ' ', true)));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask leaves the permission bits, and 0600 lets just the owner read and write. The
        // file holds the frames' tokens, so other accounts must not be able to read it.
        QCOMPARE(st.st_mode & 0777, 0600u);
        QVERIFY(!QFileInfo::exists(QDir(base.path()).filePath("frames.tmp")));
        QVERIFY(again.remove("b").ok());
        QCOMPARE(int(FrameLinks(base.path()).items().size()), 1);
    }

    void frames_file_unreadable_and_unwritable() {
        QTemporaryDir base;
        const QString path = QDir(base.path()).filePath("frames.json");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The text breaks off inside a string, so it cannot be parsed and the list starts out
            // empty.
            f.write("[{\"token\": \"cut sho");
        }
        FrameLinks links(base.path());
        QVERIFY(links.items().empty());
        QCOMPARE(read_file(path), QByteArray("[{\"token\": \"cut sho")); // nothing written at load
        // The first save moves the unreadable file aside and reports its new name, so its contents
        // are kept while the new list takes its place.
        const FramesSave first = links.add(FrameLinks::record_from(ordered_json{{"token", "t"}, {"frame_id", "x"}}));
        QVERIFY(first.ok());
        QVERIFY(!first.set_aside.isEmpty());
        QCOMPARE(read_file(first.set_aside), QByteArray("[{\"token\": \"cut sho"));
        // A write that fails keeps the file and the list as they were.
        const QByteArray before = read_file(path);
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path)); // a folder in the file's place: the rename over it fails
        const FramesSave failed = links.add(FrameLinks::record_from(ordered_json{{"token", "u"}, {"frame_id", "y"}}));
        QVERIFY(!failed.ok());
        // The list still holds "x" alone. A record that could not be saved must not appear as
        // linked in memory.
        QCOMPARE(int(links.items().size()), 1);
        // rmdir() succeeds on an empty folder alone, so this also shows that the failed save put
        // nothing inside it.
        QVERIFY(QDir().rmdir(path));
        Q_UNUSED(before);
    }

    void pairing_data() {
        QTest::addColumn<QString>("typed"); // "@" stands for the stand-in's code
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // The spaces around the code are there to be trimmed: the request must carry the bare
        // code.
        QTest::newRow("good code") << "  @  " << "Frame linked"
                                   << "Linked to Gallery (Isle).\n\nSelect pictures in the list and click Send to my frame.";
        QTest::newRow("bad code") << "NOPE" << "Link a picture frame" << "That pairing code is not valid.";
    }
    void pairing() {
        QFETCH(QString, typed);
        QFETCH(QString, title);
        QFETCH(QString, text);
        const QString code = new_frame("Gallery", "Isle");
        Fixture f(config, {entry(config.share_prefix + "s1")}, QString());
        QCOMPARE(f.button("btn_link")->text(), QStringLiteral("Link frame…"));
        // With no frame linked there is nothing to choose from, so the button has no menu and a
        // click leads straight to the code dialog.
        QVERIFY(!f.button("btn_link")->menu());
        // replace() changes the string it is called on, so a copy is used and the typed text stays
        // available for the comparison with the request.
        auto seen = answer_modals({text_value(QString(typed).replace("@", code)), button(QMessageBox::Ok)});
        f.button("btn_link")->click();
        QVERIFY(settle(seen, 2));
        QCOMPARE(seen->texts.value(0), QStringLiteral("In Second Life, touch your Vexmira frame to get a pairing code,\n"
                                                      "then enter it here:"));
        QCOMPARE(seen->titles.value(1), title);
        QCOMPARE(seen->texts.value(1), text);
        const auto sent = service.requests("/api/link", "POST");
        // The bad code is sent as well, since it is the service that decides whether a code is
        // valid.
        QCOMPARE(int(sent.size()), 1);
        QCOMPARE(QString::fromStdString(sent[0]["json"].value("code", std::string())),
                 QString(typed).replace("@", code).trimmed());
        // The computer's name goes along as the device, cut to 64 characters.
        QCOMPARE(QString::fromStdString(sent[0]["json"].value("device", std::string())),
                 QSysInfo::machineHostName().left(64));
        // Pairing works without an account, and the code alone identifies the frame.
        QVERIFY(!sent[0]["headers"].contains("authorization"));
        const bool good = title == "Frame linked";
        QCOMPARE(int(f.window->frame_links().items().size()), good ? 1 : 0);
        QCOMPARE(f.button("btn_link")->text(), good ? QStringLiteral("Frames") : QStringLiteral("Link frame…"));
        QVERIFY(f.button("btn_link")->isEnabled());
        if (good) {
            const QString frame_token = QString::fromStdString(f.frames_file()[0].value("token", std::string()));
            QVERIFY(!frame_token.isEmpty());
            // The token gives access to the frame's gallery, so it must not show up in a dialog.
            for (const QString &t : seen->texts)
                QVERIFY(!t.contains(frame_token));
            QCOMPARE(f.menu_texts("btn_link"), (QStringList{"Link another frame…", "-", "Unlink Gallery (Isle)"}));
        }
    }

    void cancelled_or_blank_code_sends_nothing_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancelled") << true;
        QTest::newRow("only spaces") << false;
    }
    void cancelled_or_blank_code_sends_nothing() {
        QFETCH(bool, cancel);
        Fixture f(config, {}, QString());
        auto seen = answer_modal(cancel ? reject() : text_value("   "));
        f.window->link_frame();
        QVERIFY(settle(seen, 1));
        // A request that should not happen cannot be waited for, so the test gives a late one a
        // short time to turn up.
        QTest::qWait(100);
        QVERIFY(service.requests("/api/link").empty());
    }

    void two_frames_and_relinking() {
        Fixture f(config, {entry(config.share_prefix + "s1")}, QString());
        // One frame lacks a region and the other a name, so the menus below also show the two
        // shortened labels.
        const QString one = new_frame("One", ""), two = new_frame("", "Dock");
        link(f, one);
        QCOMPARE(f.button("btn_send")->text(), QStringLiteral("Send to my frame"));
        QVERIFY(!f.button("btn_send")->menu());
        link(f, two);
        // From the second frame on, the button has to ask which one is meant: its caption changes
        // and it gets a menu with an entry per frame.
        QCOMPARE(f.button("btn_send")->text(), QStringLiteral("Send to frame"));
        QCOMPARE(f.menu_texts("btn_send"), (QStringList{"One", "Frame (Dock)"}));
        QCOMPARE(f.menu_texts("btn_link"), (QStringList{"Link another frame…", "-", "Unlink One", "Unlink Frame (Dock)"}));
        // Linking the first again: one record for it, at the end, with a new token.
        const ordered_json old = f.frames_file()[0];
        link(f, one);
        const ordered_json file = f.frames_file();
        QCOMPARE(int(file.size()), 2);
        QVERIFY(file[1]["frame_id"] == old["frame_id"]);
        QVERIFY(file[1]["token"] != old["token"]);
        // The menu follows the order of the file, so the frame linked last stands at the bottom.
        QCOMPARE(f.menu_texts("btn_send"), (QStringList{"Frame (Dock)", "One"}));
    }

    void send_data() {
        QTest::addColumn<QString>("answer"); // to the question about private pictures
        QTest::addColumn<bool>("sent");
        QTest::newRow("private picture, Yes") << "yes" << true;
        QTest::newRow("private picture, No") << "no" << false;
    }
    void send() {
        QFETCH(QString, answer);
        QFETCH(bool, sent);
        const QString a = upload(png(16, 16, Qt::darkRed));
        // Each row gets a frame name of its own, because gallery_of() finds the gallery by that
        // name.
        const QString name = QStringLiteral("Send %1").arg(QTest::currentDataTag());
        const QString code = new_frame(name, "");
        Fixture f(config, {entry(a)}, token);
        link(f, code);
        f.select({0});
        QVERIFY(f.button("btn_send")->isEnabled());
        // After a No there is no closing message, so one answer is queued. After a Yes a second
        // one is needed for the result.
        QList<Answer> answers{button(answer == "yes" ? QMessageBox::Yes : QMessageBox::No)};
        if (sent)
            answers << button(QMessageBox::Ok);
        auto seen = answer_modals(answers);
        f.button("btn_send")->click();
        QVERIFY(settle(seen, int(answers.size())));
        QCOMPARE(seen->texts.value(0), QStringLiteral("Sending 1 private screenshot to a frame requires Vexmira public "
                                                      "share links.\n\nCreate the required share links and send the "
                                                      "selected pictures to this frame?"));
        const Json gallery = gallery_of(name);
        if (sent) {
            QCOMPARE(seen->texts.value(1), "Sent 1 new picture to " + name +
                                               ".\n\nThe frame now has 1 pictures and will show the new ones within "
                                               "about 30 seconds.");
            // The frame receives the share link made during the sending, and the same link is kept
            // in the store for later use.
            QVERIFY(gallery == Json::array({f.store->share_url_for(a).toStdString()}));
        } else {
            QVERIFY(gallery == Json::array());
            // An empty gallery alone could also come from a rejected request, so the log must show
            // that none was made.
            QVERIFY(service.requests("/api/gallery/add").empty());
        }
        QCOMPARE(f.button("btn_send")->text(), QStringLiteral("Send to my frame"));
        QVERIFY(f.button("btn_send")->isEnabled());
    }

    void send_replies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("added, skipped") << 200 << R"({"ok":true,"added":1,"skipped":2,"count":5})"
                                        << "Sent 1 new picture to Shown.\n2 were already in the gallery.\n\nThe frame "
                                           "now has 5 pictures and will show the new ones within about 30 seconds.";
        // Numbers missing from the reply count as 0, here both the added pictures and the total.
        // Rejected pictures come as a list whose length is counted, so two elements give "2 could
        // not be used".
        QTest::newRow("rejected, numbers missing")
            << 200 << R"({"ok":true,"skipped":1,"rejected":["x","y"]})"
            << "Sent 0 new pictures to Shown.\n1 was already in the gallery.\n2 could not be used (only Vexmira "
               "shared image links can be shown).\n\nThe frame now has 0 pictures and will show the new ones within "
               "about 30 seconds.";
        QTest::newRow("refused") << 400 << R"({"ok":false,"error":"Gallery is full."})" << "Gallery is full.";
        // The window falls back on a message of its own with the status when the service gives no
        // error text.
        QTest::newRow("refused without text") << 503 << R"({"ok":false})" << "Sending failed (HTTP 503).";
    }
    void send_replies() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, text);
        const QString code = new_frame("Shown", "");
        Fixture f(config, {entry(config.share_prefix + "s1")}, QString());
        link(f, code);
        service.script({{"path", "/api/gallery/add"}, {"status", status}, {"body", body.toStdString()}});
        f.select({0});
        auto seen = answer_modal(button(QMessageBox::Ok));
        // Sends to the record directly, without the button. front() needs a list that is not
        // empty, which the link() call above provides.
        f.window->send_to(f.window->frame_links().items().front());
        QVERIFY(settle(seen, 1));
        QCOMPARE(seen->titles.value(0), QStringLiteral("Send to my frame"));
        QCOMPARE(seen->texts.value(0), text);
    }

    void send_refusals_data() {
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QString>("text");
        QTest::newRow("legacy among cloud entries")
            << true << "Current Vexmira Frames accept Vexmira shared images only.\n\nCapture or upload these images to "
                       "Vexmira Cloud first, then send them from History.";
        QTest::newRow("private while signed out")
            << false << "Please sign in to your Vexmira account before sending private Cloud screenshots to a frame.";
    }
    void send_refusals() {
        QFETCH(bool, legacy);
        QFETCH(QString, text);
        const QString code = new_frame("Refuser", "");
        // The first entry could be sent as it is, and the second is the one that is refused. The
        // test shows that one unsuitable picture holds back the whole selection.
        Fixture f(config, {entry(config.share_prefix + "s1"), entry(legacy ? config.legacy_file_host_prefix + "l.png" : config.object_url("obj99999"))}, QString());
        link(f, code);
        service.clear_log();
        f.select({0, 1});
        auto seen = answer_modal(button(QMessageBox::Ok));
        f.button("btn_send")->click();
        QVERIFY(settle(seen, 1));
        QCOMPARE(seen->texts.value(0), text);
        QVERIFY(service.requests("/api/gallery/add").empty());
    }

    void send_401_data() {
        QTest::addColumn<bool>("remove");
        QTest::newRow("No keeps the link") << false;
        QTest::newRow("Yes removes it") << true;
    }
    void send_401() {
        QFETCH(bool, remove);
        const QString code = new_frame("Gone", "Reef");
        Fixture f(config, {entry(config.share_prefix + "s1")}, QString());
        link(f, code);
        // For this path a 401 means that the frame no longer accepts its token. The error text "x"
        // is ignored, and the window asks about removing the link instead.
        service.script({{"path", "/api/gallery/add"}, {"status", 401}, {"body", R"({"ok":false,"error":"x"})"}});
        f.select({0});
        auto seen = answer_modal(button(remove ? QMessageBox::Yes : QMessageBox::No));
        f.button("btn_send")->click();
        QVERIFY(settle(seen, 1));
        QCOMPARE(seen->texts.value(0), QStringLiteral("The link to Gone (Reef) is no longer valid - the frame may have "
                                                      "been given away or reset.\n\nRemove this link? You can link the "
                                                      "frame again by touching it for a new code."));
        // Reads the file on disk, so a Yes has to remove the record for good and not just from the
        // window.
        QCOMPARE(int(f.frames_file().size()), remove ? 0 : 1);
        QCOMPARE(f.button("btn_link")->text(), remove ? QStringLiteral("Link frame…") : QStringLiteral("Frames"));
        // The share link is still selected, so the state of the button depends on whether a frame
        // is left to send to.
        QCOMPARE(f.button("btn_send")->isEnabled(), !remove);
    }

    void unlink_only_frame() {
        const QString code = new_frame("Leaving", "");
        Fixture f(config, {entry(config.share_prefix + "s1")}, QString());
        link(f, code);
        // Has to be read before unlinking, since the record is gone from the file afterwards and
        // the token is needed for the last check.
        const QString frame_token = QString::fromStdString(f.frames_file()[0].value("token", std::string()));
        f.select({0});
        auto seen = answer_modal(button(QMessageBox::Yes));
        QVERIFY(f.trigger("btn_link", "Unlink Leaving"));
        QVERIFY(settle(seen, 1));
        QCOMPARE(seen->titles.value(0), QStringLiteral("Unlink frame"));
        QCOMPARE(seen->texts.value(0),
                 QStringLiteral("Stop sending pictures to Leaving from this computer?\n\n(The frame keeps its pictures.)"));
        // The file is kept with an empty array in it, not deleted.
        QVERIFY(f.frames_file() == ordered_json::array());
        QCOMPARE(f.button("btn_link")->text(), QStringLiteral("Link frame…"));
        QCOMPARE(f.button("btn_send")->text(), QStringLiteral("Send to my frame"));
        QVERIFY(!f.button("btn_send")->isEnabled());
        // The service may hear of the unlinking a little after the window has updated, so the
        // request is waited for.
        QVERIFY(eventually([&] { return !service.requests("/api/link", "DELETE").empty(); }));
        // The request is authorized with the frame's own token. The window is signed out here, so
        // unlinking does not depend on an account.
        QCOMPARE(QString::fromStdString(service.requests("/api/link", "DELETE")[0]["headers"].value("authorization", std::string())),
                 "Bearer " + frame_token);
    }
};

// Supplies main() with an application object and runs the slots above. The moc output is included
// below it because a class with Q_OBJECT that is defined in a source file needs its generated code
// in the same translation unit.
QTEST_MAIN(HistoryActionsTest)
#include "history_actions_test.moc"
