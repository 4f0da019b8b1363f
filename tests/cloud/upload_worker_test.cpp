// The screenshot uploader against the local stand-in service.

#include "cloud/upload_worker.h"
#include "stand_in.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

using namespace vexmira;
using vexmira::testing::StandIn;

namespace {

std::string str(const Json &v) {
    return v.is_string() ? v.get<std::string>() : std::string();
}

QByteArray png_bytes() {
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(QColor(0x29, 0xb6, 0xf6));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// What one run reported, received on the test's thread.
struct Run {
    int done = 0;
    int errors = 0;
    UploadResult result;
    QString message;
};

} // namespace

class UploadWorkerTest : public QObject {
    Q_OBJECT

    StandIn service;

    Run upload(const ServiceConfig &config, const QString &token, const QByteArray &data = png_bytes(),
               const QString &filename = QStringLiteral("vexmira_2026-03-04_05-06-07.png"),
               const QString &content_type = QStringLiteral("image/png"),
               int timeout = UPLOAD_TIMEOUT_SECONDS) {
        Run run;
        UploadWorker worker(config, data, filename, token, nullptr, content_type, timeout);
        connect(&worker, &UploadWorker::done, this, [&run](const UploadResult &r) {
            ++run.done;
            run.result = r;
        });
        connect(&worker, &UploadWorker::error, this, [&run](const QString &m) {
            ++run.errors;
            run.message = m;
        });
        worker.start();
        if (!worker.wait(30000))
            qFatal("the upload worker did not finish");
        QCoreApplication::processEvents(); // deliver the queued signal
        QCoreApplication::processEvents();
        return run;
    }
    Run upload(const QString &token) { return upload(service.config(), token); }
    int uploads_sent() const {
        return int(service.requests(QStringLiteral("/v1/cloud/screenshots"), "POST").size());
    }

private slots:
    void initTestCase() { QVERIFY2(service.start(), qPrintable(service.failure())); }
    void init() { service.reset(); }

    void no_token_sends_nothing() {
        const Run run = upload(QString());
        QCOMPARE(run.errors, 1);
        QCOMPARE(run.done, 0);
        QCOMPARE(run.message, QStringLiteral("Please log in to your Vexmira account before uploading."));
        QCOMPARE(uploads_sent(), 0);
    }

    void png_upload() {
        const QString token = service.session(QStringLiteral("demo"));
        const QByteArray data = png_bytes();
        const Run run = upload(service.config(), token, data);
        QCOMPARE(run.errors, 0);
        QCOMPARE(run.done, 1);
        QCOMPARE(run.result.url, service.site() + QStringLiteral("/v1/cloud/screenshots/obj00001"));
        QCOMPARE(str(run.result.plan), std::string("Free"));
        QVERIFY(str(run.result.created_at).ends_with("Z"));
        QVERIFY(str(run.result.expires_at).ends_with("Z"));

        const auto sent = service.requests(QStringLiteral("/v1/cloud/screenshots"), "POST");
        QCOMPARE(int(sent.size()), 1);
        QCOMPARE(str(sent[0]["headers"]["authorization"]), "Bearer " + token.toStdString());
        QVERIFY(!sent[0]["headers"].contains("user-agent"));
        QCOMPARE(int(sent[0]["parts"].size()), 1);
        const Json part = sent[0]["parts"][0];
        QCOMPARE(str(part["name"]), std::string("file"));
        QCOMPARE(str(part["filename"]), std::string("vexmira_2026-03-04_05-06-07.png"));
        QCOMPARE(str(part["content_type"]), std::string("image/png"));
        QCOMPARE(service.control_bytes(QStringLiteral("uploads/obj00001")), data);
    }

    void jpeg_keeps_its_type_and_name() {
        const QByteArray jpeg("\xff\xd8\xff\xe0 not really a picture");
        const Run run = upload(service.config(), service.session(), jpeg, QStringLiteral("holiday photo.JPG"),
                               QStringLiteral("image/jpeg"));
        QCOMPARE(run.done, 1);
        const Json part = service.requests(QStringLiteral("/v1/cloud/screenshots"), "POST").at(0)["parts"][0];
        QCOMPARE(str(part["filename"]), std::string("holiday photo.JPG"));
        QCOMPARE(str(part["content_type"]), std::string("image/jpeg"));
    }

    void missing_values_arrive_as_null() {
        // The paid plan keeps files without an expiry; the reply says so with null.
        const Run run = upload(service.session(QStringLiteral("demo-mfa")));
        QCOMPARE(run.done, 1);
        QCOMPARE(str(run.result.plan), std::string("Pro"));
        QVERIFY(run.result.expires_at.is_null());

        service.script({{"path", "/v1/cloud/screenshots"}, {"body", R"({"ok":true,"object_id":"abc"})"}});
        const Run bare = upload(service.session());
        QCOMPARE(bare.done, 1);
        QCOMPARE(bare.result.url, service.config().object_url(QStringLiteral("abc")));
        QVERIFY(bare.result.plan.is_null());
        QVERIFY(bare.result.created_at.is_null());
        QVERIFY(bare.result.expires_at.is_null());
    }

