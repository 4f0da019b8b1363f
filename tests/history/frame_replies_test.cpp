// Picture frames against the stand-in service: replies that must not be believed, menus that show names
// as they are, the order of unlinking, and which token goes where.

#include "history_fixture.h"

#include <QAction>
#include <QKeySequence>

class FrameRepliesTest : public HistoryServiceTest {
    Q_OBJECT

    static QAction *action_named(QMenu *menu, const QString &tooltip) {
        if (menu)
            for (QAction *a : menu->actions())
                if (a->toolTip() == tooltip)
                    return a;
        return nullptr;
    }

private slots:
    void initTestCase() { start_service(); }
    void cleanupTestCase() { stop_catching(); }
    void init() { reset_service(); }

    // A pairing reply that says ok but carries no usable token links nothing.
    void pairing_without_token_data() {
        QTest::addColumn<QString>("body");
        QTest::newRow("no token") << R"({"ok":true,"frame_id":"f1","frame_name":"Hall"})";
        QTest::newRow("empty token") << R"({"ok":true,"token":"","frame_id":"f1"})";
        QTest::newRow("blank token") << R"({"ok":true,"token":"   ","frame_id":"f1"})";
        QTest::newRow("token not text") << R"({"ok":true,"token":12345,"frame_id":"f1"})";
    }
    void pairing_without_token() {
        QFETCH(QString, body);
        service.script({{"path", "/api/link"}, {"method", "POST"}, {"status", 200}, {"body", body.toStdString()}});
        Fixture f(config, {}, QString());
        auto seen = answer_modal(button(QMessageBox::Ok));
        f.window->do_link(QStringLiteral("CODE"));
        QVERIFY(settle(seen, 1));
        QCOMPARE(seen->titles.value(0), QStringLiteral("Link a picture frame"));
        QCOMPARE(seen->texts.value(0), QStringLiteral("Linking failed (HTTP 200)."));
        QVERIFY(f.window->frame_links().items().empty());
        QVERIFY(!QFileInfo::exists(QDir(data_dir()).filePath(QStringLiteral("frames.json"))));
        QCOMPARE(f.button("btn_link")->text(), QStringLiteral("Link frame…"));
    }

    // Pairing while signed in sends no session token to the frame service.
    void pairing_sends_no_session_token() {
        const QString code = new_frame(QStringLiteral("Quiet"), QString());
        Fixture f(config, {}, token);
        link(f, code);
        const auto sent = service.requests("/api/link", "POST");
        QCOMPARE(int(sent.size()), 1);
        QVERIFY(!sent[0]["headers"].contains("authorization"));
    }

    // Unlinking stores the change first: when that fails the link stays, the user is told, and the
    // frame's token is not revoked.
    void unlink_when_save_fails() {
        const QString code = new_frame(QStringLiteral("Sticky"), QString());
        Fixture f(config, {entry(shared(png(8, 8, Qt::black)))}, QString());
        link(f, code);
        const QString frames = QDir(data_dir()).filePath(QStringLiteral("frames.json"));
        const QByteArray before = read_file(frames);
        // A folder where the temporary file goes: the save fails.
        QVERIFY(QDir().mkdir(QDir(data_dir()).filePath(QStringLiteral("frames.tmp"))));
        service.clear_log();
        auto seen = answer_modals({button(QMessageBox::Yes), button(QMessageBox::Ok)});
        QVERIFY(f.trigger("btn_link", "Unlink Sticky"));
        QVERIFY(settle(seen, 2));
        QVERIFY2(seen->texts.value(1).startsWith(QLatin1String("The link could not be removed from this computer, so the "
                                                               "frame stays linked.")),
                 qPrintable(seen->texts.value(1)));
        QCOMPARE(read_file(frames), before);
        QCOMPARE(int(f.window->frame_links().items().size()), 1);
        QCOMPARE(f.button("btn_link")->text(), QStringLiteral("Frames"));
        QTest::qWait(200); // a DELETE would have been started at once, before the boxes
        QVERIFY(service.requests("/api/link", "DELETE").empty());
        // The frame still takes pictures with its token.
        f.select({0});
        auto sent = answer_modal(button(QMessageBox::Ok));
        f.button("btn_send")->click();
        QVERIFY(settle(sent, 1));
        QVERIFY2(sent->texts.value(0).startsWith(QLatin1String("Sent 1 new picture to Sticky.")),
                 qPrintable(sent->texts.value(0)));
    }

