// The HTTP client against the local stand-in service, and the reply envelope every cloud caller reads.

#include "core/cloud_reply.h"
#include "stand_in.h"

#include <QTest>

using namespace vexmira;
using vexmira::testing::StandIn;

class HttpClientTest : public QObject {
    Q_OBJECT

    StandIn service;
    HttpClient client;

    QString url(const QString &path) const { return service.site() + path; }
    Json echo_of(const HttpResponse &r) {
        return Json::parse(r.body.constBegin(), r.body.constEnd(), nullptr, false);
    }

private slots:
    void initTestCase() { QVERIFY2(service.start(), qPrintable(service.failure())); }
    void init() { service.reset(); }

    void methods_and_json_bodies_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("with_body");
        QTest::newRow("GET") << QByteArray("GET") << false;
        QTest::newRow("POST json") << QByteArray("POST") << true;
        QTest::newRow("POST without body") << QByteArray("POST") << false;
        QTest::newRow("PATCH json") << QByteArray("PATCH") << true;
        QTest::newRow("DELETE") << QByteArray("DELETE") << false;
        QTest::newRow("PUT json") << QByteArray("PUT") << true;
    }
    void methods_and_json_bodies() {
        QFETCH(QByteArray, method);
        QFETCH(bool, with_body);
        HttpRequest q;
        q.method = method;
        q.url = url(QStringLiteral("/_control/echo"));
        const Json sent = {{"filename", "Zürich 😀.png"}, {"n", 3}, {"list", {1, "two", nullptr}}};
        if (with_body)
            q.set_json(sent);
        const HttpResponse r = client.perform(q);
        QVERIFY2(r.complete(), qPrintable(r.error));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("CONTENT-TYPE"), QByteArray("application/json"));
        const Json seen = echo_of(r);
        QCOMPARE(QByteArray::fromStdString(seen["method"].get<std::string>()), method);
        if (with_body) {
            QVERIFY(seen["json"] == sent);
            QCOMPARE(seen["headers"].value("Content-Type", std::string()), std::string("application/json"));
        } else {
            QVERIFY(seen["json"].is_null());
            QCOMPARE(seen["body"].get<std::string>(), std::string());
        }
    }

    void empty_object_is_sent_as_braces() {
        const HttpResponse r =
            client.perform(HttpRequest::json("POST", url(QStringLiteral("/_control/echo")), Json::object()));
        QVERIFY(r.complete());
        const Json seen = echo_of(r);
        QVERIFY(seen["json"].is_object());
        QVERIFY(seen["json"].empty());
        QCOMPARE(seen["headers"].value("Content-Length", std::string()), std::string("2"));
    }

    void multipart_parts_as_the_server_saw_them() {
        HttpRequest q;
        q.method = "POST";
        q.url = url(QStringLiteral("/_control/echo"));
        QByteArray big(3 * 1024 * 1024, '\x7f'); // past the size at which clients like to ask first
        q.parts.push_back({"file", "vexmira_2026-01-02_03-04-05.png", "image/png", big});
        q.parts.push_back({"note", "", "", "plain field"});
        const HttpResponse r = client.perform(q);
        QVERIFY2(r.complete(), qPrintable(r.error));
        const Json parts = echo_of(r)["parts"];
        QCOMPARE(int(parts.size()), 2);
        Json file, note;
        for (const Json &p : parts)
            (p["name"] == "file" ? file : note) = p;
        QCOMPARE(file["filename"].get<std::string>(), std::string("vexmira_2026-01-02_03-04-05.png"));
        QCOMPARE(file["content_type"].get<std::string>(), std::string("image/png"));
        QCOMPARE(file["size"].get<qint64>(), qint64(big.size()));
        QCOMPARE(note["filename"].get<std::string>(), std::string());
    }

    void headers_are_only_what_the_caller_gave() {
        // No Authorization, no user agent of the client's own.
        HttpResponse r = client.perform(HttpRequest::get(url(QStringLiteral("/v1/cloud/files"))));
        QCOMPARE(r.status, 401);
        Json entry = service.requests(QStringLiteral("/v1/cloud/files")).at(0);
        QVERIFY(!entry["headers"].contains("authorization"));
        QVERIFY(!entry["headers"].contains("user-agent"));

        HttpRequest q = HttpRequest::get(url(QStringLiteral("/v1/cloud/files")));
        q.set_bearer(service.session());
        q.set_user_agent(QStringLiteral("Vexmira/3.1.6"));
        r = client.perform(q);
        QCOMPARE(r.status, 200);
        entry = service.requests(QStringLiteral("/v1/cloud/files")).at(1);
        QVERIFY(entry["headers"]["authorization"].get<std::string>().starts_with("Bearer "));
        QCOMPARE(entry["headers"]["user-agent"].get<std::string>(), std::string("Vexmira/3.1.6"));
    }

    void redirects_only_on_request() {
        const QString target = url(QStringLiteral("/_control/redirect?to=/v1/cloud/storage"));
        HttpRequest q = HttpRequest::get(target);
        q.set_bearer(service.session());
        HttpResponse r = client.perform(q);
        QCOMPARE(r.status, 302);
        QCOMPARE(r.header("location"), QByteArray("/v1/cloud/storage"));

        q.follow_redirects = true;
        r = client.perform(q);
        QCOMPARE(r.status, 200);
        const Json storage = json_object_or_empty(r.body);
        QCOMPARE(storage.value("plan", std::string()), std::string("Free"));
    }

    void bearer_does_not_follow_a_redirect_to_another_host() {
        // The file host refuses any request that carries an Authorization header.
        HttpRequest q = HttpRequest::get(url(QStringLiteral("/_control/redirect?to=")) +
                                         service.legacy_prefix() + QStringLiteral("sample.png"));
        q.set_bearer(QStringLiteral("secret-token"));
        q.follow_redirects = true;
        const HttpResponse r = client.perform(q);
        QCOMPARE(r.status, 200);
        QVERIFY(r.body.startsWith("\x89PNG"));
        const auto fetched = service.requests(QStringLiteral("/legacy/sample.png"));
        QCOMPARE(int(fetched.size()), 1);
        QVERIFY(!fetched[0]["headers"].contains("authorization"));
    }

    void read_time_out_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("GET") << QByteArray("GET");
        QTest::newRow("POST with a body") << QByteArray("POST"); // the sent body must not count as an answer
    }
    void read_time_out() {
        QFETCH(QByteArray, method);
        service.script({{"path", "/slow"}, {"status", 200}, {"body", "{\"ok\":true}"}, {"delay_ms", 3000}});
        HttpRequest q = HttpRequest::get(url(QStringLiteral("/slow")));
        q.method = method;
        if (method == "POST")
            q.parts.push_back({"file", "a.png", "image/png", QByteArray(100000, 'a')});
        q.read_timeout_s = 1;
        const HttpResponse r = client.perform(q);
        QVERIFY(!r.reached);
        QVERIFY2(r.error.contains(QLatin1String("too slow")), qPrintable(r.error));
        const ServiceReply reply = read_envelope(r, q.url);
        QCOMPARE(reply.status, 0);
        QCOMPARE(reply.error(), QStringLiteral("Could not reach 127.0.0.1: ") + r.error);
    }

    void connect_failure() {
        const QString address =
            QStringLiteral("http://127.0.0.1:%1/v1/cloud/files").arg(testing::closed_port());
        HttpRequest q = HttpRequest::get(address);
        q.connect_timeout_s = 5;
        const HttpResponse r = client.perform(q);
        QVERIFY(!r.reached);
        QCOMPARE(r.status, 0);
        QVERIFY2(r.error.startsWith(QLatin1String("Failed to connect to 127.0.0.1 port")),
                 qPrintable(r.error));
        const ServiceReply reply = read_envelope(r, address);
        QCOMPARE(reply.status, 0);
        QVERIFY(!reply.ok());
        QVERIFY2(reply.error().startsWith(QLatin1String("Could not reach 127.0.0.1: Failed to connect")),
                 qPrintable(reply.error()));
    }

    void streaming_and_the_byte_cap_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("cap");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("below") << 150000 << 200000 << true;
        QTest::newRow("exactly the cap") << 200000 << 200000 << true;
        QTest::newRow("one byte more") << 200001 << 200000 << false;
        QTest::newRow("far beyond") << 5000000 << 200000 << false;
    }
    void streaming_and_the_byte_cap() {
        QFETCH(int, size);
        QFETCH(int, cap);
        QFETCH(bool, accepted);
        QByteArray streamed;
        int chunks = 0;
        HttpRequest q = HttpRequest::get(url(QStringLiteral("/_control/bytes?size=%1").arg(size)));
        q.max_bytes = cap;
        q.sink = [&](const char *data, std::size_t n) {
            ++chunks;
            streamed.append(data, qsizetype(n));
            return true;
        };
        const HttpResponse r = client.perform(q);
        QVERIFY(r.reached);
        QCOMPARE(r.status, 200);
        QVERIFY(r.body.isEmpty()); // streamed, not kept
        QCOMPARE(r.cap_exceeded, !accepted);
        QCOMPARE(r.complete(), accepted);
        QVERIFY(streamed.size() <= cap);
        if (accepted)
            QCOMPARE(streamed.size(), size);
        else
            QVERIFY(!r.error.isEmpty());
        QVERIFY(chunks >= 1);
    }

    void sink_can_stop_and_error_bodies_are_not_streamed() {
        HttpRequest q = HttpRequest::get(url(QStringLiteral("/_control/bytes?size=1000000")));
        qint64 seen = 0;
        q.sink = [&](const char *, std::size_t n) {
            seen += qint64(n);
            return false;
        };
        HttpResponse r = client.perform(q);
        QVERIFY(r.sink_stopped);
        QVERIFY(!r.complete());
        QVERIFY(seen > 0 && seen < 1000000);

        bool called = false;
        q = HttpRequest::get(url(QStringLiteral("/v1/cloud/files")));
        q.sink = [&](const char *, std::size_t) { return called = true; };
        r = client.perform(q);
        QCOMPARE(r.status, 401);
        QVERIFY(!called);
        QVERIFY(r.body.contains("\"ok\":false"));
    }

    void envelope_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("content_type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::newRow("html 500") << 500 << "text/html" << QByteArray("<html>oops</html>") << false
                                  << "The server answered HTTP 500.";
        QTest::newRow("json array") << 200 << "application/json" << QByteArray("[1,2]") << false
                                    << "The server answered HTTP 200.";
        QTest::newRow("empty 204") << 204 << "text/plain" << QByteArray() << false
                                   << "The server answered HTTP 204.";
        QTest::newRow("object kept") << 409 << "application/json"
                                     << QByteArray(R"({"ok":false,"error":"Name taken."})") << false
                                     << "Name taken.";
        QTest::newRow("ok object") << 200 << "application/json" << QByteArray(R"({"ok":true,"files":[]})")
                                   << true << "";
        QTest::newRow("ok not boolean")
            << 200 << "application/json" << QByteArray(R"({"ok":"yes"})") << false << "";
    }
    void envelope() {
        QFETCH(int, status);
        QFETCH(QString, content_type);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        service.script({{"path", "/v1/cloud/files"},
                        {"status", status},
                        {"body", body.toStdString()},
                        {"content_type", content_type.toStdString()}});
        const QString address = url(QStringLiteral("/v1/cloud/files"));
        const ServiceReply reply = read_envelope(client.perform(HttpRequest::get(address)), address);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.ok(), ok);
        QCOMPARE(reply.error(), error);
        QVERIFY(reply.data.is_object());
    }

    // Responses the client can hand over, read without a server: a cut-short reply is no reply.
    void envelope_of_a_response_data() {
        QTest::addColumn<bool>("reached");
        QTest::addColumn<bool>("cap_exceeded");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("envelope_reached");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("error_or");
        const QString cut = QStringLiteral("Could not reach example.org: cut");
        QTest::newRow("no reply") << false << false << 0 << QByteArray() << false << false << cut << "fallback";
        QTest::newRow("cut by the cap") << true << true << 200 << QByteArray(R"({"ok":tr)") << false << false
                                        << cut << "fallback";
        QTest::newRow("object without error") << true << false << 409 << QByteArray(R"({"ok":false})") << true
                                              << false << "" << "fallback";
        QTest::newRow("object with error") << true << false << 413 << QByteArray(R"({"ok":false,"error":"Full."})")
                                           << true << false << "Full." << "Full.";
        QTest::newRow("error not text") << true << false << 500 << QByteArray(R"({"ok":false,"error":7})") << true
                                        << false << "" << "fallback";
        QTest::newRow("not an object") << true << false << 502 << QByteArray("Bad gateway") << true << false
                                       << "The server answered HTTP 502." << "fallback";
    }
    void envelope_of_a_response() {
        QFETCH(bool, reached);
        QFETCH(bool, cap_exceeded);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, envelope_reached);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(QString, error_or);
        HttpResponse r;
        r.reached = reached;
        r.status = status;
        r.body = body;
        r.cap_exceeded = cap_exceeded;
        if (!reached || cap_exceeded)
            r.error = QStringLiteral("cut");
        const ServiceReply reply = read_envelope(r, QStringLiteral("https://example.org/v1/x"));
        QCOMPARE(reply.reached, envelope_reached);
        QCOMPARE(reply.status, envelope_reached ? status : 0);
        QCOMPARE(reply.ok(), ok);
        QCOMPARE(reply.error(), error);
        QCOMPARE(reply.error_or(QStringLiteral("fallback")), error_or);
        QCOMPARE(reply.client_error, envelope_reached ? QString() : QStringLiteral("cut"));
    }

    void members_as_received_data() {
        QTest::addColumn<QByteArray>("member");
        QTest::addColumn<QVariant>("variant");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("flag");
        QTest::newRow("absent") << QByteArray() << QVariant() << "" << false;
        QTest::newRow("null") << QByteArray("null") << QVariant() << "" << false;
        QTest::newRow("text") << QByteArray(R"("2030-01-01")") << QVariant(QStringLiteral("2030-01-01"))
                              << "2030-01-01" << false;
        QTest::newRow("whole number") << QByteArray("1700000000") << QVariant::fromValue(qint64(1700000000)) << ""
                                      << false;
        QTest::newRow("fraction") << QByteArray("1.5") << QVariant(1.5) << "" << false;
        QTest::newRow("true") << QByteArray("true") << QVariant(true) << "" << true;
        QTest::newRow("text true") << QByteArray(R"("true")") << QVariant(QStringLiteral("true")) << "true" << false;
        QTest::newRow("array") << QByteArray("[1,2]") << QVariant(QStringLiteral("[1,2]")) << "" << false;
    }
    void members_as_received() {
        QFETCH(QByteArray, member);
        QFETCH(QVariant, variant);
        QFETCH(QString, text);
        QFETCH(bool, flag);
        HttpResponse r;
        r.reached = true;
        r.status = 200;
        r.body = member.isEmpty() ? QByteArray(R"({"ok":true})") : R"({"ok":true,"m":)" + member + '}';
        const ServiceReply reply = read_envelope(r, QStringLiteral("http://127.0.0.1/"));
        QVERIFY(reply.ok());
        QCOMPARE(reply.variant("m"), variant);
        QCOMPARE(reply.text("m"), text);
        QCOMPARE(reply.has_text("m"), !text.isEmpty());
        QCOMPARE(reply.flag("m"), flag);
        QCOMPARE(reply.find("m") != nullptr, !member.isEmpty());
        QCOMPARE(reply.value("m").is_null(), member.isEmpty() || member == "null");
    }

    void helpers() {
        QCOMPARE(could_not_reach(QStringLiteral("cloud.vexmira.com"), QStringLiteral("Timeout")),
                 QStringLiteral("Could not reach cloud.vexmira.com: Timeout"));
        QCOMPARE(host_of(QStringLiteral("https://cloud.vexmira.com:8443/v1/x?y=1")),
                 QStringLiteral("cloud.vexmira.com"));
        QVERIFY(json_object_or_empty("<html>").empty());
        QVERIFY(json_object_or_empty("\"text\"").is_object());
        QCOMPARE(json_text(Json{{"a", 1}}, "a"), QString());
    }

    void https_is_verified() {
        // A TLS handshake against a plain HTTP port fails rather than falling back to plain text.
        const QString address = service.site().replace(QLatin1String("http://"), QLatin1String("https://"));
        HttpRequest q = HttpRequest::get(address + QStringLiteral("/v1/cloud/files"));
        q.connect_timeout_s = 5;
        q.read_timeout_s = 5;
        const HttpResponse r = client.perform(q);
        QVERIFY(!r.reached);
        QVERIFY(!r.error.isEmpty());
    }

    void other_schemes_are_refused() {
        const HttpResponse r = client.perform(HttpRequest::get(QStringLiteral("file:///etc/passwd")));
        QVERIFY(!r.reached);
        QVERIFY(r.body.isEmpty());
        QVERIFY(!r.error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(HttpClientTest)
#include "http_client_test.moc"