    void failed_replies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("content_type");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        const QString json = QStringLiteral("application/json");
        QTest::newRow("401 with error")
            << 401 << json << R"({"ok":false,"error":"Token revoked."})"
            << "Your Vexmira login session is no longer valid. Please log in again.";
        QTest::newRow("401 html") << 401 << "text/html"
                                  << "<html>no</html>"
                                  << "Your Vexmira login session is no longer valid. Please log in again.";
        QTest::newRow("413 with error")
            << 413 << json << R"({"ok":false,"error":"You have used 1 GB of 1 GB."})"
            << "You have used 1 GB of 1 GB.";
        QTest::newRow("413 without error") << 413 << json << R"({"ok":false})"
                                           << "Vexmira Cloud storage quota exceeded.";
        QTest::newRow("413 html") << 413 << "text/html"
                                  << "<html>too big</html>"
                                  << "Vexmira Cloud storage quota exceeded.";
        QTest::newRow("502 html") << 502 << "text/html"
                                  << "<html><body>Bad gateway</body></html>"
                                  << "Vexmira Cloud upload failed (HTTP 502).";
        QTest::newRow("400 with error") << 400 << json << R"({"ok":false,"error":"Not an image."})"
                                        << "Not an image.";
        QTest::newRow("500 empty error") << 500 << json << R"({"ok":false,"error":""})"
                                         << "Vexmira Cloud upload failed (HTTP 500).";
        QTest::newRow("200 not ok") << 200 << json << R"({"ok":false})"
                                    << "Vexmira Cloud did not confirm the upload.";
        QTest::newRow("200 not ok with error") << 200 << json << R"({"ok":false,"error":"Scan failed."})"
                                               << "Scan failed.";
        QTest::newRow("200 html") << 200 << "text/html"
                                  << "<html>ok</html>"
                                  << "Vexmira Cloud did not confirm the upload.";
        QTest::newRow("ok without object id") << 200 << json << R"({"ok":true,"plan":"Free"})"
                                              << "Vexmira Cloud did not return an object ID.";
        QTest::newRow("ok with empty object id") << 200 << json << R"({"ok":true,"object_id":""})"
                                                 << "Vexmira Cloud did not return an object ID.";
        QTest::newRow("ok with null object id") << 200 << json << R"({"ok":true,"object_id":null})"
                                                << "Vexmira Cloud did not return an object ID.";
        const int deep = 100000;
        QTest::newRow("plan nested 100,000 deep")
            << 200 << json
            << R"({"ok":true,"object_id":"abc","plan":)" + QString(deep, u'[') + QString(deep, u']') + u'}'
            << "Vexmira Cloud did not confirm the upload.";
    }
    void failed_replies() {
        QFETCH(int, status);
        QFETCH(QString, content_type);
        QFETCH(QString, body);
        QFETCH(QString, message);
        service.script({{"path", "/v1/cloud/screenshots"},
                        {"status", status},
                        {"content_type", content_type.toStdString()},
                        {"body", body.toStdString()}});
        const Run run = upload(service.session());
        QCOMPARE(run.done, 0);
        QCOMPARE(run.errors, 1);
        QCOMPARE(run.message, message);
        QCOMPARE(uploads_sent(), 1);
    }

    void endless_reply() {
        service.script({{"path", "/v1/cloud/screenshots"}, {"status", 200}, {"body", "{\"ok\":true,"},
                        {"stream_bytes", qint64(1) << 30}});
        const Run run = upload(service.session());
        QCOMPARE(run.done, 0);
        QCOMPARE(run.message, QStringLiteral("Could not reach Vexmira Cloud: The reply is larger than %1 bytes.")
                                  .arg(REPLY_MAX_BYTES));
    }

    void real_refusals() {
        // A session the service no longer knows.
        const QString token = service.session();
        service.control("POST", QStringLiteral("expire-sessions"));
        Run run = upload(token);
        QCOMPARE(run.message,
                 QStringLiteral("Your Vexmira login session is no longer valid. Please log in again."));

        // A full storage.
        service.control("POST", QStringLiteral("quota"), Json{{"quota_bytes", 10}});
        run = upload(service.session());
        QCOMPARE(run.errors, 1);
        QCOMPARE(run.message, QStringLiteral("Your Vexmira Cloud storage is full."));
    }

    void transport_failures() {
        const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(testing::closed_port());
        Run run = upload(ServiceConfig::for_site(closed, service.legacy_prefix()), QStringLiteral("token"));
        QCOMPARE(run.errors, 1);
        QVERIFY2(run.message.startsWith(
                     QLatin1String("Could not reach Vexmira Cloud: Failed to connect to 127.0.0.1")),
                 qPrintable(run.message));

        service.script({{"path", "/v1/cloud/screenshots"}, {"status", 0}, {"delay_ms", 3000}});
        run = upload(service.config(), service.session(), png_bytes(), QStringLiteral("a.png"),
                     QStringLiteral("image/png"), 1);
        QCOMPARE(run.done, 0);
        QCOMPARE(run.errors, 1);
        QVERIFY2(run.message.startsWith(QLatin1String("Could not reach Vexmira Cloud: Operation too slow")),
                 qPrintable(run.message));
    }
};

QTEST_GUILESS_MAIN(UploadWorkerTest)
#include "upload_worker_test.moc"
