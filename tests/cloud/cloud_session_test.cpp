// Which refusals end the session of a Cloud File Manager window: only an HTTP 401 to a request that
// carried the token the window holds when the answer comes. Against the local stand-in service, on the
// offscreen platform.

#include "cloud_fixture.h"

#include <QTemporaryDir>

using namespace vexmira;
using namespace vexmira::testing;

class CloudSessionTest : public QObject {
    Q_OBJECT
    CloudFixture f;

private slots:
    void initTestCase() { QVERIFY2(f.start(), qPrintable(f.service.failure())); }
    void init() {
        f.fresh();
        QVERIFY(!f.token.isEmpty());
    }

    void only_the_held_session_is_refused_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("rejected");
        // The window lost its token (another window's refusal); a fetch then goes out without one.
        QTest::newRow("fetch sent without a token") << "no token" << false;
        // A sign-in replaced the token while a listing with the old one was under way.
        QTest::newRow("token replaced meanwhile") << "replaced" << false;
        // The token held now is refused: that session is over.
        QTest::newRow("held token refused") << "expired" << true;
    }
    void only_the_held_session_is_refused() {
        QFETCH(QString, how);
        QFETCH(bool, rejected);
        f.upload("Photo.png", png_bytes(Qt::red));
        auto window = f.listed_window();
        CloudFixture::select(window.get(), "Photo.png");
        QSignalSpy refused(window.get(), &CloudFileManagerWindow::session_rejected);
        f.service.clear_log();
        auto seen = answer_modals({ok_button()});
        if (how == "no token") {
            window->set_session_token(std::nullopt);
            window->save_selected();
        } else if (how == "replaced") {
            f.service.script({{"path", "/v1/cloud/files"}, {"status", 401}, {"delay_ms", 400},
                              {"body", Json{{"ok", false}, {"error", "Session expired."}}}});
            window->refresh();
            window->set_session_token(f.service.session());
        } else {
            f.service.control("POST", QStringLiteral("expire-sessions"));
            window->refresh();
        }
        // The refusal is judged before the action's own message shows.
        QTRY_COMPARE_WITH_TIMEOUT(seen->titles.size(), 1, 10000);
        QCOMPARE(seen->titles.value(0), QString("Vexmira Cloud"));
        QCOMPARE(!refused.isEmpty(), rejected);
        if (how == "no token") {
            const Json sent = f.service.log();
            QVERIFY(!sent.empty());
            for (const Json &r : sent)
                QVERIFY(!r["headers"].contains("authorization"));
        }
    }

    // Without a token, every action that sends a request asks for a sign-in and sends nothing.
    void actions_without_a_token_ask_for_sign_in_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("share") << "share";
        QTest::newRow("revoke") << "revoke";
        QTest::newRow("rename") << "rename";
        QTest::newRow("delete") << "delete";
    }
    void actions_without_a_token_ask_for_sign_in() {
        QFETCH(QString, action);
        const QString id = f.upload("Photo.png", png_bytes(Qt::red));
        HttpRequest share = HttpRequest::json("POST", f.service.site() + "/v1/cloud/screenshots/" + id + "/share",
                                              Json::object());
        share.set_bearer(f.token);
        HttpClient().perform(share);
        auto window = f.listed_window();
        CloudFixture::select(window.get(), "Photo.png");
        window->set_session_token(std::nullopt);
        f.service.clear_log();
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
        else
            window->delete_selected();
        QTRY_COMPARE_WITH_TIMEOUT(seen->titles.size(), int(answers.size()), 10000);
        QCOMPARE(seen->titles.last(), QString("Vexmira Cloud"));
        QCOMPARE(seen->texts.last(), QString("Please sign in to your Vexmira account first."));
        // Refresh without a token does nothing at all.
        window->refresh();
        QVERIFY(push_button(window.get(), "Refresh")->isEnabled());
        QCOMPARE(f.service.log().size(), std::size_t(0));
        if (action == "rename")
            QVERIFY(push_button(window.get(), "Rename")->isEnabled());
    }
};

QTEST_MAIN(CloudSessionTest)
#include "cloud_session_test.moc"
