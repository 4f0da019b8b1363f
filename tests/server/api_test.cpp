// Every endpoint of the server over real HTTP on loopback (the test mode, for its demo accounts, clock
// and sessions): main paths, errors and limits, as tables.

#include "server_support.h"

#include <QTest>
#include <QUrl>
#include <QRegularExpression>
#include <QUrlQuery>

using namespace vexmira;
using namespace vexmira::testing;

namespace {

const QByteArray GIF = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
// The length is given because the data holds zero bytes: without it QByteArray would stop at the
// first one. It counts the literal's 11 bytes, and must be changed along with them.
const QByteArray JPEG = QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11) + QByteArray(40, 'j');
const QByteArray WEBP = QByteArray("RIFF\x24\x00\x00\x00WEBPVP8 ", 16) + QByteArray(30, 'w');
// The literal is split after \x18 because a hex escape takes in every hex digit that follows, and
// the "f" of "ftyp" is one. The length of 12 covers both pieces, 4 + 8 bytes.
const QByteArray MP4 = QByteArray("\x00\x00\x00\x18" "ftypmp42", 12) + QByteArray(40, 'm');

} // namespace

// One service runs for the whole class. init() resets it before each test and each table row and
// signs in again, so a test may count on object ids starting at obj00001 and on a default quota,
// clock and share state. Tests talk to it over HTTP as a client would, and use service.control()
// to move the clock, set the quota, expire sessions or look at the stored uploads.
class ServerApiTest : public QObject {
    Q_OBJECT

    StandIn service;
    // The session of the default demo account, renewed by init(). Tests that need a second account
    // ask the service for another session and keep it in a local variable.
    QString token;

    QString url(const QString &path) const { return service.site() + path; }
    // Uploads as the demo account and returns the new object's id. The file goes up under
    // upload_file()'s default name, which several tests expect to find as shot.png.
    QString uploaded(const QByteArray &bytes = png_start("picture")) {
        return upload_file(service.site(), token, bytes).text("object_id");
    }
    // Asks for the object's record each time, so every call gives a newly signed address with its
    // own expiry.
    QString private_url(const QString &id) {
        return call("GET", url(QStringLiteral("/v1/cloud/screenshots/") + id), token).text("private_url");
    }
    // A share link's reply to a client that sends these headers.
    HttpResponse fetch(const QString &link, const QByteArray &agent, const QByteArray &accept) {
        // No session is sent, since a share link must work for anyone who has it. An empty agent
        // or Accept value leaves the request as get() made it.
        HttpRequest q = HttpRequest::get(link);
        if (!agent.isEmpty())
            q.set_user_agent(QString::fromLatin1(agent));
        if (!accept.isEmpty())
            q.set_header("Accept", accept);
        return HttpClient().perform(q);
    }

private slots:
    void initTestCase() { QVERIFY2(service.start(), qPrintable(service.failure())); }
    // The session is requested after the reset, so it belongs to the fresh state.
    void init() {
        service.reset();
        token = service.session();
    }

