// Sharing and sending from the History window against the stand-in service: a running job keeps its
// button, messages count pictures once, a new link is found by the search at once, and a session that
// comes or goes changes what the window offers.

#include "history_fixture.h"

#include <QLineEdit>

class HistoryShareTest : public HistoryServiceTest {
    Q_OBJECT

    // The rows the table shows, by URL.
    static QStringList shown(const Fixture &f) {
        QStringList urls;
        for (int r = 0; r < f.table->model()->rowCount(); ++r)
            urls << f.table->model()->index(r, 0).data(URL_ROLE).toString();
        return urls;
    }
    static void search(const Fixture &f, const QString &text) {
        f.window->findChild<QLineEdit *>(QStringLiteral("search"))->setText(text);
    }

private slots:
    void initTestCase() { start_service(); }
    void cleanupTestCase() { stop_catching(); }
    void init() { reset_service(); }

    // After a share, the new link finds its entry, also right after a search that did not find it.
    void search_finds_new_link_data() {
        QTest::addColumn<QString>("before"); // searched before the share ("" for none)
        QTest::addColumn<QString>("after");  // "@" stands for the new link
        QTest::newRow("the link") << "" << "@";
        QTest::newRow("the share path") << "" << "/s/";
        QTest::newRow("narrowing a search made before") << "/" << "/s/";
    }
    void search_finds_new_link() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        const QString a = upload(png(10, 10, Qt::red)), b = upload(png(10, 10, Qt::blue));
        Fixture f(config, {entry(a), entry(b)}, token);
        search(f, before);
        f.select({0});
        auto seen = answer_modals({button(QMessageBox::Yes), button(QMessageBox::Ok)});
        f.window->share_selected();
        QVERIFY(settle(seen, 2));
        const QString link = f.store->share_url_for(a);
        QVERIFY(!link.isEmpty());
        search(f, QString(after).replace(QLatin1String("@"), link));
        QCOMPARE(shown(f), QStringList{a});
    }

    // A picture that stands in two selected rows is one picture: asked about, made and counted once.
    void duplicate_rows_count_once() {
        const QString a = upload(png(10, 10, Qt::red));
        const QString b = config.share_prefix + QStringLiteral("given-b");
        Fixture f(config, {entry(a), entry(a), entry(b)}, token);
        f.select({0, 1, 2});
        auto seen = answer_modals({button(QMessageBox::Yes), button(QMessageBox::Ok)});
        f.window->share_selected();
        QVERIFY(settle(seen, 2));
        QCOMPARE(seen->texts.value(0), QStringLiteral("Create public sharing links for 1 private screenshot?\n\n"
                                                      "Anyone who receives these links will be able to view those "
                                                      "screenshots.\n\n1 selected link is already shared and will "
                                                      "be reused."));
        QCOMPARE(seen->texts.value(1), QStringLiteral("2 public share links copied to your clipboard.\n"
                                                      "1 new link was created.\n1 existing link was reused."));
        const QString link = f.store->share_url_for(a);
        QCOMPARE(QGuiApplication::clipboard()->text(), link + QLatin1Char('\n') + b);
        QCOMPARE(int(service.requests(QUrl(a).path() + "/share", "POST").size()), 1);
    }

    // While a job runs its button keeps its busy text and stays disabled, whatever the selection and
    // refreshes do; a second click starts nothing. Afterwards the enabling rules hold again.
    void busy_button_stays_busy_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("busy");
        QTest::addColumn<QString>("idle");
        QTest::newRow("share") << "share" << "btn_share" << "Sharing…" << "Share selected";
        QTest::newRow("save") << "save" << "btn_save" << "Saving…" << "Save image…";
        QTest::newRow("send, preparing") << "send" << "btn_send" << "Preparing…" << "Send to my frame";
        QTest::newRow("send, sending") << "sending" << "btn_send" << "Sending…" << "Send to my frame";
    }
    void busy_button_stays_busy() {
        QFETCH(QString, action);
        QFETCH(QString, button);
        QFETCH(QString, busy);
        QFETCH(QString, idle);
        const QString a = upload(png(10, 10, Qt::red)), b = upload(png(10, 10, Qt::green));
        const QString name = QStringLiteral("Busy %1").arg(QTest::currentDataTag());
        const QString code = new_frame(name, QString());
        // The slow step: the share request, the picture download, or the gallery call.
        if (action == "sending") {
            service.script({{"path", "/api/gallery/add"}, {"status", 0}, {"delay_ms", 1500}});
        } else if (action == "save") {
            HttpRequest record = HttpRequest::get(a);
            record.set_bearer(token);
            const QString private_url = json_text(json_object_or_empty(HttpClient().perform(record).body), "private_url");
            // Every time: the row's preview fetches the same picture.
            service.script({{"path", QUrl(private_url).path().toStdString()}, {"status", 0}, {"delay_ms", 1500}, {"times", 0}});
        } else {
            service.script({{"path", (QUrl(a).path() + "/share").toStdString()}, {"status", 0}, {"delay_ms", 1500}});
        }
        // When sending, the picture may already have its link: then only the gallery call is left to wait for.
        QString made;
        if (action == "sending") {
            HttpRequest share = HttpRequest::json("POST", service.site() + QUrl(a).path() + "/share", Json::object());
            share.set_bearer(token);
            made = json_text(json_object_or_empty(HttpClient().perform(share).body), "share_url");
            QVERIFY(made.startsWith(config.share_prefix));
        }
        Fixture f(config, {entry(a, made), entry(b)}, token);
        if (action == "send" || action == "sending")
            link(f, code);
        f.select({0});
        QList<Answer> answers;
        if (action == "share" || action == "send")
            answers << ::button(QMessageBox::Yes);
        if (action == "save")
            answers << Answer(QStringLiteral("the save dialog"), &QFileDialog::staticMetaObject, [this, name](QWidget *w) {
                file(QDir(temp.path()).filePath(name + QStringLiteral(".png"))).run(w);
            });
        answers << ::button(QMessageBox::Ok);
        auto seen = answer_modals(answers);
        QPushButton *b_ = f.button(button.toLatin1().constData());
        b_->click();
        QVERIFY(eventually([&] { return b_->text() == busy; }));
        // Selection changes and a refresh while it runs.
        f.select({1});
        f.select({0, 1});
        f.window->refresh();
        f.select({0});
        QCOMPARE(b_->text(), busy);
        QVERIFY(!b_->isEnabled());
        b_->click(); // a disabled button ignores the click; a direct call is refused too
        if (action == "share")
            f.window->share_selected();
        else if (action == "send" || action == "sending")
            f.window->send_to(f.window->frame_links().items().front());
        // The other buttons follow the rules meanwhile.
        QVERIFY(f.button("btn_copy")->isEnabled());
        QVERIFY(settle(seen, int(answers.size())));
        QCOMPARE(b_->text(), idle);
        QVERIFY(b_->isEnabled());
        if (action == "share")
            QCOMPARE(int(service.requests(QUrl(a).path() + "/share", "POST").size()), 1);
        if (action == "send" || action == "sending") {
            QCOMPARE(int(service.requests("/api/gallery/add", "POST").size()), 1);
            QCOMPARE(int(gallery_of(name).size()), 1);
        }
    }

    // A session that comes or goes re-applies the share rule at once; previews refused while signed
    // out are fetched once a token comes.
    void sign_in_and_out() {
        const QString a = upload(png(120, 80, Qt::darkCyan));
        Fixture f(config, {entry(a)}, QString());
        f.select({0});
        const QModelIndex preview = f.table->model()->index(0, 0);
        QVERIFY(eventually([&] { return preview.data(Qt::DisplayRole).toString() == "Preview unavailable"; }));
        QVERIFY(!f.button("btn_share")->isEnabled());
        f.window->set_session_token(token);
        QVERIFY(f.button("btn_share")->isEnabled());
        QCOMPARE(f.button("btn_share")->toolTip(), QStringLiteral("Create or reuse public share links for the selected "
                                                                  "screenshots and copy all links to the clipboard."));
        QVERIFY(eventually([&] { return preview.data(PIXMAP_ROLE).value<QPixmap>().size() == QSize(225, 150); }, 30000));
        f.window->set_session_token(std::nullopt);
        QVERIFY(!f.button("btn_share")->isEnabled());
        QCOMPARE(f.button("btn_share")->toolTip(),
                 QStringLiteral("Sign in to create public links for the selected screenshots."));
    }
};

QTEST_MAIN(HistoryShareTest)
#include "history_share_test.moc"