    // Names are shown as they are: an "&" is no shortcut key; a very long name is cut in the menu and
    // whole in the entry's tool tip.
    void names_in_menus() {
        const QString amp = QStringLiteral("Tom & Jerry");
        const QString longer = QString(400, QLatin1Char('W'));
        Fixture f(config, {entry(config.share_prefix + "s1")}, QString());
        link(f, new_frame(amp, QString()));
        link(f, new_frame(longer, QString()));
        QMenu *send = f.button("btn_send")->menu();
        QMenu *unlink = f.button("btn_link")->menu();
        for (const auto &[menu, label] : {std::pair{send, amp}, std::pair{unlink, QStringLiteral("Unlink ") + amp}}) {
            QAction *a = action_named(menu, label);
            QVERIFY2(a, qPrintable(label));
            QCOMPARE(a->iconText(), label); // the text as drawn, shortcut marks taken out
            QVERIFY(QKeySequence::mnemonic(a->text()).isEmpty());
        }
        for (QMenu *menu : {send, unlink}) {
            QAction *a = action_named(menu, menu == send ? longer : QStringLiteral("Unlink ") + longer);
            QVERIFY(a);
            QVERIFY(a->text().size() <= 60);
            QVERIFY(a->text().endsWith(QChar(0x2026)));
            QVERIFY(menu->toolTipsVisible());
            QVERIFY(menu->sizeHint().width() < 1000);
        }
    }

    // Counts of a send reply are read with a range check: anything that is no whole count from 0 up
    // counts as 0.
    void send_counts_data() {
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("shown");
        QTest::newRow("huge") << "1e300" << "0";
        QTest::newRow("negative") << "-5" << "0";
        QTest::newRow("fraction") << "2.5" << "0";
        QTest::newRow("whole float") << "7.0" << "7";
        QTest::newRow("beyond 64 bits") << "18446744073709551615" << "0";
        QTest::newRow("text") << "\"9\"" << "0";
        QTest::newRow("plain") << "12" << "12";
    }
    void send_counts() {
        QFETCH(QString, count);
        QFETCH(QString, shown);
        const QString code = new_frame(QStringLiteral("Counted"), QString());
        Fixture f(config, {entry(config.share_prefix + "s1")}, QString());
        link(f, code);
        service.script({{"path", "/api/gallery/add"},
                        {"status", 200},
                        {"body", (QStringLiteral(R"({"ok":true,"added":1,"count":)") + count + "}").toStdString()}});
        f.select({0});
        auto seen = answer_modal(button(QMessageBox::Ok));
        f.button("btn_send")->click();
        QVERIFY(settle(seen, 1));
        QCOMPARE(seen->texts.value(0), QStringLiteral("Sent 1 new picture to Counted.\n\nThe frame now has ") + shown +
                                           QStringLiteral(" pictures and will show the new ones within about 30 seconds."));
    }

    // A picture that stands in two selected rows is one picture: asked about, shared and sent once.
    void send_counts_distinct_entries() {
        const QString a = upload(png(10, 10, Qt::red));
        const QString b = shared(png(8, 8, Qt::blue));
        Fixture f(config, {entry(a), entry(b), entry(a)}, token);
        link(f, new_frame(QStringLiteral("Twice"), QString()));
        f.select({0, 1, 2});
        auto seen = answer_modals({button(QMessageBox::Yes), button(QMessageBox::Ok)});
        f.button("btn_send")->click();
        QVERIFY(settle(seen, 2));
        QCOMPARE(seen->texts.value(0), QStringLiteral("Sending 1 private screenshot to a frame requires Vexmira public "
                                                      "share links.\n\nCreate the required share links and send the "
                                                      "selected pictures to this frame?"));
        QVERIFY2(seen->texts.value(1).startsWith(QStringLiteral("Sent 2 new pictures to Twice.\n\n")),
                 qPrintable(seen->texts.value(1)));
        QCOMPARE(int(service.requests(QUrl(a).path() + "/share", "POST").size()), 1);
        const auto sent = service.requests("/api/gallery/add", "POST");
        QCOMPARE(int(sent.size()), 1);
        QVERIFY2(sent[0]["json"]["urls"] == Json::array({f.store->share_url_for(a).toStdString(), b.toStdString()}),
                 sent[0]["json"].dump().c_str());
    }