    // The paths name obj00001, the id that the first upload after a reset receives. The object
    // therefore exists, and a 401 cannot be mistaken for the answer to a missing one.
    void cloud_calls_need_a_live_session_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("upload") << QByteArray("POST") << "/v1/cloud/screenshots";
        QTest::newRow("record") << QByteArray("GET") << "/v1/cloud/screenshots/obj00001";
        QTest::newRow("share") << QByteArray("POST") << "/v1/cloud/screenshots/obj00001/share";
        QTest::newRow("revoke") << QByteArray("DELETE") << "/v1/cloud/screenshots/obj00001/share";
        QTest::newRow("files") << QByteArray("GET") << "/v1/cloud/files";
        QTest::newRow("storage") << QByteArray("GET") << "/v1/cloud/storage";
        QTest::newRow("rename") << QByteArray("PATCH") << "/v1/cloud/files/obj00001/rename";
        QTest::newRow("delete") << QByteArray("DELETE") << "/v1/cloud/files/obj00001";
    }
    void cloud_calls_need_a_live_session() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QVERIFY(!uploaded().isEmpty());
        for (const QString &t : {QString(), QStringLiteral("not-a-session"), token.left(63) + QLatin1Char('0')}) {
            // The body holds a valid new name, so a rename that slipped through would show up as
            // x.png in the check at the end.
            const ServiceReply r = call(method, url(path), t, Json{{"filename", "x.png"}});
            QCOMPARE(r.status, 401);
            QCOMPARE(r.error(), QStringLiteral("Your session is not valid."));
        }
        // A session that was good a moment ago must be refused like an invented one.
        service.control("POST", QStringLiteral("expire-sessions"));
        QCOMPARE(call(method, url(path), token, Json{{"filename", "x.png"}}).status, 401);
        // Nothing changed: the file is still there, under its name, unshared.
        const Json uploads = service.control("GET", QStringLiteral("uploads"));
        // A refused upload must not have made this 2, nor a refused delete 0. The control call is
        // used to look because the demo session has expired by now.
        QCOMPARE(int(uploads.size()), 1);
        QCOMPARE(str(uploads[0]["original_filename"]), std::string("shot.png"));
        QCOMPARE(uploads[0]["shared"].get<bool>(), false);
    }

    // In each path %1 stands for the object id. The expected text differs by address: calls under
    // /screenshots/ speak of a screenshot, calls under /files/ of a file.
    void another_accounts_object_is_not_found_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        QTest::newRow("record") << QByteArray("GET") << "/v1/cloud/screenshots/%1" << "Screenshot not found.";
        QTest::newRow("share") << QByteArray("POST") << "/v1/cloud/screenshots/%1/share" << "Screenshot not found.";
        QTest::newRow("revoke") << QByteArray("DELETE") << "/v1/cloud/screenshots/%1/share" << "Screenshot not found.";
        QTest::newRow("rename") << QByteArray("PATCH") << "/v1/cloud/files/%1/rename" << "File not found.";
        QTest::newRow("delete") << QByteArray("DELETE") << "/v1/cloud/files/%1" << "File not found.";
    }
    void another_accounts_object_is_not_found() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, error);
        const QString mine = uploaded();
        const QString other = service.session(QStringLiteral("demo-mfa"));
        // The demo account's real object and an id that was never given out must get the same
        // status and text, so that the reply does not reveal which ids exist.
        for (const QString &id : {mine, QStringLiteral("obj99999")}) {
            const ServiceReply r = call(method, url(path.arg(id)), other, Json{{"filename", "taken.png"}});
            QCOMPARE(r.status, 404);
            QCOMPARE(r.error(), error);
        }
        // The other account sees no files at all, and the owner's file still has its old name, so
        // neither the rename to taken.png nor the delete had an effect.
        QCOMPARE(call("GET", url(QStringLiteral("/v1/cloud/files")), other).data["files"].size(), std::size_t(0));
        QCOMPARE(str(call("GET", url(QStringLiteral("/v1/cloud/files")), token).data["files"][0]["original_filename"]),
                 std::string("shot.png"));
    }

    // Each row is a request that must fail, with the status and exact text expected. An empty body
    // means that none is sent.
    void bad_requests_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("sign-in without a password")
            << QByteArray("POST") << "/v1/auth/login" << QByteArray(R"({"username":"demo"})") << 400
            << "Username and password are required.";
        // Form data is sent labelled as JSON here. It must end in the ordinary 400 for missing
        // fields, not in a server error.
        QTest::newRow("sign-in that is not JSON")
            << QByteArray("POST") << "/v1/auth/login" << QByteArray("username=demo&password=demo") << 400
            << "Username and password are required.";
        QTest::newRow("wrong password") << QByteArray("POST") << "/v1/auth/login"
                                        << QByteArray(R"({"username":"demo","password":"nope"})") << 401
                                        << "Invalid username or password.";
        // Same status and text as for a wrong password, so the reply does not tell whether the
        // account exists.
        QTest::newRow("no such account") << QByteArray("POST") << "/v1/auth/login"
                                         << QByteArray(R"({"username":"nobody","password":"demo"})") << 401
                                         << "Invalid username or password.";
        QTest::newRow("second step without an attempt")
            << QByteArray("POST") << "/v1/auth/login/mfa" << QByteArray(R"({"challenge_token":"x","totp_code":"1"})")
            << 401 << "This sign-in attempt has expired. Please sign in again.";
        QTest::newRow("rename to blanks") << QByteArray("PATCH") << "/v1/cloud/files/obj00001/rename"
                                          << QByteArray(R"({"filename":"  "})") << 400 << "A file name is required.";
        // An empty list is valid JSON but not an object, so the handler must cope with a body that
        // has no fields to look up.
        QTest::newRow("rename without a name") << QByteArray("PATCH") << "/v1/cloud/files/obj00001/rename"
                                               << QByteArray("[]") << 400 << "A file name is required.";
        QTest::newRow("frame code unknown") << QByteArray("POST") << "/api/link" << QByteArray(R"({"code":"NOPE"})")
                                            << 404 << "That pairing code is not valid.";
        // The request does carry the demo account's live session, so this row also shows that a
        // cloud session does not pass for a frame's token.
        QTest::newRow("gallery without a frame") << QByteArray("POST") << "/api/gallery/add"
                                                 << QByteArray(R"({"urls":[]})") << 401
                                                 << "This frame link is no longer valid.";
        QTest::newRow("unknown path") << QByteArray("GET") << "/v2/nothing" << QByteArray() << 404 << "Not found.";
        QTest::newRow("unknown package") << QByteArray("GET") << "/downloads/none.deb" << QByteArray() << 404
                                         << "No such package.";
    }
    void bad_requests() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        // Creates obj00001, so the rename rows fail for their file name and not for a missing
        // file.
        uploaded();
        HttpRequest q;
        q.method = method;
        q.url = url(path);
        q.set_bearer(token);
        if (!body.isEmpty()) {
            q.body = body;
            q.set_header("Content-Type", "application/json");
        }
        // Sent directly instead of through call(), because the body must go out exactly as written
        // and a response header is checked below.
        const HttpResponse http = HttpClient().perform(q);
        const ServiceReply r = read_envelope(http, q.url);
        QCOMPARE(r.status, status);
        QCOMPARE(r.error(), error);
        // The fallback is true, so a reply that leaves "ok" out fails the test as well.
        QCOMPARE(r.data.value("ok", true), false);
        QCOMPARE(http.header("x-content-type-options"), QByteArray("nosniff"));
    }

    // Each row gives the bytes, the type the client claims, the expected status and the type that
    // must be stored. Refused rows leave the stored type empty, as it is not looked at.
    void uploads_are_taken_by_their_bytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("claimed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stored_type");
        QTest::newRow("PNG") << png_start("x") << QByteArray("image/png") << 200 << "image/png";
        // The bytes win over both the name and the claim: JPEG data sent as picture.png with type
        // image/png is stored as image/jpeg.
        QTest::newRow("JPEG named PNG") << JPEG << QByteArray("image/png") << 200 << "image/jpeg";
        QTest::newRow("GIF") << GIF << QByteArray("image/gif") << 200 << "image/gif";
        QTest::newRow("WebP") << WEBP << QByteArray("image/webp") << 200 << "image/webp";
        QTest::newRow("MP4") << MP4 << QByteArray("video/mp4") << 200 << "video/mp4";
        QTest::newRow("HTML claiming PNG") << QByteArray("<html><script>alert(1)</script></html>")
                                           << QByteArray("image/png") << 415 << "";
        QTest::newRow("SVG") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><script/></svg>")
                             << QByteArray("image/svg+xml") << 415 << "";
        // Begins like a PNG but lacks the rest of the eight-byte signature, so checking the first
        // few letters would not be enough.
        QTest::newRow("PNG signature cut short") << QByteArray("\x89PNG small") << QByteArray("image/png") << 415 << "";
        QTest::newRow("empty") << QByteArray() << QByteArray("image/png") << 415 << "";
    }
    void uploads_are_taken_by_their_bytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, claimed);
        QFETCH(int, status);
        QFETCH(QString, stored_type);
        const ServiceReply r = upload_file(service.site(), token, bytes, "picture.png", claimed);
        QCOMPARE(r.status, status);
        // A refused file must leave nothing behind, and without an object there is nothing further
        // to fetch, so the row ends here.
        if (status != 200) {
            QCOMPARE(r.error(), QStringLiteral("Only PNG, JPEG, GIF, WebP and MP4 files can be uploaded."));
            QCOMPARE(service.control("GET", QStringLiteral("uploads")).size(), std::size_t(0));
            return;
        }
        const QString id = r.text("object_id");
        // Holds in every row because init() has reset the service; a different id would mean that
        // uploads from an earlier row were still there.
        QCOMPARE(id, QStringLiteral("obj00001"));
        // Served back as what the bytes are, never as the name or the claim says.
        const HttpResponse fetched = HttpClient().perform(HttpRequest::get(private_url(id)));
        QCOMPARE(fetched.status, 200);
        QCOMPARE(fetched.body, bytes);
        QCOMPARE(QString::fromLatin1(fetched.header("content-type")), stored_type);
        QCOMPARE(fetched.header("x-content-type-options"), QByteArray("nosniff"));
        const Json listed = call("GET", url(QStringLiteral("/v1/cloud/files")), token).data["files"][0];
        QCOMPARE(QString::fromStdString(str(listed["content_type"])), stored_type);
        // The kind of object follows from the stored type: video/mp4 is listed as a RECORDING,
        // each image type as a SCREENSHOT.
        QCOMPARE(str(listed["object_type"]), std::string(stored_type.startsWith("video/") ? "RECORDING" : "SCREENSHOT"));
    }

    void upload_form_errors() {
        HttpRequest q;
        q.method = "POST";
        q.url = url(QStringLiteral("/v1/cloud/screenshots"));
        q.set_bearer(token);
        // A part with neither a file name nor a type is an ordinary form field, so the upload
        // counts as having no file.
        q.parts.push_back({"note", "", "", "no file here"});
        QCOMPARE(read_envelope(HttpClient().perform(q), q.url).error(), QStringLiteral("The upload has no file part."));
        // Replaces the earlier part in the same request. The field is now called "file" and holds
        // a good PNG, but an empty file name still makes it a 400.
        q.parts = {{"file", "", "image/png", png_start("x")}};
        const ServiceReply nameless = read_envelope(HttpClient().perform(q), q.url);
        QCOMPARE(nameless.status, 400);
    }

    // png_start() puts 8 bytes before its text, so the first file takes 88 of the 100 bytes. The
    // second needs 28, and 88 + 28 = 116 is over the limit.
    void over_the_quota_is_refused_with_413() {
        service.control("POST", QStringLiteral("quota"), Json{{"quota_bytes", 100}});
        QCOMPARE(upload_file(service.site(), token, png_start(QByteArray(80, 'a'))).status, 200);
        const ServiceReply full = upload_file(service.site(), token, png_start(QByteArray(20, 'b')));
        QCOMPARE(full.status, 413);
        QCOMPARE(full.error(), QStringLiteral("Your Vexmira Cloud storage is full."));
        const ServiceReply storage = call("GET", url(QStringLiteral("/v1/cloud/storage")), token);
        // Still 88: the refused file must not be counted. With a quota of 100 the percentage is
        // the same number.
        QCOMPARE(storage.data["used_bytes"].get<int>(), 88);
        QCOMPARE(storage.data["quota_bytes"].get<int>(), 100);
        QCOMPARE(storage.data["percent_used"].get<double>(), 88.0);
        // Deleting frees the room again.
        QCOMPARE(call("DELETE", url(QStringLiteral("/v1/cloud/files/obj00001")), token).data["freed_bytes"].get<int>(), 88);
        // The very upload refused before now fits, as 28 of 100 bytes.
        QCOMPARE(upload_file(service.site(), token, png_start(QByteArray(20, 'b'))).status, 200);
    }

    // The first column names the change that the test makes to a good address, and an empty one
    // sends it as given. Altered or expired addresses give 403, while a deleted object gives 404
    // because its signature is still right.
    void private_addresses_are_signed_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("status");
        QTest::newRow("as given") << "" << 200;
        QTest::newRow("signature changed in one byte") << "signature" << 403;
        QTest::newRow("expiry changed") << "expires" << 403;
        QTest::newRow("another object") << "object" << 403;
        QTest::newRow("no signature") << "drop" << 403;
        QTest::newRow("expired") << "late" << 403;
        // The signature alone grants access here, so a session sent along with it is turned down
        // as a bad request.
        QTest::newRow("with a bearer token") << "bearer" << 400;
        QTest::newRow("object deleted") << "deleted" << 404;
    }
    void private_addresses_are_signed() {
        QFETCH(QString, change);
        QFETCH(int, status);
        // The second object gives the "object" row a real target in the same account, so a refusal
        // there shows that the signature is tied to one object.
        const QString id = uploaded(png_start("one")), other = uploaded(png_start("two"));
        QUrl address(private_url(id));
        QVERIFY2(address.toString().startsWith(service.files() + QStringLiteral("/private/") + id), qPrintable(address.toString()));
        QUrlQuery query(address);
        HttpRequest q;
        if (change == "signature") {
            QString s = query.queryItemValue(QStringLiteral("signature"));
            // Puts a 0 in the sixth place, or a 1 if a 0 is there already, so the signature is
            // sure to differ and keeps its length.
            s[5] = s[5] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
            query.removeQueryItem(QStringLiteral("signature"));
            query.addQueryItem(QStringLiteral("signature"), s);
        } else if (change == "expires") {
            // Adds an hour but keeps the old signature, which must no longer match: otherwise
            // anyone could prolong an address.
            const qint64 e = query.queryItemValue(QStringLiteral("expires")).toLongLong();
            query.removeQueryItem(QStringLiteral("expires"));
            query.addQueryItem(QStringLiteral("expires"), QString::number(e + 3600));
        } else if (change == "object") {
            address.setPath(QStringLiteral("/private/") + other);
        } else if (change == "drop") {
            query.removeQueryItem(QStringLiteral("signature"));
        } else if (change == "late") {
            // An address lasts 300 seconds, so 301 is just past its end. The service's clock is
            // moved, so the test does not have to wait.
            service.control("POST", QStringLiteral("clock"), Json{{"advance_seconds", 301}});
        } else if (change == "bearer") {
            q.set_bearer(token);
        } else if (change == "deleted") {
            QVERIFY(call("DELETE", url(QStringLiteral("/v1/cloud/files/") + id), token).ok());
        }
        // Puts the edited query back. The path may have changed too, and rows that touch neither
        // send the address as it was.
        address.setQuery(query);
        q.url = address.toString(QUrl::FullyEncoded);
        const HttpResponse r = HttpClient().perform(q);
        QCOMPARE(r.status, status);
        if (status == 200)
            QCOMPARE(r.body, png_start("one"));
        else
            QVERIFY(!read_envelope(r, q.url).error().isEmpty());
        // The address expires after five minutes, not before.
        const qint64 expires = QUrlQuery(QUrl(private_url(other))).queryItemValue(QStringLiteral("expires")).toLongLong();
        // Advancing by 0 seconds just reads the service's clock. The difference must be taken
        // against that clock, since the "late" row has moved it 301 seconds ahead of the
        // machine's.
        const qint64 now = service.control("POST", QStringLiteral("clock"), Json{{"advance_seconds", 0}})["now"].get<qint64>();
        QCOMPARE(expires - now, 300);
    }

    // Walks through the two-step sign-in: attempt() sends the password and returns a challenge,
    // and second_step() answers that challenge with a code. The order matters, because an accepted
    // code also rules out the codes before it for later attempts.
    void a_code_is_taken_once() {
        const auto attempt = [this] {
            return call("POST", url(QStringLiteral("/v1/auth/login")), {}, Json{{"username", "demo-mfa"}, {"password", "demo"}})
                .text("challenge_token");
        };
        const auto second_step = [this](const QString &challenge, const QString &code) {
            return call("POST", url(QStringLiteral("/v1/auth/login/mfa")), {},
                        Json{{"challenge_token", challenge.toStdString()}, {"totp_code", code.toStdString()}});
        };
        const qint64 now = service.control("POST", QStringLiteral("clock"), Json{{"advance_seconds", 0}})["now"].get<qint64>();
        // Worked out from the service's time, so a difference from the machine's clock cannot
        // spoil the code.
        const QString code = totp_code(DEMO_MFA_SECRET, now);
        const QString challenge = attempt();
        QVERIFY(!challenge.isEmpty());
        // Sends 000000, or 111111 in the rare case that 000000 is the right code. The wrong answer
        // must not use up the attempt, as the next call answers the same challenge.
        QCOMPARE(second_step(challenge, QStringLiteral("000000") == code ? "111111" : "000000").error(),
                 QStringLiteral("Invalid authenticator code."));
        const ServiceReply first = second_step(challenge, code);
        QVERIFY2(first.ok(), qPrintable(first.error()));
        QCOMPARE(first.text("session_token").size(), 64); // 256 bits
        // The attempt is spent, and the same code in a new attempt is refused, as is the step before it.
        QCOMPARE(second_step(challenge, code).status, 401);
        const QString again = attempt();
        // The refusals leave this attempt open: the same challenge fails here and on the next
        // line, and is then accepted with the code of the following step.
        QCOMPARE(second_step(again, code).error(), QStringLiteral("Invalid authenticator code."));
        QCOMPARE(second_step(again, totp_code(DEMO_MFA_SECRET, now - 30)).status, 401);
        // One step of drift either way: the next step's code is taken now.
        QVERIFY(second_step(again, totp_code(DEMO_MFA_SECRET, now + 30)).ok());
        // Codes change every 30 seconds, so this one lies three steps ahead, beyond the single
        // step of drift allowed. A new attempt is needed because the last one was spent by its
        // success.
        QCOMPARE(second_step(attempt(), totp_code(DEMO_MFA_SECRET, now + 90)).status, 401);
    }

    // Two limits are checked, one per account and one per client address. The counts build on each
    // other, so the steps cannot be reordered: 10 failures close the account, and 40 more under
    // other names bring the address to 50.
    void failed_sign_ins_are_limited() {
        const auto sign_in = [this](const char *user, const char *password) {
            return call("POST", url(QStringLiteral("/v1/auth/login")), {}, Json{{"username", user}, {"password", password}});
        };
        for (int i = 0; i < 10; ++i)
            QCOMPARE(sign_in("demo", "wrong").status, 401);
        // The account is closed to every attempt, the right password too, and says for how long.
        HttpRequest q = HttpRequest::json("POST", url(QStringLiteral("/v1/auth/login")), Json{{"username", "demo"}, {"password", "demo"}});
        // Sent directly instead of through call(), because the Retry-After header is needed as
        // well as the error text.
        const HttpResponse limited = HttpClient().perform(q);
        QCOMPARE(limited.status, 429);
        const int retry = limited.header("retry-after").toInt();
        // The window is 900 seconds, the 15 minutes of the message. A range is accepted because
        // part of it may have passed since the failures.
        QVERIFY2(retry > 0 && retry <= 900, limited.header("retry-after").constData());
        QCOMPARE(read_envelope(limited, q.url).error(), QStringLiteral("Too many failed sign-in attempts. Please try again in 15 minutes."));
        // Another account from the same address is still open, until the address has failed too often.
        QVERIFY(sign_in("demo-mfa", "demo").ok());
        // Each name is used once, so no account comes near its own limit and each try still gets a
        // 401. The failures add up for the address alone.
        for (int i = 0; i < 40; ++i)
            QCOMPARE(sign_in(QByteArray("user" + QByteArray::number(i)).constData(), "x").status, 401);
        // The same correct sign-in that worked before the loop is now refused, so it is the
        // address that is closed and not the account.
        QCOMPARE(sign_in("demo-mfa", "demo").status, 429);
        // The window passes.
        service.control("POST", QStringLiteral("clock"), Json{{"advance_seconds", 901}});
        // The clock has moved 901 seconds, one past the window, so neither limit holds any longer.
        QVERIFY(sign_in("demo", "demo").ok());
    }

    // Follows one file through being shared, fetched by different clients, revoked, shared again
    // and deleted.
    void share_links() {
        const QByteArray bytes = png_start("shared picture");
        const QString id = uploaded(bytes);
        const QString share_path = QStringLiteral("/v1/cloud/screenshots/%1/share").arg(id);
        const ServiceReply made = call("POST", url(share_path), token);
        // The first share creates a link and answers 201. Sharing again answers 200 with the same
        // link, so a repeated request does not leave several links to revoke.
        QCOMPARE(made.status, 201);
        const QString link = made.text("share_url");
        QVERIFY2(QRegularExpression(QStringLiteral("^%1/s/[0-9a-f]{32}$").arg(QRegularExpression::escape(service.site())))
                     .match(link).hasMatch(),
                 qPrintable(link)); // 128 random bits
        QCOMPARE(call("POST", url(share_path), token).status, 200);
        QCOMPARE(call("POST", url(share_path), token).text("share_url"), link);

        // Each entry gives the request headers and whether a web page is expected instead of the
        // file itself. A page needs both a browser's agent and an Accept header that asks for
        // text/html; the first and third entries each lack one of the two.
        const struct {
            const char *agent, *accept;
            bool page;
        } clients[] = {
            {"Vexmira/4.5.2", "text/html,*/*", false}, // our program, whatever it accepts
            {"curl/8", "*/*", false},
            {"Mozilla/5.0", "image/avif,image/webp,*/*", false}, // a browser's picture request
            {"Mozilla/5.0", "text/html,application/xhtml+xml,*/*;q=0.8", true},
        };
        for (const auto &c : clients) {
            const HttpResponse r = fetch(link, c.agent, c.accept);
            QCOMPARE(r.status, 200);
            QCOMPARE(r.header("x-content-type-options"), QByteArray("nosniff"));
            if (c.page) {
                QVERIFY(r.header("content-type").startsWith("text/html"));
                // The page shows a file name that a user chose, so it must come with a content
                // policy. The file's own bytes are returned unchanged in the other branch.
                QVERIFY(!r.header("content-security-policy").isEmpty());
                QVERIFY(r.body.contains("shot.png"));
            } else {
                QCOMPARE(r.body, bytes);
                QCOMPARE(r.header("content-type"), QByteArray("image/png"));
            }
        }
        const ServiceReply revoked = call("DELETE", url(share_path), token);
        // Counts the links ended. It is 1 although the file was shared three times, as those calls
        // all returned the same link.
        QCOMPARE(revoked.data["revoked"].get<int>(), 1);
        QCOMPARE(fetch(link, "Vexmira/4.5.2", "*/*").status, 404);
        // A browser gets its 404 as a readable page too, where the program merely needs the
        // status.
        const HttpResponse page = fetch(link, "Mozilla/5.0", "text/html");
        QCOMPARE(page.status, 404);
        QVERIFY(page.header("content-type").startsWith("text/html"));
        QVERIFY(!call("GET", url(QStringLiteral("/v1/cloud/files")), token).data["files"][0]["shared"].get<bool>());
        // A new link is a new token; deleting the file ends it.
        const QString second = call("POST", url(share_path), token).text("share_url");
        // Had the old address come back, everyone who was sent it before the revocation would have
        // access again.
        QVERIFY(second != link);
        QVERIFY(call("DELETE", url(QStringLiteral("/v1/cloud/files/") + id), token).ok());
        QCOMPARE(fetch(second, "Vexmira/4.5.2", "*/*").status, 404);
    }

    // A picture frame signs in with a pairing code, receives its own token and adds pictures by
    // their share links.
    void frames_take_only_this_servers_live_links() {
        const QString id = uploaded();
        const QString link = call("POST", url(QStringLiteral("/v1/cloud/screenshots/%1/share").arg(id)), token).text("share_url");
        // The spaces around the code must be ignored, as they easily come along when it is typed
        // or pasted.
        const ServiceReply paired = call("POST", url(QStringLiteral("/api/link")), {}, Json{{"code", " FRAME-2222 "}});
        QVERIFY(paired.ok());
        const QString frame = paired.text("token");
        QCOMPARE(paired.text("frame_name"), QString());
        QCOMPARE(paired.text("region"), QStringLiteral("Harbor Point"));
        // A text in place of the list must be refused as a whole, not read as a single address.
        QCOMPARE(call("POST", url(QStringLiteral("/api/gallery/add")), frame, Json{{"urls", "x"}}).status, 400);
        // Five entries: a live link, the same link again, an address on another server, a link on
        // this server that was never made, and a number.
        const Json urls = {link.toStdString(), link.toStdString(), "http://elsewhere.example/s/abc",
                           (service.site() + QStringLiteral("/s/00000000000000000000000000000000")).toStdString(), 7};
        const ServiceReply added = call("POST", url(QStringLiteral("/api/gallery/add")), frame, Json{{"urls", urls}});
        // The first is added and its repeat is skipped; the other three are rejected, so 1 + 1 + 3
        // accounts for all five. The gallery then holds one picture.
        QCOMPARE(added.data["added"].get<int>(), 1);
        QCOMPARE(added.data["skipped"].get<int>(), 1);
        QCOMPARE(added.data["rejected"].size(), std::size_t(3));
        QCOMPARE(added.data["count"].get<int>(), 1);
        // Unlinking ends the frame's token, so doing it a second time is refused as an unknown
        // frame.
        QVERIFY(call("DELETE", url(QStringLiteral("/api/link")), frame).ok());
        QCOMPARE(call("DELETE", url(QStringLiteral("/api/link")), frame).status, 401);
    }

    void rename_list_and_delete() {
        // Uploaded one after the other, a and then b, which the check for newest first depends on.
        const QString a = uploaded(png_start("a")), b = uploaded(png_start("bb"));
        const ServiceReply renamed = call("PATCH", url(QStringLiteral("/v1/cloud/files/%1/rename").arg(a)), token,
                                          Json{{"filename", "  Holiday\x01/../name.png "}});
        QVERIFY(renamed.ok());
        // The outer spaces and the control character are gone, while the slashes and dots stay:
        // the name is kept as text and does not have to be a valid path.
        QCOMPARE(renamed.text("original_filename"), QStringLiteral("Holiday/../name.png"));
        const Json files = call("GET", url(QStringLiteral("/v1/cloud/files")), token).data["files"];
        QCOMPARE(QString::fromStdString(str(files[0]["object_id"])), b); // newest first
        QCOMPARE(str(files[1]["original_filename"]), std::string("Holiday/../name.png"));
        QVERIFY(files[1]["expires_at"].is_string()); // a Free plan's uploads expire
        // The two letters plus the 8 bytes from png_start() make 10.
        QCOMPARE(call("DELETE", url(QStringLiteral("/v1/cloud/files/") + b), token).data["freed_bytes"].get<int>(), 10);
        // The second delete finds nothing, so the same space cannot be freed twice.
        QCOMPARE(call("DELETE", url(QStringLiteral("/v1/cloud/files/") + b), token).status, 404);
    }

    void version_record_and_packages() {
        HttpResponse latest = HttpClient().perform(HttpRequest::get(url(QStringLiteral("/downloads/latest.json"))));
        QCOMPARE(latest.status, 200);
        const Json record = Json::parse(latest.body.toStdString());
        // The record holds a full address, which is fetched as it stands, just as a client looking
        // for an update would do.
        const QString deb = QString::fromStdString(str(record["linux"]["url"]));
        const HttpResponse package = HttpClient().perform(HttpRequest::get(deb));
        // The checksum is taken over the bytes really downloaded, so a record that does not match
        // its package fails here.
        QCOMPARE(sha256(package.body).toStdString(), str(record["linux"]["sha256"]));
        // A record exactly as given, even one that is not JSON.
        HttpRequest put;
        put.method = "PUT";
        put.url = url(QStringLiteral("/_control/latest"));
        // The two spaces before the closing brace are deliberate: a server that parsed the record
        // and wrote it out again would lose them and fail the comparison.
        put.body = QByteArray("{\"version\": \"9\"  }");
        HttpClient().perform(put);
        QCOMPARE(HttpClient().perform(HttpRequest::get(url(QStringLiteral("/downloads/latest.json")))).body, *put.body);
        // %2F is an encoded slash, so the name decodes to ../secret. It must not lead out of the
        // downloads, and ends as a plain 404.
        QCOMPARE(HttpClient().perform(HttpRequest::get(url(QStringLiteral("/downloads/..%2Fsecret")))).status, 404);
    }
};

// No window is opened in these tests, so they run without a display.
QTEST_GUILESS_MAIN(ServerApiTest)
#include "api_test.moc"
