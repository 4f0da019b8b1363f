// The screenshot uploader against the local stand-in service.

#include "cloud/upload_worker.h"
#include "stand_in.h"

#include <QBuffer>
#include <QImage>
#include <QTest>
#include <QUrl>

using namespace vexmira;
using vexmira::testing::StandIn;

namespace {

// Gives the text of a JSON string, and an empty string for null, a number or another type. Calling
// get<std::string>() on a non-string throws, so the type check turns a wrong reply into a failed
// comparison instead of an exception.
std::string str(const Json &v) {
    return v.is_string() ? v.get<std::string>() : std::string();
}

// Encodes a 64 by 40 picture in one colour as a real PNG, in memory. The buffer writes straight
// into `out`, so nothing touches the disk.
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
    // Counters rather than flags, so that a signal sent twice shows up as 2 and fails the
    // comparison.
    int done = 0;
    int errors = 0;
    int rejected = 0; // session_rejected
    // Stays as constructed unless done arrives; likewise `message` stays empty unless error
    // arrives.
    UploadResult result;
    QString message;
};

} // namespace

class UploadWorkerTest : public QObject {
    Q_OBJECT

    StandIn service;

    // Runs one worker from start to finish on its own thread and returns the signals it sent. The
    // order matters: connect, start, wait for the thread to end, then run the event loop here so
    // that the queued signals fill `run` before it is returned.
    Run upload(const ServiceConfig &config, const QString &token, const QByteArray &data = png_bytes(),
               const QString &filename = QStringLiteral("vexmira_2026-03-04_05-06-07.png"),
               const QString &content_type = QStringLiteral("image/png"),
               int timeout = UPLOAD_TIMEOUT_SECONDS) {
        Run run;
        UploadWorker worker(config, data, filename, token, nullptr, content_type, timeout);
        // Passing `this` as the receiver makes the lambda run on the test's thread: a signal
        // emitted on the worker's thread is queued to it. So `run` is only touched by one thread
        // and needs no lock.
        connect(&worker, &UploadWorker::done, this, [&run](const UploadResult &r) {
            ++run.done;
            run.result = r;
        });
        connect(&worker, &UploadWorker::error, this, [&run](const QString &m) {
            ++run.errors;
            run.message = m;
        });
        connect(&worker, &UploadWorker::session_rejected, this, [&run] { ++run.rejected; });
        worker.start();
        // A thread that is still running must not reach the worker's destructor, since Qt aborts
        // on that anyway. Stopping here gives a message that says what went wrong.
        if (!worker.wait(30000))
            qFatal("the upload worker did not finish");
        // wait() blocks this thread without running its event loop, so the signals are still in
        // the queue at this point. Without these calls the counters would stay at 0.
        QCoreApplication::processEvents(); // deliver the queued signal
        QCoreApplication::processEvents();
        return run;
    }
    Run upload(const QString &token) { return upload(service.config(), token); }
    // Uploads logged since the last reset: 0 shows that the worker gave up before sending, 1 that
    // it did not try again.
    int uploads_sent() const {
        return int(service.requests(QStringLiteral("/v1/cloud/screenshots"), "POST").size());
    }

private slots:
    // When this check fails, Qt Test runs none of the tests, so they can rely on a running
    // service.
    void initTestCase() { QVERIFY2(service.start(), qPrintable(service.failure())); }
    // Runs before every data row too. failed_replies expects exactly 1 upload per row, which holds
    // only if the log starts empty each time.
    void init() { service.reset(); }

    // Without a token the worker has to report the problem itself: the error arrives although the
    // service has logged no POST.
    void no_token_sends_nothing() {
        const Run run = upload(QString());
        QCOMPARE(run.errors, 1);
        QCOMPARE(run.done, 0);
        QCOMPARE(run.message, QStringLiteral("Please log in to your Vexmira account before uploading."));
        QCOMPARE(uploads_sent(), 0);
    }

