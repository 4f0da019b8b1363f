// What the Cloud File Manager shows is current and is the service's data as text: overlapping refreshes,
// the share link that reaches the clipboard, service texts shown plainly, a failed listing. Against the
// local stand-in service, on the offscreen platform.

#include "cloud_fixture.h"
#include "core/service_call.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>

using namespace vexmira;
using namespace vexmira::testing;

namespace {

QLabel *label_starting(QWidget *window, const QString &prefix) {
    for (QLabel *l : window->findChildren<QLabel *>()) {
        if (l->text().startsWith(prefix))
            return l;
    }
    return nullptr;
}

// Whether every request the window started has been answered and handled.
bool all_answered(QObject *window) {
    return window->findChildren<RequestCarrier *>().isEmpty();
}

QStringList names_in(QTableWidget *table) {
    QStringList names;
    for (int row = 0; row < table->rowCount(); ++row)
        names << table->item(row, 0)->text();
    return names;
}

} // namespace

class CloudListingTest : public QObject {
    Q_OBJECT
    CloudFixture f;

private slots:
    void initTestCase() { QVERIFY2(f.start(), qPrintable(f.service.failure())); }
    void init() { f.fresh(); }

    // An older refresh that answers last changes nothing: the newest request's answer stays.
    void newest_refresh_wins() {
        f.upload("old.png", png_bytes(Qt::red));
        auto window = f.listed_window();
        // The next listing and storage answers are slow and describe the state before the upload below.
        const Json stale_files = {{"ok", true},
                                  {"files", Json::array({{{"object_id", "stale"},
                                                          {"original_filename", "stale.png"},
                                                          {"object_type", "SCREENSHOT"}}})}};
        f.service.script({{"path", "/v1/cloud/files"}, {"delay_ms", 700}, {"body", stale_files}});
        f.service.script({{"path", "/v1/cloud/storage"}, {"delay_ms", 700},
                          {"body", Json{{"ok", true}, {"plan", "Stale"}, {"used_bytes", 1}, {"quota_bytes", 2}}}});
        f.service.clear_log();
        window->refresh();
        // Both slow requests have reached the service before the newer refresh starts.
        QTRY_VERIFY_WITH_TIMEOUT(f.service.requests("/v1/cloud/files", "GET").size() == 1 &&
                                     f.service.requests("/v1/cloud/storage", "GET").size() == 1,
                                 10000);
        f.upload("new.png", png_bytes(Qt::green));
        QVERIFY(CloudFixture::wait_listed(window.get(), [&] { window->refresh(); }));
        QTRY_VERIFY_WITH_TIMEOUT(all_answered(window.get()), 10000);
        QCOMPARE(names_in(CloudFixture::table_of(window.get())), QStringList({"new.png", "old.png"}));
        QCOMPARE(label_starting(window.get(), "Files: ")->text(), QString("Files: 2"));
        QCOMPARE(label_starting(window.get(), "Plan: ")->text(), QString("Plan: Free"));
        QVERIFY(push_button(window.get(), "Refresh")->isEnabled());
    }

    // A failed listing keeps the table and gives Refresh back.
    void failed_listing_keeps_the_table() {
        f.upload("kept.png", png_bytes(Qt::red));
        auto window = f.listed_window();
        f.service.script({{"path", "/v1/cloud/files"}, {"status", 503}, {"body", "<html>busy</html>"}});
        auto seen = answer_modals({ok_button()});
        window->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(seen->titles.size(), 1, 10000);
        QCOMPARE(seen->texts.value(0), QString("The server answered HTTP 503."));
        QCOMPARE(names_in(CloudFixture::table_of(window.get())), QStringList({"kept.png"}));
        QVERIFY(push_button(window.get(), "Refresh")->isEnabled());
    }

