// The server's test mode answers the endpoints the program relies on, the way the program expects.

#include "core/cloud_reply.h"
#include "stand_in.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTest>
#include <QUrl>

using namespace vexmira;
using vexmira::testing::StandIn;
using vexmira::testing::str;

// Bytes of this size that begin as a PNG file does (the service takes only pictures and recordings).
QByteArray png_of_size(int size, char filler) {
    // The signature is 8 bytes and filler makes up the rest, so png_of_size(10, 'p') is 8 + 2
    // bytes. Sizes must be at least 8 for the length to be exact, and the storage totals below
    // depend on that.
    QByteArray out("\x89PNG\r\n\x1a\n");
    out.append(QByteArray(size - out.size(), filler));
    return out;
}

// Runs one StandIn server for the whole class and talks to it over real HTTP. initTestCase starts
// it, and init resets it before each test, which is why tests can expect exact file counts and
// byte totals. Most tests take a token from service.session(), send requests through call() or
// upload(), and check the parsed ServiceReply. Where the answer is raw bytes rather than a JSON
// envelope, they use client.perform() directly.
class StandInTest : public QObject {
    Q_OBJECT

    StandIn service;
    HttpClient client;

    // A path starting with "http" is used as it stands, so complete addresses such as object_url()
    // work too; anything else is put under the site. An empty token sends no bearer header, which
    // the 401 checks need. A missing body differs from Json::object(), which sends {}.
    ServiceReply call(const QByteArray &method, const QString &path, const QString &token = {},
                      const std::optional<Json> &body = std::nullopt) {
        HttpRequest q;
        q.method = method;
        q.url = path.startsWith(QLatin1String("http")) ? path : service.site() + path;
        if (!token.isEmpty())
            q.set_bearer(token);
        if (body)
            q.set_json(*body);
        return read_envelope(client.perform(q), q.url);
    }
    // Sends one multipart part named "file", labelled image/png whatever the name says. Only the
    // object id comes back, so a caller that cares about failure has to check the id itself.
    QString upload(const QString &token, const QByteArray &data, const QString &name) {
        HttpRequest q;
        q.method = "POST";
        q.url = service.site() + QStringLiteral("/v1/cloud/screenshots");
        q.set_bearer(token);
        q.parts.push_back({"file", name.toUtf8(), "image/png", data});
        return read_envelope(client.perform(q), q.url).text("object_id");
    }

private slots:
    // A failure here makes Qt Test skip the test functions, so a server that does not start is
    // reported once, with its own message.
    void initTestCase() { QVERIFY2(service.start(), qPrintable(service.failure())); }
    void init() { service.reset(); }

    void totp_matches_the_rfc_vectors_data() {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<QString>("code");
        // RFC 6238, SHA-1 rows, last six digits.
        QTest::newRow("59") << qint64(59) << "287082";
        // The leading zero counts, so codes are compared as strings and not as numbers.
        QTest::newRow("1111111109") << qint64(1111111109) << "081804";
        QTest::newRow("1234567890") << qint64(1234567890) << "005924";
        // This time does not fit in 32 bits, hence the qint64 column.
        QTest::newRow("20000000000") << qint64(20000000000) << "353130";
    }
    void totp_matches_the_rfc_vectors() {
        QFETCH(qint64, time);
        QFETCH(QString, code);
        // The expected codes hold only for the key used in the RFC, so changing DEMO_MFA_SECRET to
        // another key breaks these rows.
        QCOMPARE(testing::totp_code(testing::DEMO_MFA_SECRET, time), code);
    }

    void help_names_the_demo_accounts() {
        QProcess p;
        p.start(StandIn::program(), {QStringLiteral("serve"), QStringLiteral("--help")});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY(out.contains("\"demo\""));
        QVERIFY(out.contains("\"demo-mfa\""));
        QVERIFY(out.contains(testing::DEMO_MFA_SECRET));
        QVERIFY(out.contains("/_control/script"));

        // An unusable listen address must end the program with code 2. Had it started serving
        // instead, waitForFinished would time out and fail the test.
        p.start(StandIn::program(), StandIn::test_mode_arguments() << QStringLiteral("--listen") << QStringLiteral("x"));
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
    }