    // With two frames, the menu sends to the chosen one, with that frame's token.
    void send_to_one_of_two() {
        const QString pick = shared(png(8, 8, Qt::yellow));
        Fixture f(config, {entry(pick)}, QString());
        const QString first = QStringLiteral("First"), second = QStringLiteral("Second");
        link(f, new_frame(first, QString()));
        link(f, new_frame(second, QString()));
        const QString second_token = QString::fromStdString(f.frames_file()[1].value("token", std::string()));
        f.select({0});
        auto seen = answer_modal(button(QMessageBox::Ok));
        QVERIFY(f.trigger("btn_send", second));
        QVERIFY(settle(seen, 1));
        QVERIFY(gallery_of(first) == Json::array());
        QVERIFY(gallery_of(second) == Json::array({pick.toStdString()}));
        const auto sent = service.requests("/api/gallery/add", "POST");
        QCOMPARE(int(sent.size()), 1);
        QCOMPARE(QString::fromStdString(sent[0]["headers"].value("authorization", std::string())), "Bearer " + second_token);
    }

    // A send whose share-link step fails warns and never calls the gallery.
    void share_step_fails() {
        const QString a = upload(png(10, 10, Qt::red));
        const QString code = new_frame(QStringLiteral("Never"), QString());
        service.script({{"path", (QUrl(a).path() + "/share").toStdString()}, {"method", "POST"}, {"status", 500},
                        {"body", R"({"ok":false,"error":"Sharing is down."})"}});
        Fixture f(config, {entry(a)}, token);
        link(f, code);
        f.select({0});
        auto seen = answer_modals({button(QMessageBox::Yes), button(QMessageBox::Ok)});
        f.button("btn_send")->click();
        QVERIFY(settle(seen, 2));
        QCOMPARE(seen->titles.value(1), QStringLiteral("Send to my frame"));
        QCOMPARE(seen->texts.value(1), QStringLiteral("Sharing is down."));
        QVERIFY(service.requests("/api/gallery/add").empty());
        QCOMPARE(f.button("btn_send")->text(), QStringLiteral("Send to my frame"));
        QVERIFY(f.button("btn_send")->isEnabled());
    }

    // frames.json as bytes written by hand: one space per level, members on their own lines, ASCII
    // with \u escapes (a surrogate pair beyond U+FFFF), no newline at the end.
    void frames_file_bytes() {
        service.script({{"path", "/api/link"},
                        {"method", "POST"},
                        {"status", 200},
                        {"body", "{\"ok\":true,\"token\":\"tok\",\"frame_id\":\"id-1\",\"frame_name\":\"Caf\xc3\xa9 "
                                 "\xf0\x9f\x98\x80\",\"owner_name\":\"\xc3\x85sa\",\"region\":\"\"}"}});
        Fixture f(config, {}, QString());
        auto seen = answer_modal(button(QMessageBox::Ok));
        f.window->do_link(QStringLiteral("ANY"));
        QVERIFY(settle(seen, 1));
        const QByteArray expected = "[\n"
                                    " {\n"
                                    "  \"token\": \"tok\",\n"
                                    "  \"frame_id\": \"id-1\",\n"
                                    "  \"frame_name\": \"Caf\\u00e9 \\ud83d\\ude00\",\n"
                                    "  \"owner_name\": \"\\u00c5sa\",\n"
                                    "  \"region\": \"\"\n"
                                    " }\n"
                                    "]";
        QCOMPARE(read_file(QDir(data_dir()).filePath(QStringLiteral("frames.json"))), expected);
    }
};

QTEST_MAIN(FrameRepliesTest)
#include "frame_replies_test.moc"