    // Follows one picture the whole way: first the fields of the result, then the request as the
    // service received it, and last the bytes it stored.
    void png_upload() {
        const QString token = service.session(QStringLiteral("demo"));
        const QByteArray data = png_bytes();
        const Run run = upload(service.config(), token, data);
        QCOMPARE(run.errors, 0);
        QCOMPARE(run.done, 1);
        QCOMPARE(run.result.url, service.site() + QStringLiteral("/v1/cloud/screenshots/obj00001"));
        // The plan and the two dates are kept as JSON values, because they may also be null; see
        // missing_values_arrive_as_null.
        QCOMPARE(str(run.result.plan), std::string("Free"));
        QVERIFY(str(run.result.created_at).ends_with("Z"));
        QVERIFY(str(run.result.expires_at).ends_with("Z"));

        const auto sent = service.requests(QStringLiteral("/v1/cloud/screenshots"), "POST");
        QCOMPARE(int(sent.size()), 1);
        QCOMPARE(str(sent[0]["headers"]["authorization"]), "Bearer " + token.toStdString());
        // The header above was found under its lower-case name, so this lookup uses lower case as
        // well.
        QVERIFY(!sent[0]["headers"].contains("user-agent"));
        // Exactly one part: the file travels without further form fields.
        QCOMPARE(int(sent[0]["parts"].size()), 1);
        const Json part = sent[0]["parts"][0];
        QCOMPARE(str(part["name"]), std::string("file"));
        QCOMPARE(str(part["filename"]), std::string("vexmira_2026-03-04_05-06-07.png"));
        QCOMPARE(str(part["content_type"]), std::string("image/png"));
        QCOMPARE(service.control_bytes(QStringLiteral("uploads/obj00001")), data);
    }

    void jpeg_keeps_its_type_and_name() {
        // The space after \xe0 ends the hex escape. The bytes only begin like a JPEG and cannot be
        // decoded, so the upload succeeds only if the worker passes them on as they are.
        const QByteArray jpeg("\xff\xd8\xff\xe0 not really a picture");
        // A space and an upper-case extension, to show that the name is neither cleaned up nor
        // rebuilt from the type.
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

        // This reply leaves the three fields out instead of sending null. Both forms have to end
        // up as null in the result, and the URL is built from the id alone.
        service.script({{"path", "/v1/cloud/screenshots"}, {"body", R"({"ok":true,"object_id":"abc"})"}});
        const Run bare = upload(service.session());
        QCOMPARE(bare.done, 1);
        QCOMPARE(bare.result.url, service.config().object_url(QStringLiteral("abc")));
        QVERIFY(bare.result.plan.is_null());
        QVERIFY(bare.result.created_at.is_null());
        QVERIFY(bare.result.expires_at.is_null());
    }

