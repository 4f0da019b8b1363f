// Private pictures fetched by the History window stay private: where they land and with which rights,
// what a refusal of the service does to the session, which addresses go to the desktop, and what every
// failure of the object record says.

#include "history_fixture.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTextDocument>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct stat lstat_of(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

QString private_folder() {
    return QDir::temp().filePath(vexmira::detail::private_folder_name());
}

} // namespace

class PrivatePicturesTest : public HistoryServiceTest {
    Q_OBJECT

private slots:
    void initTestCase() { start_service(); }
    void cleanupTestCase() { stop_catching(); }
    void init() { reset_service(); }

    // The picture shown in the editor is in a folder of this user closed to others, readable by its
    // owner alone; closing the editor deletes it, and the window's end removes the folder.
    void opened_picture_is_owner_only() {
        const QString a = upload(png(32, 24, Qt::darkBlue));
        {
            Fixture f(config, {entry(a)}, token);
            f.select({0});
            f.button("btn_open")->click();
            ScreenshotEditor *editor = nullptr;
            QVERIFY(eventually([&] { return (editor = f.window->findChild<ScreenshotEditor *>()) != nullptr; }, 30000));
            const QStringList files = QDir(private_folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
            QCOMPARE(files.size(), 1);
            QVERIFY2(files[0].startsWith(QLatin1String("vexmira-private-")), qPrintable(files[0]));
            const struct stat folder = lstat_of(private_folder());
            QVERIFY(S_ISDIR(folder.st_mode));
            QCOMPARE(folder.st_mode & 0777, mode_t(0700));
            QCOMPARE(folder.st_uid, ::geteuid());
            const struct stat file = lstat_of(QDir(private_folder()).filePath(files[0]));
            QVERIFY(S_ISREG(file.st_mode));
            QCOMPARE(file.st_mode & 0777, mode_t(0600));
            QCOMPARE(file.st_uid, ::geteuid());
            // Nothing of the picture sits in the shared temporary folder itself.
            QCOMPARE(QDir::temp().entryList({QStringLiteral("vexmira-private-*"), QStringLiteral("*.part")}, QDir::Files),
                     QStringList());
            editor->close();
            QVERIFY(eventually([&] { return temp_files("vexmira-private-").isEmpty(); }));
        }
        QVERIFY(!QFileInfo::exists(private_folder()));
    }

    // A link planted where the private folder goes (by another user of a shared temporary folder) is
    // never followed: the picture lands elsewhere, and the link's target stays empty.
    void planted_link_is_not_followed() {
        const QString a = upload(png(16, 16, Qt::darkGreen));
        const QString target = QDir::temp().filePath(QStringLiteral("planted-target"));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QFile::link(target, private_folder()));
        const auto cleanup = qScopeGuard([&] {
            QFile::remove(private_folder());
            QDir(target).removeRecursively();
        });
        Fixture f(config, {entry(a)}, token);
        f.select({0});
        f.button("btn_open")->click();
        ScreenshotEditor *editor = nullptr;
        QVERIFY(eventually([&] { return (editor = f.window->findChild<ScreenshotEditor *>()) != nullptr; }, 30000));
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), QStringList());
        QVERIFY(QFileInfo(private_folder()).isSymLink());
        editor->close();
    }

    // The window closing while downloads run leaves no file behind.
    void closing_with_downloads_running() {
        const QString a = upload(png(20, 20, Qt::red)), b = upload(png(20, 20, Qt::blue));
        for (const QString &url : {a, b}) {
            HttpRequest record = HttpRequest::get(url);
            record.set_bearer(token);
            const QString private_url =
                json_text(json_object_or_empty(HttpClient().perform(record).body), "private_url");
            service.script({{"path", QUrl(private_url).path().toStdString()}, {"status", 0}, {"delay_ms", 3000}});
        }
        service.clear_log();
        {
            Fixture f(config, {entry(a), entry(b)}, token);
            f.select({0, 1});
            f.window->open_selected();
            // Downloads have asked for their pictures and wait for them. The preview of the current row
            // asks for the same pictures, when it comes first, so the count may pass two.
            QVERIFY(eventually([&] {
                int n = 0;
                for (const Json &e : service.log())
                    n += e.value("path", std::string()).rfind("/private/", 0) == 0;
                return n >= 2;
            }));
        }
        QCOMPARE(temp_files("vexmira-private-"), QStringList());
        QVERIFY(!QFileInfo::exists(private_folder()));
    }

    // A 401 to any request made with the session token ends the session: the window forgets the token
    // (and says so to the program), so that it asks for sign-in instead of using a dead token.
    void refused_session_is_forgotten_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("open") << "open";
        QTest::newRow("import") << "import";
        QTest::newRow("save") << "save";
        QTest::newRow("share") << "share";
        QTest::newRow("send") << "send";
    }
    void refused_session_is_forgotten() {
        QFETCH(QString, action);
        const QString a = upload(png(12, 12, Qt::gray));
        if (action == "share" || action == "send")
            service.script({{"path", (QUrl(a).path() + "/share").toStdString()}, {"method", "POST"}, {"status", 401},
                            {"body", R"({"ok":false,"error":"Please sign in again."})"}});
        else
            // Every time: the preview of the row asks for the same record.
            service.script({{"path", QUrl(a).path().toStdString()}, {"status", 401}, {"body", R"({"ok":false})"}, {"times", 0}});
        const QString code = new_frame(QStringLiteral("Ended ") + action, QString());
        Fixture f(config, {entry(a)}, token);
        QSignalSpy rejected(f.window.get(), &HistoryWindow::session_rejected);
        if (action == "send")
            link(f, code);
        QPointer<ScreenshotEditor> target;
        if (action == "import") {
            target = new ScreenshotEditor(QImage(50, 40, QImage::Format_RGB32), nullptr, true);
            f.window->set_graphic_import_target(target);
        }
        const auto cleanup = qScopeGuard([&] { delete target.data(); });
        f.select({0});
        QVERIFY(f.button("btn_share")->isEnabled());
        QList<Answer> answers;
        if (action == "share" || action == "send")
            answers << button(QMessageBox::Yes);
        if (action == "save")
            answers << Answer(QStringLiteral("the save dialog"), &QFileDialog::staticMetaObject, [this](QWidget *w) {
                file(QDir(temp.path()).filePath(QStringLiteral("ended.png"))).run(w);
            });
        answers << button(QMessageBox::Ok);
        auto seen = answer_modals(answers);
        if (action == "open")
            f.window->open_selected();
        else if (action == "import")
            f.window->import_selected_into_editor();
        else if (action == "save")
            f.window->save_images();
        else if (action == "share")
            f.window->share_selected();
        else
            f.window->send_to(f.window->frame_links().items().front());
        QVERIFY(settle(seen, int(answers.size())));
        QVERIFY2(seen->texts.last().contains(QLatin1String("sign in again")), qPrintable(seen->texts.last()));
        QVERIFY(!f.window->session_token());
        QCOMPARE(rejected.count(), 1);
        // Signed out, the selection (a private picture without a link) can no longer be shared.
        QVERIFY(!f.button("btn_share")->isEnabled());
        QCOMPARE(f.button("btn_share")->toolTip(),
                 QStringLiteral("Sign in to create public links for the selected screenshots."));
    }

    // A 401 that answers a token already replaced by a new sign-in leaves the new token alone.
    void late_refusal_keeps_new_token() {
        const QString a = upload(png(12, 12, Qt::gray));
        service.script({{"path", QUrl(a).path().toStdString()}, {"status", 401}, {"body", R"({"ok":false})"}, {"delay_ms", 500}, {"times", 0}});
        Fixture f(config, {entry(a)}, token);
        QSignalSpy rejected(f.window.get(), &HistoryWindow::session_rejected);
        f.select({0});
        auto seen = answer_modal(button(QMessageBox::Ok));
        f.window->open_selected();
        f.window->set_session_token(QStringLiteral("fresh-token"));
        QVERIFY(settle(seen, 1));
        QCOMPARE(f.window->session_token().value_or(QString()), QStringLiteral("fresh-token"));
        QCOMPARE(rejected.count(), 0);
    }

    // Only web addresses go to the desktop; any other scheme gets a message and starts nothing.
    void open_schemes_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://example.test/pic.png" << true;
        QTest::newRow("http") << "http://example.test/pic.png" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("smb") << "smb://server/share/pic.png" << false;
        QTest::newRow("custom handler") << "vexmira-test-handler:run" << false;
        QTest::newRow("no host") << "http:pic.png" << false;
    }
    void open_schemes() {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        UrlCatcher others;
        for (const char *scheme : {"file", "smb", "vexmira-test-handler"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &others, "open");
        const auto restore = qScopeGuard([] {
            for (const char *scheme : {"file", "smb", "vexmira-test-handler"})
                QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        });
        Fixture f(config, {entry(url)}, QString());
        f.select({0});
        std::shared_ptr<SeenDialogs> seen;
        if (!opened)
            seen = answer_modal(button(QMessageBox::Ok));
        f.window->open_selected();
        if (opened) {
            QCOMPARE(catcher.opened, QStringList{url});
        } else {
            QVERIFY(settle(seen, 1));
            QCOMPARE(seen->titles.value(0), QStringLiteral("Open"));
            QCOMPARE(seen->texts.value(0), QStringLiteral("Vexmira opens only web addresses (http or https):\n") + url);
            QCOMPARE(catcher.opened, QStringList());
        }
        QCOMPARE(others.opened, QStringList());
    }

    // A very long address in a box wraps inside the box instead of running off its edge; the text
    // shown is the address as it is.
    void long_address_wraps_in_box() {
        const QString url = QStringLiteral("file:///") + QString(3000, QLatin1Char('a'));
        Fixture f(config, {entry(url)}, QString());
        f.select({0});
        QString shown;
        bool fits = false;
        auto seen = answer_modal(Answer(QStringLiteral("the box"), &QMessageBox::staticMetaObject, [&](QWidget *w) {
            auto *box = static_cast<QMessageBox *>(w);
            QLabel *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            if (label) {
                QTextDocument document;
                document.setHtml(label->text());
                // What is shown, without the invisible break opportunities.
                shown = (box->textFormat() == Qt::RichText ? document.toPlainText() : label->text()).remove(QChar(0x200b));
                const QRect inside = box->rect();
                const QRect at(label->mapTo(box, QPoint(0, 0)), label->size());
                fits = inside.contains(at) && label->minimumSizeHint().width() <= label->width() &&
                       label->heightForWidth(label->width()) <= label->height() && box->width() < 1200;
            }
            box->accept();
        }));
        f.window->open_selected();
        QVERIFY(settle(seen, 1));
        QCOMPARE(shown, QStringLiteral("Vexmira opens only web addresses (http or https):\n") + url);
        QVERIFY(fits);
    }

    // Every failure of the object record has its message and leaves no file.
    void object_record_failures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused with a reason") << 200 << R"({"ok":false,"error":"Not yours."})" << "Not yours.";
        QTest::newRow("refused without a reason") << 200 << R"({"ok":false})"
                                                  << "Vexmira Cloud did not authorize screenshot access.";
        QTest::newRow("no private_url") << 200 << R"({"ok":true})" << "Vexmira Cloud did not return a private image URL.";
        QTest::newRow("not JSON") << 200 << "<html>hello</html>" << "The server answered HTTP 200.";
        QTest::newRow("403") << 403 << R"({"ok":false,"error":"Forbidden."})" << "The server answered HTTP 403.";
        QTest::newRow("404") << 404 << R"({"ok":false})" << "The server answered HTTP 404.";
        QTest::newRow("500") << 500 << "oops" << "The server answered HTTP 500.";
        QTest::newRow("a redirect") << 302 << "" << "The server answered HTTP 302.";
    }
    void object_record_failures() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, text);
        const QString a = upload(png(10, 10, Qt::red));
        Json answer = {{"path", QUrl(a).path().toStdString()}, {"status", status}, {"body", body.toStdString()}, {"times", 0}};
        if (status == 302)
            answer["headers"] = Json{{"Location", (service.site() + "/_control/echo").toStdString()}};
        service.script(answer);
        Fixture f(config, {entry(a)}, token);
        f.select({0});
        auto seen = answer_modal(button(QMessageBox::Ok));
        f.window->open_selected();
        QVERIFY(settle(seen, 1));
        QCOMPARE(seen->titles.value(0), QStringLiteral("Open private image"));
        QCOMPARE(seen->texts.value(0), a + QStringLiteral(": ") + text);
        QCOMPARE(temp_files("vexmira-private-"), QStringList());
        QVERIFY(!f.window->findChild<ScreenshotEditor *>());
        QVERIFY(f.window->session_token()); // only a 401 ends the session
    }
};

QTEST_MAIN(PrivatePicturesTest)
#include "private_pictures_test.moc"
