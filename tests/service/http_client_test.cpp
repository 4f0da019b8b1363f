// The HTTP client against the local stand-in service, and the reply envelope every cloud caller reads.

#include "core/cloud_reply.h"
#include "core/curl_api.h"
#include "stand_in.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace vexmira;
using vexmira::testing::StandIn;

namespace {

// Whether the process has libcurl mapped.
bool curl_is_mapped() {
    // Linux lists every file mapped into the process here. If the list cannot be read the answer
    // is false, which would satisfy the first check in initTestCase but fail the second, so an
    // unreadable list does not go unnoticed.
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libcurl.so");
}

} // namespace

class HttpClientTest : public QObject {
    Q_OBJECT

    StandIn service;
    // Started at the end of initTestCase. init() does not reset it, so a test that uses it has to
    // do so itself.
    StandIn other; // a second service on another port of the same loopback host
    HttpClient client;

    QString url(const QString &path) const { return service.site() + path; }
    // The last argument turns parse exceptions off: a body that is not JSON gives a discarded
    // value, and the test fails in a comparison rather than through an exception.
    Json echo_of(const HttpResponse &r) {
        return Json::parse(r.body.constBegin(), r.body.constEnd(), nullptr, false);
    }

private slots:
    // Runs before every other test, which the first check depends on: once any request has been
    // made, the library stays loaded and its late loading can no longer be observed.
    void initTestCase() {
        // The library comes with the first request, not before.
        QVERIFY2(!curl_is_mapped(), "libcurl was loaded before any request");
        QVERIFY2(service.start(), qPrintable(service.failure()));
        const HttpResponse r = client.perform(HttpRequest::get(url(QStringLiteral("/_control/echo"))));
        QVERIFY2(r.complete(), qPrintable(r.error));
        QVERIFY(curl_is_mapped());
        QVERIFY(curl_api().loaded);
        QVERIFY2(other.start(), qPrintable(other.failure()));
    }
    // Qt Test calls this before each test and before each data row. Tests that read the request
    // log by index, such as at(0), count on it starting empty.
    void init() { service.reset(); }

