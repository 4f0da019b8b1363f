// Publisher signatures end to end: an updater that carries the publisher's key (here the stand-in's
// test release key) installs a package only when the record's signature verifies, both where the
// download is checked and in the helper; without a key it behaves as before.
#include "updater_fixture.h"

using namespace vexmira;
using namespace vexmira::testing;

class TestUpdateSigned : public QObject, public UpdaterBench {
    Q_OBJECT

    QByteArray stand_in_key; // raw 32 bytes

private slots:
    void initTestCase() {
        QVERIFY2(start(), qPrintable(service.failure()));
        const Json key = service.control("GET", QStringLiteral("release-key"));
        stand_in_key = QByteArray::fromBase64(QByteArray::fromStdString(key.value("public_key", std::string())));
        QCOMPARE(stand_in_key.size(), 32);
    }
    void cleanupTestCase() { stop(); }
    void init() { reset(); }

    void signatures_data() {
        QTest::addColumn<bool>("keyed");      // the updater carries the stand-in's key
        QTest::addColumn<bool>("installed");  // the updater is an installed copy (the stand-in speaks plain http)
        QTest::addColumn<QString>("signature"); // "<good>", "<other>" (the Windows package's), or as published
        QTest::addColumn<QString>("warning");   // empty: installed; "<page>": only the download page is offered
        QTest::addColumn<bool>("downloaded");

        const QString bad_text = QStringLiteral(
            "The update could not be downloaded:\nthe download is not signed with the publisher's key - it was "
            "not installed");
        const QString page = QStringLiteral("<page>");
        QTest::newRow("good signature") << true << false << "<good>" << "" << true;
        QTest::newRow("another package's signature") << true << false << "<other>" << bad_text << true;
        // A build with a key offers to install only what carries a signature.
        QTest::newRow("no signature") << true << false << "<none>" << page << false;
        QTest::newRow("signature not base64") << true << false << "not base64!" << page << false;
        QTest::newRow("signature too short") << true << false << "AAAA" << page << false;
        QTest::newRow("key-less build, no signature") << false << false << "<none>" << "" << true;
        QTest::newRow("key-less build, bad signature") << false << false << "<other>" << "" << true;
        // An installed copy trusts plain http (here on loopback) only for a package its key signed.
        QTest::newRow("installed, plain http, signed") << true << true << "<good>" << "" << true;
        QTest::newRow("installed, plain http, another package's signature") << true << true << "<other>" << bad_text << true;
        QTest::newRow("installed, plain http, no signature") << true << true << "<none>" << page << false;
        QTest::newRow("installed key-less build, plain http") << false << true << "<good>" << page << false;
    }
    void signatures() {
        QFETCH(bool, keyed);
        QFETCH(bool, installed);
        QFETCH(QString, signature);
        QFETCH(QString, warning);
        QFETCH(bool, downloaded);
        Json record = release();
        if (signature == QLatin1String("<none>"))
            record["linux"].erase("signature");
        else if (signature == QLatin1String("<other>"))
            record["linux"]["signature"] = record["windows"]["signature"];
        else if (signature != QLatin1String("<good>"))
            record["linux"]["signature"] = signature.toStdString();
        QVERIFY(publish(record));
        const std::string published = record["linux"].value("signature", std::string());
        public_key = keyed ? stand_in_key : QByteArray();
        installed_copy = installed;
        qputenv("PKEXEC_RUN", "1"); // the helper (test build) runs and checks too
        QTemporaryDir data;
        auto updater = make(data.path(), QStringLiteral("deb"));
        ModalWatch watch({QStringLiteral("Download and install")});
        service.clear_log();
        QVERIFY(run_check(*updater, true));
        if (warning.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 20000);
            QVERIFY(QFile::exists(apt_get_log()));
            // The helper got the offered version, and the signature only from a keyed updater.
            const QStringList args = QString::fromUtf8(read_all(pkexec_log())).split('\n');
            QCOMPARE(args.value(3), NEWER);
            QCOMPARE(args.value(4), keyed ? QString::fromStdString(published) : QStringLiteral("644"));
        } else if (warning == QLatin1String("<page>")) {
            QCOMPARE(watch.seen.size(), 1);
            QCOMPARE(watch.seen[0].default_button, QStringLiteral("Open download page"));
            QVERIFY(!watch.seen[0].buttons.contains(QStringLiteral("Download and install")));
            QCOMPARE(quits, 0);
            QVERIFY(!QFile::exists(pkexec_log()));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(watch.seen.size(), 2, 20000);
            QCOMPARE(watch.seen[1].title, QStringLiteral("Vexmira update"));
            QCOMPARE(watch.seen[1].text, warning);
            QCOMPARE(quits, 0);
            QVERIFY(!QFile::exists(pkexec_log()));
            QVERIFY(!QFile::exists(apt_get_log()));
        }
        QCOMPARE(service.requests("/downloads/vexmira_" + NEWER + "_amd64.deb").size(), std::size_t(downloaded ? 1 : 0));
        QTRY_VERIFY_WITH_TIMEOUT(download_folders().isEmpty(), 10000);
    }

    // The helper checks the signature on its own copy: a package swapped after the program's check,
    // along with its digest, still needs the publisher's signature. Here the program hands the helper
    // a signature that the stand-in's key never made (the program's own check passed on the real file).
    void helper_refuses_what_the_key_did_not_sign() {
        const Json record = release();
        public_key = stand_in_key;
        qputenv("PKEXEC_RUN", "1");
        // The helper's key differs from the program's: its check alone decides.
        helper_key = QByteArray(32, 'k');
        QTemporaryDir data;
        auto updater = make(data.path(), QStringLiteral("deb"));
        ModalWatch watch({QStringLiteral("Download and install")});
        QVERIFY(run_check(*updater, true));
        QTRY_COMPARE_WITH_TIMEOUT(watch.seen.size(), 2, 20000);
        QCOMPARE(watch.seen[1].text,
                 QStringLiteral("The update could not be installed (code 3).\n\nThe package is not signed with the "
                                "publisher's key. Nothing was installed.\n"));
        QVERIFY(!QFile::exists(apt_get_log()));
        QCOMPARE(quits, 0);
        Q_UNUSED(record);
    }
};

QTEST_MAIN(TestUpdateSigned)
#include "test_update_signed.moc"