    // Only a link under the service's share prefix reaches the clipboard.
    void share_link_under_the_prefix_only_data() {
        QTest::addColumn<QString>("link"); // %1: the service site; "-": no link in the reply
        QTest::addColumn<bool>("copied");
        QTest::newRow("link of the service") << "%1/s/abc123" << true;
        QTest::newRow("surrounding blanks") << "  %1/s/abc123\n" << true;
        QTest::newRow("other site") << "https://elsewhere.example/s/abc123" << false;
        QTest::newRow("other path of the service") << "%1/v1/cloud/files" << false;
        QTest::newRow("site as a prefix of another host") << "%1.evil.example/s/abc123" << false;
        QTest::newRow("script address") << "javascript:alert(1)" << false;
        QTest::newRow("no link") << "-" << false;
    }
    void share_link_under_the_prefix_only() {
        QFETCH(QString, link);
        QFETCH(bool, copied);
        const QString id = f.upload("Photo.png", png_bytes(Qt::red));
        auto window = f.listed_window();
        CloudFixture::select(window.get(), "Photo.png");
        Json body = {{"ok", true}};
        if (link != "-")
            body["share_url"] = link.arg(f.service.site()).toStdString();
        f.service.script({{"path", ("/v1/cloud/screenshots/" + id + "/share").toStdString()}, {"method", "POST"},
                          {"body", body}});
        QApplication::clipboard()->setText("before");
        auto seen = answer_modals({ok_button()});
        window->share_selected();
        QTRY_COMPARE_WITH_TIMEOUT(seen->titles.size(), 1, 10000);
        QCOMPARE(seen->titles.value(0), QString("Vexmira Share"));
        if (copied) {
            QCOMPARE(seen->texts.value(0), QString("Public share link created and copied to the clipboard."));
            QCOMPARE(QApplication::clipboard()->text(), f.service.site() + "/s/abc123");
        } else {
            QCOMPARE(seen->texts.value(0), QString("Vexmira Cloud did not return a valid sharing link."));
            QCOMPARE(QApplication::clipboard()->text(), QString("before"));
        }
    }

    // A rename refused before any request gives the Rename button back; names that are one under full
    // case folding are refused before any request.
    void rename_refused_before_sending_data() {
        QTest::addColumn<QString>("object_id");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("text");
        QTest::newRow("id that cannot be used") << ".." << "Fresh" << "This Cloud file has no usable object ID.";
        QTest::newRow("taken under full case folding") << "obj1" << "STRASSE"
                                                      << "A Cloud file already has that name.";
    }
    void rename_refused_before_sending() {
        QFETCH(QString, object_id);
        QFETCH(QString, answer);
        QFETCH(QString, text);
        const Json files = Json::array({{{"object_id", object_id.toStdString()},
                                         {"original_filename", "Photo.png"},
                                         {"object_type", "SCREENSHOT"}},
                                        {{"object_id", "obj2"},
                                         {"original_filename", "Straße.png"},
                                         {"object_type", "SCREENSHOT"}}});
        f.service.script({{"path", "/v1/cloud/files"}, {"body", Json{{"ok", true}, {"files", files}}}});
        auto window = f.listed_window();
        CloudFixture::select(window.get(), "Photo.png");
        auto seen = answer_modals({text_value(answer), ok_button()});
        window->rename_selected();
        QTRY_COMPARE_WITH_TIMEOUT(seen->titles.size(), 2, 10000);
        QCOMPARE(seen->texts.value(1), text);
        QVERIFY(push_button(window.get(), "Rename")->isEnabled());
        QVERIFY(f.service.requests("/v1/cloud/files/" + object_id + "/rename", "PATCH").empty());
    }

    // The plan's name is drawn as the text it is: no heading, no picture loaded from the disk.
    void plan_is_plain_text() {
        const QString plan = "<h1>Big</h1><img src=\"/usr/share/pixmaps/debian-logo.png\">";
        f.service.script({{"path", "/v1/cloud/storage"},
                          {"body", Json{{"ok", true}, {"plan", plan.toStdString()}, {"used_bytes", 0},
                                        {"quota_bytes", 1024}}}});
        auto window = f.listed_window();
        QLabel *label = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((label = label_starting(window.get(), "Plan: <h1>")) != nullptr, 10000);
        QLabel plain;
        plain.setTextFormat(Qt::PlainText);
        plain.setText(label->text());
        QLabel one_line(QStringLiteral("Plan: Free"));
        // Drawn as markup, the heading and the picture would make the label taller than one line of text.
        QCOMPARE(label->sizeHint(), plain.sizeHint());
        QCOMPARE(label->sizeHint().height(), one_line.sizeHint().height());
    }
};

QTEST_MAIN(CloudListingTest)
#include "cloud_listing_test.moc"