    void listens_on_loopback_only() {
        QVERIFY(service.site().startsWith(QLatin1String("http://127.0.0.1:")));
        QVERIFY(service.legacy_prefix().startsWith(QLatin1String("http://127.0.0.2:")));
        QVERIFY(service.legacy_prefix().endsWith(QLatin1String("/legacy/")));
        // What the kernel says the process listens on: exactly the two printed loopback addresses.
        QStringList printed = {QUrl(service.site()).authority(), QUrl(service.files()).authority()};
        // QCOMPARE on lists depends on order, so the printed addresses are sorted before the
        // comparison.
        printed.sort();
        QCOMPARE(testing::listening_addresses(service.pid()), printed);
    }

    void private_fetch_in_two_steps() {
        const QString token = service.session();
        const QByteArray data("\x89PNG\r\n\x1a\n fake picture bytes");
        const QString id = upload(token, data, QStringLiteral("shot.png"));
        QVERIFY(!id.isEmpty());
        const QString object_url = service.config().object_url(id);

        QCOMPARE(call("GET", object_url).status, 401); // step 1 needs the session
        const ServiceReply record = call("GET", object_url, token);
        QCOMPARE(record.status, 200);
        QVERIFY(record.ok());
        const QString private_url = record.text("private_url");
        QVERIFY2(private_url.startsWith(service.files() + QStringLiteral("/private/")),
                 qPrintable(private_url));

        // Step 2 goes without a token: the private address alone gives access, and the body must
        // match the uploaded bytes exactly.
        HttpResponse r = client.perform(HttpRequest::get(private_url));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, data);
        HttpRequest leaked = HttpRequest::get(private_url);
        leaked.set_bearer(token);
        QCOMPARE(client.perform(leaked).status, 400); // a bearer token sent there is refused