    // Covers the two ways loading can fail: the file is not found, or it opens but lacks a needed
    // function. The rows give just the start of the message, because the rest is the system
    // loader's own wording.
    void library_load_failures_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error_start");
        // The name appears twice because the loader's message, which follows the prefix, begins
        // with the file name too.
        QTest::newRow("missing") << QByteArray("libcurl-missing.so.4")
                                 << QStringLiteral("Could not load libcurl-missing.so.4: libcurl-missing.so.4");
        // A library that loads but is not libcurl.
        QTest::newRow("not libcurl") << QByteArray("libz.so.1")
                                     << QStringLiteral("The loaded libcurl lacks curl_global_init: ");
    }
    // Loads into a separate result instead of the shared table behind curl_api(), so a failed load
    // here does not disturb the client used by the other tests.
    void library_load_failures() {
        QFETCH(QByteArray, file);
        QFETCH(QString, error_start);
        const CurlLoad load = load_curl_api(file.constData());
        QVERIFY(!load.loaded);
        QVERIFY2(load.error.startsWith(error_start), qPrintable(load.error));
        // A failed load must not hand out a usable-looking table; a null easy_init shows that
        // nothing was filled in.
        QVERIFY(!load.api.easy_init);
    }

    // The client calls through these pointers, so one that was left null would crash at its first
    // use. A function added to the table belongs in this list as well.
    void library_table_is_complete() {
        const CurlLoad load = load_curl_api(CURL_LIBRARY_FILE);
        QVERIFY2(load.loaded, qPrintable(load.error));
        QVERIFY(load.error.isEmpty());
        const CurlApi &a = load.api;
        QVERIFY(a.global_init && a.easy_init && a.easy_cleanup && a.easy_setopt && a.easy_getinfo &&
                a.easy_perform && a.easy_strerror && a.slist_append && a.slist_free_all && a.mime_init &&
                a.mime_free && a.mime_addpart && a.mime_name && a.mime_data && a.mime_filename && a.mime_type);
    }

    // POST appears with and without a body because the method must not depend on there being one;
    // DELETE checks a method that libcurl has to be told by name.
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
        // Mixes non-ASCII text, a character outside the basic plane, a number, a nested list and a
        // null. The comparison below is between parsed values, so escaping and key order in the
        // sent text do not matter.
        const Json sent = {{"filename", "Zürich 😀.png"}, {"n", 3}, {"list", {1, "two", nullptr}}};
        if (with_body)
            q.set_json(sent);
        const HttpResponse r = client.perform(q);
        QVERIFY2(r.complete(), qPrintable(r.error));
        QCOMPARE(r.status, 200);
        // Asked for in capitals on purpose: header names are looked up without regard to case.
        QCOMPARE(r.header("CONTENT-TYPE"), QByteArray("application/json"));
        const Json seen = echo_of(r);
        QCOMPARE(QByteArray::fromStdString(seen["method"].get<std::string>()), method);
        if (with_body) {
            QVERIFY(seen["json"] == sent);
            // This lookup does distinguish case, and value() supplies an empty string when the
            // name is missing, so a missing header shows up as a failed comparison rather than an
            // exception.
            QCOMPARE(seen["headers"].value("Content-Type", std::string()), std::string("application/json"));
        } else {
            // Neither JSON nor stray bytes may arrive when the caller set no body.
            QVERIFY(seen["json"].is_null());
            QCOMPARE(seen["body"].get<std::string>(), std::string());
        }
    }

    // An empty object is a body and must not be confused with having none. It goes out as "{}",
    // hence the Content-Length of 2.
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
        // With no file name and no type, the part is an ordinary form field, and the server must
        // see an empty file name for it.
        q.parts.push_back({"note", "", "", "plain field"});
        const HttpResponse r = client.perform(q);
        QVERIFY2(r.complete(), qPrintable(r.error));
        const Json parts = echo_of(r)["parts"];
        QCOMPARE(int(parts.size()), 2);
        Json file, note;
        // Sorts the parts by name, so the test does not depend on the order in which the service
        // lists them.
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
        // Index 0 is the request just made, and the log keeps growing within the test, so the
        // second request is read at index 1 further down.
        Json entry = service.requests(QStringLiteral("/v1/cloud/files")).at(0);
        QVERIFY(!entry["headers"].contains("authorization"));
        QVERIFY(!entry["headers"].contains("user-agent"));

        HttpRequest q = HttpRequest::get(url(QStringLiteral("/v1/cloud/files")));
        q.set_bearer(service.session());
        q.set_user_agent(QStringLiteral("Vexmira/3.1.6"));
        // Repeats the same address with both headers set, so the contrast with the first request
        // shows that they come from the caller's settings.
        r = client.perform(q);
        QCOMPARE(r.status, 200);
        entry = service.requests(QStringLiteral("/v1/cloud/files")).at(1);
        QVERIFY(entry["headers"]["authorization"].get<std::string>().starts_with("Bearer "));
        QCOMPARE(entry["headers"]["user-agent"].get<std::string>(), std::string("Vexmira/3.1.6"));
    }

    // By default a redirect is an ordinary response: the caller gets the 302 and can read where it
    // leads. Setting follow_redirects on the same request then has to end at the target.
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
        // The plan is part of the storage reply, so finding it shows that the body belongs to the
        // target and not to the redirect. The target was given as a bare path, which the client
        // had to resolve against the first address.
        const Json storage = json_object_or_empty(r.body);
        QCOMPARE(storage.value("plan", std::string()), std::string("Free"));
    }

    // The session token may follow a redirect as long as both host and port stay the same. Each
    // refusing row changes one of the two, so neither can be dropped from the comparison
    // unnoticed.
    void authorization_stays_with_its_host_data() {
        QTest::addColumn<QString>("target");  // where the redirect leads, as a function of the services
        QTest::addColumn<bool>("other_service");
        QTest::addColumn<bool>("sent");
        QTest::newRow("same host and port") << "site" << false << true;
        QTest::newRow("another loopback host") << "files" << false << false;
        QTest::newRow("same host, another port") << "site" << true << false;
    }
    void authorization_stays_with_its_host() {
        QFETCH(QString, target);
        QFETCH(bool, other_service);
        QFETCH(bool, sent);
        // init() resets the main service alone. Without this, requests from earlier rows would
        // still be in the log and the count of one below would not hold.
        other.reset();
        const StandIn &there = other_service ? other : service;
        const QString address =
            (target == QLatin1String("site") ? there.site() : there.files()) + QStringLiteral("/v1/cloud/storage");
        HttpRequest q = HttpRequest::get(url(QStringLiteral("/_control/redirect?to=")) + address);
        q.set_bearer(QStringLiteral("secret-token"));
        q.follow_redirects = true;
        const HttpResponse r = client.perform(q);
        // Asks whether a reply came, not which one: the token is made up and some rows arrive
        // without it, so the target may well refuse the request. What counts is the header it
        // recorded.
        QVERIFY2(r.reached, qPrintable(r.error));
        const auto arrived = there.requests(QStringLiteral("/v1/cloud/storage"));
        QCOMPARE(int(arrived.size()), 1);
        QCOMPARE(arrived[0]["headers"].contains("authorization"), sent);
    }

    // Both rows must fail in the same way, whether or not a body was uploaded first.
    void read_time_out_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("GET") << QByteArray("GET");
        QTest::newRow("POST with a body") << QByteArray("POST"); // the sent body must not count as an answer
    }
    void read_time_out() {
        QFETCH(QByteArray, method);
        // The answer is held back for 3000 ms while the request allows one second, which leaves a
        // wide margin on a slow machine.
        service.script({{"path", "/slow"}, {"status", 200}, {"body", "{\"ok\":true}"}, {"delay_ms", 3000}});
        HttpRequest q = HttpRequest::get(url(QStringLiteral("/slow")));
        q.method = method;
        if (method == "POST")
            q.parts.push_back({"file", "a.png", "image/png", QByteArray(100000, 'a')});
        q.read_timeout_s = 1;
        const HttpResponse r = client.perform(q);
        QVERIFY(!r.reached);
        QVERIFY2(r.error.contains(QLatin1String("too slow")), qPrintable(r.error));
        // The envelope turns a failed request into status 0 and one sentence naming the host
        // without its port, followed by the client's own reason.
        const ServiceReply reply = read_envelope(r, q.url);
        QCOMPARE(reply.status, 0);
        QCOMPARE(reply.error(), QStringLiteral("Could not reach 127.0.0.1: ") + r.error);
    }

    // A connection that cannot be made has to be reported like any other missing reply: not
    // reached, status 0, and a message for the user. The port is picked at run time, so the texts
    // are compared only up to where it would appear.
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

    // The cap is inclusive: 200000 bytes under a cap of 200000 pass, 200001 do not.
    void streaming_and_the_byte_cap_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("cap");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("below") << 150000 << 200000 << true;
        QTest::newRow("exactly the cap") << 200000 << 200000 << true;
        QTest::newRow("one byte more") << 200001 << 200000 << false;
        QTest::newRow("far beyond") << 5000000 << 200000 << false;
    }
    // Going over the cap is not the same as getting no reply. The status line did arrive, so
    // reached and status stay valid, while cap_exceeded and complete() tell the caller that the
    // data is unusable.
    void streaming_and_the_byte_cap() {
        QFETCH(int, size);
        QFETCH(int, cap);
        QFETCH(bool, accepted);
        QByteArray streamed;
        int chunks = 0;
        HttpRequest q = HttpRequest::get(url(QStringLiteral("/_control/bytes?size=%1").arg(size)));
        q.max_bytes = cap;
        // Captures locals by reference, which is sound because the request is performed before
        // they go out of scope. Returning true asks for more data.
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
        // Holds for refused downloads as well: even when the source has 5000000 bytes, the sink is
        // handed no more than the 200000 allowed.
        QVERIFY(streamed.size() <= cap);
        if (accepted)
            QCOMPARE(streamed.size(), size);
        else
            QVERIFY(!r.error.isEmpty());
        QVERIFY(chunks >= 1);
    }

    // Two limits on streaming. The sink can end the transfer by returning false, and the body of
    // an error reply is kept for the caller instead of being passed to the sink, where it would
    // end up in the downloaded file.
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
        // Some data arrived but not the full million bytes, so the transfer really ended early and
        // was not just marked as stopped.
        QVERIFY(seen > 0 && seen < 1000000);

        bool called = false;
        q = HttpRequest::get(url(QStringLiteral("/v1/cloud/files")));
        // The assignment both records the call and yields true, so a wrongly called sink would let
        // the transfer go on and be caught by the flag.
        q.sink = [&](const char *, std::size_t) { return called = true; };
        r = client.perform(q);
        QCOMPARE(r.status, 401);
        QVERIFY(!called);
        QVERIFY(r.body.contains("\"ok\":false"));
    }

    // A body that is not a JSON object gets a sentence made from its status, even for 200 and 204,
    // because callers need an object to read from. An object keeps its own error text.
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
        // The member must be the boolean true; a text does not count as success. The error stays
        // empty because the body is an object that simply names none.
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
        // Checked in the rows without a JSON object too: callers may look up members without first
        // testing what the body was.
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
        // The expected text joins the host of the address used below with "cut", the reason the
        // test puts into the response.
        const QString cut = QStringLiteral("Could not reach example.org: cut");
        QTest::newRow("no reply") << false << false << 0 << QByteArray() << false << false << cut << "fallback";
        // The status was 200 and part of the body came, yet the envelope must count it as not
        // reached, with status 0. Half an object could otherwise be read as an answer.
        QTest::newRow("cut by the cap") << true << true << 200 << QByteArray(R"({"ok":tr)") << false << false
                                        << cut << "fallback";
        // Here error() is empty while error_or() gives the caller's own wording, so a user still
        // sees a reason.
        QTest::newRow("object without error") << true << false << 409 << QByteArray(R"({"ok":false})") << true
                                              << false << "" << "fallback";
        QTest::newRow("object with error") << true << false << 413 << QByteArray(R"({"ok":false,"error":"Full."})")
                                           << true << false << "Full." << "Full.";
        QTest::newRow("error not text") << true << false << 500 << QByteArray(R"({"ok":false,"error":7})") << true
                                        << false << "" << "fallback";
        // The two accessors differ: error() gives the sentence made from the status, whereas
        // error_or() prefers the caller's fallback, since the server itself supplied no text.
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
        // Sets a reason in just the two cases that count as incomplete, as the client does.
        if (!reached || cap_exceeded)
            r.error = QStringLiteral("cut");
        const ServiceReply reply = read_envelope(r, QStringLiteral("https://example.org/v1/x"));
        QCOMPARE(reply.reached, envelope_reached);
        QCOMPARE(reply.status, envelope_reached ? status : 0);
        QCOMPARE(reply.ok(), ok);
        QCOMPARE(reply.error(), error);
        QCOMPARE(reply.error_or(QStringLiteral("fallback")), error_or);
        // Keeps the client's reason without the "Could not reach" prefix, and is empty once a
        // reply was read.
        QCOMPARE(reply.client_error, envelope_reached ? QString() : QStringLiteral("cut"));
    }

    // Each row is one member called "m" seen through every accessor. An empty column means the
    // member is left out altogether, which is not the same as a JSON null.
    void members_as_received_data() {
        QTest::addColumn<QByteArray>("member");
        QTest::addColumn<QVariant>("variant");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("flag");
        QTest::newRow("absent") << QByteArray() << QVariant() << "" << false;
        // Reads the same as an absent member through variant(), text() and flag(); find() is what
        // tells them apart, since it returns a pointer for a null that is present.
        QTest::newRow("null") << QByteArray("null") << QVariant() << "" << false;
        QTest::newRow("text") << QByteArray(R"("2030-01-01")") << QVariant(QStringLiteral("2030-01-01"))
                              << "2030-01-01" << false;
        // Whole numbers stay 64-bit integers instead of becoming floating-point values. text()
        // stays empty because it reads JSON strings and does not convert numbers.
        QTest::newRow("whole number") << QByteArray("1700000000") << QVariant::fromValue(qint64(1700000000)) << ""
                                      << false;
        QTest::newRow("fraction") << QByteArray("1.5") << QVariant(1.5) << "" << false;
        QTest::newRow("true") << QByteArray("true") << QVariant(true) << "" << true;
        // The text "true" is not a flag, in line with the strict reading of "ok".
        QTest::newRow("text true") << QByteArray(R"("true")") << QVariant(QStringLiteral("true")) << "true" << false;
        // Lists have no simple variant form here, so they come back as their compact JSON text,
        // while text() still treats them as not being a string.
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
        // Builds the body around the member as raw JSON: 1.5 gives {"ok":true,"m":1.5}.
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

    // Replies are held in memory, so their size is limited even when the caller set nothing. The
    // rows vary whether the length is announced, since a limit that relied on the announced length
    // would miss a chunked reply.
    void reply_bodies_are_capped_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("streamed"); // the request streams its 2xx body to a sink
        QTest::addColumn<qint64>("cap");    // 0: the default
        QTest::addColumn<bool>("accepted");
        const qint64 gib = qint64(1) << 30;
        QTest::newRow("1 GiB with a length") << gib << false << 200 << false << qint64(0) << false;
        QTest::newRow("1 GiB without a length") << gib << true << 200 << false << qint64(0) << false;
        // The sink takes successful bodies alone, so this error body would be collected in memory
        // and needs the same limit.
        QTest::newRow("1 GiB error body of a streamed download") << gib << true << 500 << true << qint64(0) << false;
        QTest::newRow("exactly the default cap") << REPLY_MAX_BYTES << false << 200 << false << qint64(0) << true;
        QTest::newRow("one byte more") << REPLY_MAX_BYTES + 1 << true << 200 << false << qint64(0) << false;
        // 6 MiB is 6291456 bytes and the request allows 8 MiB, 8388608 bytes, so a caller that
        // expects a large reply can raise the limit for itself.
        QTest::newRow("more when the request allows it")
            << qint64(6) * 1024 * 1024 << false << 200 << false << qint64(8) * 1024 * 1024 << true;
    }
    void reply_bodies_are_capped() {
        QFETCH(qint64, size);
        QFETCH(bool, chunked);
        QFETCH(int, status);
        QFETCH(bool, streamed);
        QFETCH(qint64, cap);
        QFETCH(bool, accepted);
        // The "stream_bytes" value is the full length of the body, not an addition to the text
        // given, as the size comparison for accepted rows shows.
        service.script({{"path", "/big"},
                        {"status", status},
                        {"body", "{\"ok\":true} "},
                        {"stream_bytes", size},
                        {"chunked", chunked}});
        HttpRequest q = HttpRequest::get(url(QStringLiteral("/big")));
        // With 0 the field is left untouched, so the client's own default applies and the row
        // tests that default.
        if (cap > 0)
            q.max_body_bytes = cap;
        if (streamed)
            q.sink = [](const char *, std::size_t) { return true; };
        const HttpResponse r = client.perform(q);
        const qint64 limit = cap > 0 ? cap : REPLY_MAX_BYTES;
        QCOMPARE(r.cap_exceeded, !accepted);
        QCOMPARE(r.complete(), accepted);
        // Applies to refused replies too: the client must stop collecting at the limit, not read a
        // gigabyte and then complain.
        QVERIFY(r.body.size() <= limit);
        if (accepted) {
            QCOMPARE(r.body.size(), size);
        } else {
            // The message names the limit in force, so it differs between the default and a raised
            // cap.
            QCOMPARE(r.error, QStringLiteral("The reply is larger than %1 bytes.").arg(limit));
            QVERIFY(!read_envelope(r, q.url).reached);
        }
    }

    // Deeply nested JSON could exhaust the stack while it is parsed or destroyed, so the depth is
    // limited. The helper builds arrays inside arrays: nested(3) is "[[[]]]".
    void deep_replies_are_refused_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");
        const auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
        // The envelope object is one level itself.
        QTest::newRow("100,000 levels") << R"({"ok":true,"plan":)" + nested(100000) + '}' << false;
        // The surrounding object takes the first level, so REPLY_MAX_DEPTH - 1 arrays inside it
        // reach the limit exactly, and one more array goes past it.
        QTest::newRow("at the limit") << R"({"ok":true,"plan":)" + nested(REPLY_MAX_DEPTH - 1) + '}' << true;
        QTest::newRow("one past the limit") << R"({"ok":true,"plan":)" + nested(REPLY_MAX_DEPTH) + '}' << false;
        QTest::newRow("objects count too")
            << QByteArray(R"({"ok":true,"a":)").repeated(REPLY_MAX_DEPTH + 1) + QByteArray(REPLY_MAX_DEPTH + 1, '}') << false;
        // Brackets in a string are not nesting. The escaped quote in front of them checks that the
        // depth count does not take it for the end of the string.
        QTest::newRow("brackets inside text") << "{\"ok\":true,\"plan\":\"[{\\\"" + QByteArray(100000, '[') + "\"}"
                                              << true;
    }
    void deep_replies_are_refused() {
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        service.script({{"path", "/v1/cloud/storage"}, {"status", 200}, {"body", body.toStdString()}});
        const QString address = url(QStringLiteral("/v1/cloud/storage"));
        const HttpResponse r = client.perform(HttpRequest::get(address));
        // The transfer itself succeeds in every row. Depth is judged when the body is read as an
        // envelope, so a refused reply still counts as reached.
        QVERIFY2(r.complete(), qPrintable(r.error));
        QCOMPARE(r.body, body);
        const ServiceReply reply = read_envelope(r, address);
        QVERIFY(reply.reached);
        QCOMPARE(reply.is_object, accepted);
        QCOMPARE(reply.ok(), accepted);
        // A body refused for its depth is reported just like one that is not JSON, with the
        // sentence made from its status.
        QCOMPARE(reply.error(), accepted ? QString() : QStringLiteral("The server answered HTTP 200."));
        // The helper functions must keep the same limit as the envelope, because callers can also
        // parse a body through them directly.
        QCOMPARE(json_object_or_empty(body).empty(), !accepted);
        QCOMPARE(parse_reply(body).is_discarded(), !accepted);
    }

    // A setting that cannot be applied has to stop the request. Going on without it could send
    // something other than what was asked for, or wait without a limit.
    void refused_settings_send_nothing_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("connect_timeout");
        QTest::addColumn<int>("read_timeout");
        QTest::addColumn<QByteArray>("header_value");
        QTest::addColumn<QString>("error");
        const QString prefix = QStringLiteral("The request could not be prepared: ");
        const QString too_short = prefix + "the time-outs must be at least one second.";
        // Both time-outs must be at least 1; each row breaks one of them and leaves the other at
        // 5. Zero is refused as well as negative values, since libcurl takes zero as its default
        // or as no limit.
        QTest::newRow("negative connect time-out") << QByteArray("GET") << -1 << 5 << QByteArray("1") << too_short;
        QTest::newRow("no connect time-out") << QByteArray("GET") << 0 << 5 << QByteArray("1") << too_short;
        QTest::newRow("no read time-out") << QByteArray("GET") << 5 << 0 << QByteArray("1") << too_short;
        // The line break would end X-Note and turn the rest of the value into a header of its own,
        // so the value is refused rather than shortened.
        QTest::newRow("header with a line break") << QByteArray("GET") << 5 << 5
                                                  << QByteArray("1\r\nAuthorization: Bearer stolen")
                                                  << prefix + "the header \"X-Note\" is not a single line.";
        // The library takes no text longer than 8,000,000 bytes: the request must not go out as a GET.
        QTest::newRow("method the library refuses")
            << "PATCH" + QByteArray(8000000, 'X') << 5 << 5 << QByteArray("1")
            << prefix + "the method setting was refused";
    }
    void refused_settings_send_nothing() {
        QFETCH(QByteArray, method);
        QFETCH(int, connect_timeout);
        QFETCH(int, read_timeout);
        QFETCH(QByteArray, header_value);
        QFETCH(QString, error);
        HttpRequest q = HttpRequest::get(url(QStringLiteral("/v1/cloud/files")));
        q.method = method;
        q.connect_timeout_s = connect_timeout;
        q.read_timeout_s = read_timeout;
        q.set_header("X-Note", header_value);
        const HttpResponse r = client.perform(q);
        QVERIFY(!r.reached);
        // Cuts the text shown on failure to 200 characters, as one row works with a method of
        // about eight million bytes.
        QVERIFY2(r.error.startsWith(error), qPrintable(r.error.left(200)));
        // The error alone would not prove it; the empty log shows that no request reached the
        // service.
        QVERIFY(service.requests(QStringLiteral("/v1/cloud/files")).empty());
    }

    // Uses its own service with a certificate made on the spot and needs the openssl command. The
    // steps build on one another: first the certificate is unknown, then trusted, and the trusted
    // connection is used for the redirect checks.
    void tls_trust_and_redirects() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString cert = dir.filePath(QStringLiteral("cert.pem"));
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        // Makes a self-signed certificate valid for one day. The subjectAltName entry is needed
        // because the client connects to an IP address, which has to be listed there to match, and
        // -nodes leaves the key without a passphrase that the service would have to ask for.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key,
                       QStringLiteral("-out"), cert});
        // Also fails when the command could not be started at all.
        QVERIFY(openssl.waitForFinished(30000));
        QVERIFY2(openssl.exitCode() == 0, openssl.readAllStandardError().constData());

        StandIn secure;
        QVERIFY2(secure.start(cert, key), qPrintable(secure.failure()));
        const QUrl tls(secure.tls_site());
        QCOMPARE(tls.scheme(), QStringLiteral("https"));
        const QStringList listening = testing::listening_addresses(secure.pid());
        QVERIFY2(listening.contains(tls.authority()), qPrintable(listening.join(QLatin1Char(' '))));
        // The test services must not be reachable from other machines, so each address the process
        // listens on has to be a loopback one.
        for (const QString &address : listening)
            QVERIFY2(address.startsWith(QLatin1String("127.0.0.")), qPrintable(address));
        const QString token = secure.session();
        // Counts just the log entries that came in over TLS. It reads the log anew on each call,
        // so the numbers below are running totals.
        const auto tls_requests = [&secure] {
            int n = 0;
            for (const Json &e : secure.log())
                n += e.value("server", std::string()) == "tls";
            return n;
        };

        // Not trusted: the handshake fails, no request goes out.
        HttpRequest q = HttpRequest::get(secure.tls_site() + QStringLiteral("/v1/cloud/storage"));
        q.set_bearer(token);
        q.connect_timeout_s = 10;
        q.read_timeout_s = 10;
        HttpResponse r = client.perform(q);
        QVERIFY(!r.reached);
        QVERIFY2(r.error.contains(QLatin1String("certificate")), qPrintable(r.error));
        QVERIFY2(read_envelope(r, q.url).error().startsWith(QLatin1String("Could not reach 127.0.0.1: SSL certificate")),
                 qPrintable(read_envelope(r, q.url).error()));
        // The request carried a token, so it matters that the failed handshake came before
        // anything was sent.
        QCOMPARE(tls_requests(), 0);

        // Trusted through the usual OpenSSL setting, the same server answers.
        qputenv("SSL_CERT_FILE", QFile::encodeName(cert));
        // Runs on every way out of the test, including a failed check that returns early.
        // Otherwise the later tests would inherit the changed trust setting.
        const auto restore = qScopeGuard([] { qunsetenv("SSL_CERT_FILE"); });
        // The same client and request are used again, so the setting has to take effect without
        // creating a new client.
        r = client.perform(q);
        QVERIFY2(r.complete(), qPrintable(r.error));
        QCOMPARE(r.status, 200);
        QCOMPARE(tls_requests(), 1);

        // A redirect within https is followed; one to plain http is refused before it is asked.
        q.url = secure.tls_site() + QStringLiteral("/_control/redirect?to=/v1/cloud/storage");
        q.follow_redirects = true;
        r = client.perform(q);
        QVERIFY2(r.complete(), qPrintable(r.error));
        QCOMPARE(r.status, 200);
        // The total rises from 1 to 2: the request that followed the redirect is the one added, as
        // the /_control address itself does not show up in the count.
        QCOMPARE(tls_requests(), 2);

        // Empties the log so that the final check sees nothing but what the loop caused.
        secure.clear_log();
        // One target is a full plain-http address, the other has the scheme but no host. Both
        // leave https and must be refused with the same message.
        for (const QString &to : {secure.site() + QStringLiteral("/v1/cloud/storage"),
                                  QStringLiteral("http:/v1/cloud/storage")}) {
            q.url = secure.tls_site() + QStringLiteral("/_control/redirect?to=") + to;
            r = client.perform(q);
            QVERIFY(!r.reached);
            QCOMPARE(r.error, QStringLiteral("The server redirected a secure (https) request to an insecure "
                                             "address; the redirect was refused."));
        }
        // Covers plain and TLS requests alike: the refusal comes before the target is contacted,
        // so the token does not travel in clear text.
        QVERIFY(secure.requests(QStringLiteral("/v1/cloud/storage")).empty());
    }

    void helpers() {
        QCOMPARE(could_not_reach(QStringLiteral("cloud.vexmira.com"), QStringLiteral("Timeout")),
                 QStringLiteral("Could not reach cloud.vexmira.com: Timeout"));
        QCOMPARE(host_of(QStringLiteral("https://cloud.vexmira.com:8443/v1/x?y=1")),
                 QStringLiteral("cloud.vexmira.com"));
        QVERIFY(json_object_or_empty("<html>").empty());
        // Valid JSON that is not an object is replaced by an empty one, so callers can look up
        // members in either case.
        QVERIFY(json_object_or_empty("\"text\"").is_object());
        // A number is not converted: the member holds 1, and the result is an empty text rather
        // than "1".
        QCOMPARE(json_text(Json{{"a", 1}}, "a"), QString());
    }

    void https_is_verified() {
        // A TLS handshake against a plain HTTP port fails rather than falling back to plain text.
        const QString address = service.site().replace(QLatin1String("http://"), QLatin1String("https://"));
        HttpRequest q = HttpRequest::get(address + QStringLiteral("/v1/cloud/files"));
        // Keeps the test short should the plain server wait for more input instead of closing the
        // connection.
        q.connect_timeout_s = 5;
        q.read_timeout_s = 5;
        const HttpResponse r = client.perform(q);
        QVERIFY(!r.reached);
        // The wording depends on the TLS library in use, so the test asks just for some reason.
        QVERIFY(!r.error.isEmpty());
    }

    void other_schemes_are_refused() {
        // libcurl can read local files through file: addresses, and this file exists on any Linux
        // system, so the empty body below means that the scheme was refused and not that the file
        // was missing.
        const HttpResponse r = client.perform(HttpRequest::get(QStringLiteral("file:///etc/passwd")));
        QVERIFY(!r.reached);
        QVERIFY(r.body.isEmpty());
        QVERIFY(!r.error.isEmpty());
    }
};

// Creates a core application without a GUI, which suits tests that run processes and network calls
// but show no window.
QTEST_GUILESS_MAIN(HttpClientTest)
#include "http_client_test.moc"