    // The rows fix which message wins. A 401 gives the login text whatever the body says.
    // Otherwise a non-empty "error" from the body is shown, and without one a text for the status:
    // the quota for 413, the HTTP number for 400 or 500 and the like. A 200 still fails unless the
    // body is JSON with ok true and a usable object id.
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
        // Ids that cannot name one object in a URL count as none.
        const QString no_id = QStringLiteral("Vexmira Cloud did not return an object ID.");
        // In the raw string \t stays a JSON escape and becomes a tab only when parsed. An id of
        // nothing but white space is refused, while spaces around other text are kept, as the row
        // "spaces and percent" shows.
        QTest::newRow("blank object id") << 200 << json << R"({"ok":true,"object_id":" \t "})" << no_id;
        QTest::newRow("object id with NUL") << 200 << json << R"({"ok":true,"object_id":"ab\u0000cd"})" << no_id;
        QTest::newRow("object id with line break") << 200 << json << R"({"ok":true,"object_id":"ab\ncd"})"
                                                   << no_id;
        QTest::newRow("object id with DEL") << 200 << json << R"({"ok":true,"object_id":"ab\u007f"})" << no_id;
        QTest::newRow("object id with C1 control") << 200 << json << R"({"ok":true,"object_id":"ab\u0085"})"
                                                   << no_id;
        // Percent-encoding leaves dots alone, so ".." would stay in the URL and mean the parent
        // folder. It has to be refused, not encoded.
        QTest::newRow("object id is a dot segment") << 200 << json << R"({"ok":true,"object_id":".."})" << no_id;
        const int deep = 100000;
        // The JSON is well formed and its object id is good, so only the depth can make it fail. A
        // parser that recurses once per bracket could run out of stack here.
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
        // A 401 sends both error and session_rejected; the other statuses send error alone.
        QCOMPARE(run.rejected, status == 401 ? 1 : 0);
        QCOMPARE(uploads_sent(), 1);
    }

    // Whatever the id holds, the object URL names one object under the service's screenshots: the id
    // is one percent-encoded path segment.
    void object_id_is_one_path_segment_data() {
        QTest::addColumn<QString>("id_json");
        QTest::addColumn<QString>("segment");
        // Letters, digits and - . _ ~ need no encoding in a URL, so this id comes out unchanged.
        QTest::newRow("plain") << R"("a1B2-c3_d4.e5~")"
                               << "a1B2-c3_d4.e5~";
        // The column holds raw JSON, quotes included. Here there are none, so the id is a number
        // and has to become the text 42.
        QTest::newRow("whole number") << "42"
                                       << "42";
        QTest::newRow("path, query and fragment") << R"("../../x?y#z")"
                                                  << "..%2F..%2Fx%3Fy%23z";
        QTest::newRow("full address") << R"("http://elsewhere.example/p")"
                                      << "http%3A%2F%2Felsewhere.example%2Fp";
        QTest::newRow("user info and port") << R"("@evil:80")"
                                            << "%40evil%3A80";
        // The percent sign itself is encoded, so %2F in the id becomes %252F and decodes back to
        // the same three characters, not to a slash.
        QTest::newRow("spaces and percent") << R"(" a b%2F ")"
                                            << "%20a%20b%252F%20";
        QTest::newRow("backslash") << R"("..\\..\\x")"
                                   << "..%5C..%5Cx";
        QTest::newRow("non-ASCII") << R"("café")"
                                   << "caf%C3%A9";
    }
    void object_id_is_one_path_segment() {
        QFETCH(QString, id_json);
        QFETCH(QString, segment);
        service.script({{"path", "/v1/cloud/screenshots"},
                        {"content_type", "application/json"},
                        {"body", (QStringLiteral(R"({"ok":true,"object_id":)") + id_json + QLatin1Char('}')).toStdString()}});
        const Run run = upload(service.session());
        QCOMPARE(run.errors, 0);
        QCOMPARE(run.done, 1);
        const QString prefix = service.site() + QStringLiteral("/v1/cloud/screenshots/");
        QCOMPARE(run.result.url, prefix + segment);
        // Strict mode reports bad encoding as invalid, where the default mode would repair it and
        // hide the mistake.
        const QUrl url(run.result.url, QUrl::StrictMode);
        QVERIFY(url.isValid());
        QCOMPARE(url.host(), QUrl(service.site()).host());
        QCOMPARE(url.port(), QUrl(service.site()).port());
        QVERIFY(!url.hasQuery());
        QVERIFY(!url.hasFragment());
        // Four slashes: before v1, cloud, screenshots and the id. The path is read fully encoded
        // so that a %2F inside the id is not counted; decoded, "../../x?y#z" would bring the count
        // to 6.
        QCOMPARE(url.path(QUrl::FullyEncoded).count(QLatin1Char('/')), 4);
    }

    // The reply opens with ok true and goes on for 1 GiB (1 << 30 bytes). The worker has to stop
    // at REPLY_MAX_BYTES and report a failed transfer, not take the beginning for a success.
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
        // The token is fetched first and expired afterwards, so the upload carries one that was
        // good a moment ago.
        service.control("POST", QStringLiteral("expire-sessions"));
        Run run = upload(token);
        QCOMPARE(run.message,
                 QStringLiteral("Your Vexmira login session is no longer valid. Please log in again."));
        QCOMPARE(run.rejected, 1);

        // A full storage.
        service.control("POST", QStringLiteral("quota"), Json{{"quota_bytes", 10}});
        // A new session is needed, because the one above has expired.
        run = upload(service.session());
        QCOMPARE(run.errors, 1);
        QCOMPARE(run.message, QStringLiteral("Your Vexmira Cloud storage is full."));
        QCOMPARE(run.rejected, 0);
    }

    void transport_failures() {
        const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(testing::closed_port());
        // The token only has to be non-empty: an empty one would stop the worker before it tried
        // to connect.
        Run run = upload(ServiceConfig::for_site(closed, service.legacy_prefix()), QStringLiteral("token"));
        QCOMPARE(run.errors, 1);
        QVERIFY2(run.message.startsWith(
                     QLatin1String("Could not reach Vexmira Cloud: Failed to connect to 127.0.0.1")),
                 qPrintable(run.message));

        // The reply is held back for 3 seconds while the worker is allowed 1, so it has to give up
        // first. Only the beginning of the message is compared, as the rest is the transfer
        // library's own wording.
        service.script({{"path", "/v1/cloud/screenshots"}, {"status", 0}, {"delay_ms", 3000}});
        run = upload(service.config(), service.session(), png_bytes(), QStringLiteral("a.png"),
                     QStringLiteral("image/png"), 1);
        QCOMPARE(run.done, 0);
        QCOMPARE(run.errors, 1);
        QVERIFY2(run.message.startsWith(QLatin1String("Could not reach Vexmira Cloud: Operation too slow")),
                 qPrintable(run.message));
    }
};

// No display is needed, but a QCoreApplication is: upload() relies on it to deliver queued
// signals.
QTEST_GUILESS_MAIN(UploadWorkerTest)
#include "upload_worker_test.moc"