        QCOMPARE(call("GET", service.config().object_url(QStringLiteral("nope")), token).status, 404);
        // Another account cannot see it.
        QCOMPARE(call("GET", object_url, service.session(QStringLiteral("demo-mfa"))).status, 404);
    }

    void files_storage_share_rename_delete() {
        const QString token = service.session();
        // Different sizes let later checks tell the files apart: 1000 + 3000 gives the 4000 used
        // bytes, and deleting b must free 3000.
        const QString a = upload(token, png_of_size(1000, 'a'), QStringLiteral("a.png"));
        const QString b = upload(token, png_of_size(3000, 'b'), QStringLiteral("b.png"));

        ServiceReply files = call("GET", QStringLiteral("/v1/cloud/files"), token);
        QVERIFY(files.ok());
        QCOMPARE(int(files.data["files"].size()), 2);
        // The list is newest first, so b is at index 0 and a at index 1. The later checks on index
        // 1 rely on this and on b not being deleted yet.
        const Json newest = files.data["files"][0];
        QCOMPARE(QString::fromStdString(str(newest["object_id"])), b);
        QCOMPARE(str(newest["object_type"]), std::string("SCREENSHOT"));
        QCOMPARE(newest["size_bytes"].get<int>(), 3000);
        QCOMPARE(newest["shared"].get<bool>(), false);

        ServiceReply storage = call("GET", QStringLiteral("/v1/cloud/storage"), token);
        QCOMPARE(storage.data["used_bytes"].get<int>(), 4000);
        QVERIFY(storage.data["quota_bytes"].get<qint64>() > 4000);
        QVERIFY(storage.data["percent_used"].is_number());
        QCOMPARE(storage.text("plan"), QStringLiteral("Free"));

        // Share without a body, then with {}; the link is public and under the share prefix.
        ServiceReply share = call("POST", QStringLiteral("/v1/cloud/screenshots/%1/share").arg(a), token);
        QCOMPARE(share.status, 201);
        const QString link = share.text("share_url");
        QVERIFY(link.startsWith(service.config().share_prefix));
        // Sharing a file again must return the existing link, not create a second one.
        QCOMPARE(call("POST", QStringLiteral("/v1/cloud/screenshots/%1/share").arg(a), token, Json::object())
                     .text("share_url"),
                 link);
        QCOMPARE(client.perform(HttpRequest::get(link)).body, png_of_size(1000, 'a'));
        files = call("GET", QStringLiteral("/v1/cloud/files"), token);
        QCOMPARE(files.data["files"][1]["shared"].get<bool>(), true);
        // Ending the share must kill the public link at once, while the file itself stays and is
        // renamed next.
        QVERIFY(call("DELETE", QStringLiteral("/v1/cloud/screenshots/%1/share").arg(a), token).ok());
        QCOMPARE(client.perform(HttpRequest::get(link)).status, 404);

        ServiceReply renamed = call("PATCH", QStringLiteral("/v1/cloud/files/%1/rename").arg(a), token,
                                    Json{{"filename", "Renamed shot.png"}});
        QVERIFY(renamed.ok());
        // A name of only blanks is refused, and the listing below must still show the earlier
        // name.
        QCOMPARE(
            call("PATCH", QStringLiteral("/v1/cloud/files/%1/rename").arg(a), token, Json{{"filename", " "}})
                .status,
            400);
        files = call("GET", QStringLiteral("/v1/cloud/files"), token);
        QCOMPARE(str(files.data["files"][1]["original_filename"]), std::string("Renamed shot.png"));

        ServiceReply removed = call("DELETE", QStringLiteral("/v1/cloud/files/%1").arg(b), token);
        QVERIFY(removed.ok());
        QCOMPARE(removed.data["freed_bytes"].get<int>(), 3000);
        QCOMPARE(call("DELETE", QStringLiteral("/v1/cloud/files/%1").arg(b), token).status, 404);
    }

    void picture_frames() {
        const QString token = service.session();
        const QString id = upload(token, png_of_size(10, 'p'), QStringLiteral("p.png"));
        const QString link =
            call("POST", QStringLiteral("/v1/cloud/screenshots/%1/share").arg(id), token).text("share_url");

        // Pairing needs no session, only the code. It returns a separate token, which the gallery
        // and unlink requests below use in place of the account's.
        ServiceReply paired = call("POST", QStringLiteral("/api/link"), {},
                                   Json{{"code", "FRAME-1111"}, {"device", "test-host"}});
        QVERIFY(paired.ok());
        const QString frame_token = paired.text("token");
        QVERIFY(!frame_token.isEmpty());
        QCOMPARE(paired.text("frame_id"), QStringLiteral("frame-1"));
        QCOMPARE(paired.text("frame_name"), QStringLiteral("Living Room"));
        QCOMPARE(paired.text("region"), QStringLiteral("Vexmira Bay"));
        QVERIFY(paired.find("owner_name"));
        QCOMPARE(call("POST", QStringLiteral("/api/link"), {}, Json{{"code", "nope"}}).ok(), false);

        // One case for each outcome: the first link is added, its duplicate is skipped, and the
        // address outside the service is rejected. That gives added 1, skipped 1, rejected 1 and a
        // gallery count of 1.
        const Json urls = {link.toStdString(), link.toStdString(), "https://elsewhere.example/x.png"};
        ServiceReply sent =
            call("POST", QStringLiteral("/api/gallery/add"), frame_token, Json{{"urls", urls}});
        QVERIFY(sent.ok());
        QCOMPARE(sent.data["added"].get<int>(), 1);
        QCOMPARE(sent.data["skipped"].get<int>(), 1);
        QCOMPARE(int(sent.data["rejected"].size()), 1);
        QCOMPARE(sent.data["count"].get<int>(), 1);

        // Unlinking ends the frame token, so the same gallery request that succeeded above now
        // gets 401.
        QVERIFY(call("DELETE", QStringLiteral("/api/link"), frame_token).ok());
        QCOMPARE(call("POST", QStringLiteral("/api/gallery/add"), frame_token, Json{{"urls", urls}}).status,
                 401);
    }

    void version_record_and_packages() {
        // The notes contain markup on purpose: they must come back unchanged, neither escaped nor
        // stripped.
        service.control("POST", QStringLiteral("release"),
                        Json{{"version", "4.5.3"}, {"notes", "Faster <b>"}});
        // The record must still be found when a query string follows its address.
        HttpRequest q = HttpRequest::get(service.config().update_url + QStringLiteral("?t=1700000000"));
        const Json record = json_object_or_empty(client.perform(q).body);
        QCOMPARE(str(record["version"]), std::string("4.5.3"));
        QCOMPARE(str(record["notes"]), std::string("Faster <b>"));
        for (const char *kind : {"linux", "windows"}) {
            const QString url = QString::fromStdString(str(record[kind]["url"]));
            // kind is a plain char pointer; wrapping one side in std::string compares the text
            // instead of the pointers.
            QVERIFY(url.endsWith(QLatin1String(kind == std::string("linux") ? ".deb" : ".exe")));
            const QByteArray package = client.perform(HttpRequest::get(url)).body;
            QVERIFY(!package.isEmpty());
            // toHex() gives lowercase digits, so the record's sha256 must be lowercase too. The
            // check for an empty package comes first because an empty body also has a valid hash.
            QCOMPARE(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex().toStdString(),
                     str(record[kind]["sha256"]));
        }
    }

    void legacy_host() {
        // The stored content is not a JPEG, yet the file must be served as image/jpeg, so the type
        // cannot come from the bytes.
        const Json stored = service.control("PUT", QStringLiteral("legacy/old.jpg"), Json("ignored"));
        QVERIFY(stored.is_object());
        HttpResponse r =
            client.perform(HttpRequest::get(service.legacy_prefix() + QStringLiteral("sample.png")));
        QCOMPARE(r.status, 200);
        QVERIFY(r.body.startsWith("\x89PNG"));
        QCOMPARE(client.perform(HttpRequest::get(service.legacy_prefix() + QStringLiteral("old.jpg")))
                     .header("content-type"),
                 QByteArray("image/jpeg"));
    }

    void scripts_answer_once_then_the_normal_handler_returns() {
        // The scripted answer is HTML and not an envelope, so error() has to build its message
        // from the status alone. The script is used up by the first storage request, and the
        // second reaches the normal handler and gets 200.
        service.script({{"path", "/v1/cloud/storage"},
                        {"status", 503},
                        {"body", "<html>busy</html>"},
                        {"content_type", "text/html"}});
        const QString token = service.session();
        ServiceReply first = call("GET", QStringLiteral("/v1/cloud/storage"), token);
        QCOMPARE(first.status, 503);
        QCOMPARE(first.error(), QStringLiteral("The server answered HTTP 503."));
        QCOMPARE(call("GET", QStringLiteral("/v1/cloud/storage"), token).status, 200);
        // Both requests were logged with their headers; the log keeps passwords out.
        const auto logged = service.requests(QStringLiteral("/v1/cloud/storage"), "GET");
        // The scripted answer counts as well: a request is logged whether a script or the normal
        // handler replied.
        QCOMPARE(int(logged.size()), 2);
        call("POST", QStringLiteral("/v1/auth/login"), {}, Json{{"username", "demo"}, {"password", "demo"}});
        const auto login = service.requests(QStringLiteral("/v1/auth/login"));
        QCOMPARE(str(login.at(0)["json"]["password"]), std::string("(hidden)"));
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc include
// must follow the class because Q_OBJECT is used inside a .cpp file.
QTEST_GUILESS_MAIN(StandInTest)
#include "stand_in_test.moc"
