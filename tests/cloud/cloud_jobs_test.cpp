// The Cloud File Manager's requests against the local stand-in service: how much of a reply they read.

#include "cloud/cloud_jobs.h"
#include "stand_in.h"

#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QUrl>

using namespace vexmira;
using vexmira::testing::StandIn;

class CloudJobsTest : public QObject {
    Q_OBJECT

    StandIn service;

private slots:
    // When this check fails, Qt Test skips the test functions, so no row runs against a service
    // that did not start.
    void initTestCase() { QVERIFY2(service.start(), qPrintable(service.failure())); }
    // Qt Test calls this before each data row, not just once per function, so the replies scripted
    // for one row are followed by a reset before the next.
    void init() { service.reset(); }

    void listing_replies_data() {
        QTest::addColumn<qint64>("stream_bytes"); // 0: the body as given
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("reached");
        QTest::addColumn<QString>("error");
        // The parentheses matter: without them 1 and 30 would be streamed into the row as two
        // separate values.
        QTest::newRow("1 GiB without end") << (qint64(1) << 30) << QByteArray("{\"files\":[") << false
                                           << QStringLiteral("Could not reach 127.0.0.1: The reply is larger "
                                                             "than %1 bytes.")
                                                  .arg(CLOUD_REPLY_MAX_BYTES);
        // About 200,000 bytes, far less than the 6 MiB body accepted below, so the nesting and not
        // the size makes this fail. The reply counts as reached but not ok: status 200 alone is
        // not enough.
        QTest::newRow("files nested 100,000 deep")
            << qint64(0) << "{\"ok\":true,\"files\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + '}'
            << true << QStringLiteral("The server answered HTTP 200.");
        // A long list is not cut by the cap of a plain JSON reply.
        QTest::newRow("a listing of 6 MiB") << qint64(0)
                                            << "{\"ok\":true,\"files\":[\"" + QByteArray(6 << 20, 'f') + "\"]}"
                                            << true << QString();
    }
    void listing_replies() {
        QFETCH(qint64, stream_bytes);
        QFETCH(QByteArray, body);
        QFETCH(bool, reached);
        QFETCH(QString, error);
        service.script({{"path", "/v1/cloud/files"},
                        {"status", 200},
                        {"body", body.toStdString()},
                        {"stream_bytes", stream_bytes},
                        {"chunked", true}});
        const ServiceReply reply =
            cloud_request(service.config(), "GET", QStringLiteral("/v1/cloud/files"), service.session());
        QCOMPARE(reply.reached, reached);
        // An empty error column marks a row that must succeed.
        QCOMPARE(reply.ok(), error.isEmpty());
        QCOMPARE(reply.error(), error);
    }

    // Into memory (to open or edit) a file may have 50 MiB; to disk (Save As..., a drag to the
    // computer) 1 GiB, streamed, so a file as large as an upload may be is saved whole.
    void private_file_cap_data() {
        QTest::addColumn<bool>("to_disk");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("error");
        // The limit is inclusive: a file of exactly this size still opens.
        QTest::newRow("memory, exactly 50 MiB") << false << PRIVATE_FILE_MAX_BYTES << QString();
        QTest::newRow("memory, 60,000,000 bytes")
            << false << qint64(60000000)
            << QStringLiteral("The file is larger than 50 MiB, too large to open. Save As... keeps a copy of it.");
        QTest::newRow("memory, 1 GiB")
            << false << (qint64(1) << 30)
            << QStringLiteral("The file is larger than 50 MiB, too large to open. Save As... keeps a copy of it.");
        // The same size is refused for memory above, being over 52,428,800 bytes (50 MiB), so the
        // destination decides which limit applies.
        QTest::newRow("disk, 60,000,000 bytes") << true << qint64(60000000) << QString();
    }
    void private_file_cap() {
        QFETCH(bool, to_disk);
        QFETCH(qint64, size);
        QFETCH(QString, error);
        const QString token = service.session();
        HttpRequest up;
        up.method = "POST";
        up.url = service.site() + QStringLiteral("/v1/cloud/screenshots");
        up.set_bearer(token);
        // The PNG signature with filler after it, not a decodable picture.
        up.parts.push_back({"file", "shot.png", "image/png", QByteArray("\x89PNG\r\n\x1a\n small")});
        const QString id = read_envelope(HttpClient().perform(up), up.url).text("object_id");
        QVERIFY(!id.isEmpty());

        // Learn the private address the service hands out, make that file large, and answer the record
        // with that address again (every record names a new one).
        HttpRequest record = HttpRequest::get(service.config().object_url(id));
        record.set_bearer(token);
        // This has to come before the scripts below, since the second one replaces the reply to
        // this very request.
        const QString private_url = read_envelope(HttpClient().perform(record), record.url).text("private_url");
        QVERIFY(!private_url.isEmpty());
        // Scripts match on the path alone, so host and query are dropped from the address.
        service.script({{"path", QUrl(private_url).path().toStdString()},
                        {"status", 200},
                        {"body", "not really a picture "},
                        {"content_type", "image/png"},
                        {"stream_bytes", size}});
        service.script({{"path", QUrl(record.url).path().toStdString()},
                        {"status", 200},
                        {"body", Json{{"ok", true}, {"private_url", private_url.toStdString()}}.dump()}});

        if (!to_disk) {
            const FetchResult fetched = fetch_private_image(service.config(), id, token);
            QCOMPARE(fetched.ok, error.isEmpty());
            QCOMPARE(fetched.error, error);
            // A refused file must leave no partial bytes behind.
            QCOMPARE(qint64(fetched.bytes.size()), error.isEmpty() ? size : 0);
            return;
        }
        QTemporaryDir dir;
        const QString destination = dir.filePath("saved.png");
        const FetchResult fetched = fetch_private_file(service.config(), id, token, destination);
        // Compared before the ok flag so that a failure prints the error text.
        QCOMPARE(fetched.error, error);
        QVERIFY(fetched.ok);
        QCOMPARE(fetched.file, destination);
        QVERIFY(fetched.bytes.isEmpty());
        QFile saved(destination);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.size(), size);
        // The scripted body is 21 characters long and must open the saved file.
        QCOMPARE(saved.read(21), QByteArray("not really a picture "));
        // Nothing else is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"saved.png"});
    }
};

// Runs with a QCoreApplication, as nothing here needs a window.
QTEST_GUILESS_MAIN(CloudJobsTest)
#include "cloud_jobs_test.moc"
