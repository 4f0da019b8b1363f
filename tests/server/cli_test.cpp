// The program's commands: usage errors, accounts, sessions, the second step, releases and backups.

#include "server_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

using namespace vexmira;
using namespace vexmira::testing;

// Runs the command-line program in data folders of its own and checks exit codes, printed text and
// what a running server then does. The commands go through cloud(), which points them at the
// current test's folder; the usage tests call run_cloud directly, since a missing folder is one of
// the errors they need. Several tests start a CloudServer on the same folder and keep giving
// commands beside it, so a change made by a command has to show in the server's next answers
// without a restart. The password file is written once and shared; the data folder changes from
// test to test.
class ServerCliTest : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    // Only a path: init() picks a new one before a test, and the folder itself appears when a
    // command first uses it.
    QString dir;
    QString password_file;

    // The list is taken by value, so adding the folder does not touch the caller's arguments.
    // --data goes last, after the command and its own options.
    CommandResult cloud(QStringList args) {
        args << QStringLiteral("--data") << dir;
        return run_cloud(args);
    }
    // Gives the session token, or an empty string when the reply has none. The tests use that
    // empty string as the sign of a refused sign-in, so a caller that needs a session must check
    // for it.
    QString sign_in(const QString &site, const char *user, const char *password) {
        return call("POST", site + QStringLiteral("/v1/auth/login"), {}, Json{{"username", user}, {"password", password}})
            .text("session_token");
    }

private slots:
    void initTestCase() {
        QVERIFY(temp.isValid());
        password_file = temp.filePath(QStringLiteral("password"));
        QFile f(password_file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The line ends in a newline, yet the tests sign in without it, so the command must drop
        // the line end. The file is written out when f goes out of scope at the end of this
        // method.
        f.write("a long password\n");
    }
    // Qt Test calls this before each test function and again for each data row, so no test sees
    // accounts left by another. In a full run the twelve usage rows take data1 to data12 and the
    // next test gets data13.
    void init() {
        static int n = 0;
        dir = temp.filePath(QStringLiteral("data%1").arg(++n));
    }

    void usage_errors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no command") << QStringList();
        QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")};
        QTest::newRow("serve without a folder") << QStringList{QStringLiteral("serve")};
        QTest::newRow("serve, bad address") << QStringList{QStringLiteral("serve"), QStringLiteral("--data"),
                                                           QStringLiteral("/tmp/x"), QStringLiteral("--listen"),
                                                           QStringLiteral("nowhere")};
        QTest::newRow("serve, unknown option") << QStringList{QStringLiteral("serve"), QStringLiteral("--fast")};
        QTest::newRow("serve, bad keep-days") << QStringList{QStringLiteral("serve"), QStringLiteral("--data"),
                                                             QStringLiteral("/tmp/x"), QStringLiteral("--keep-days"),
                                                             QStringLiteral("soon")};
        QTest::newRow("test mode on every address")
            << QStringList{QStringLiteral("serve"), QStringLiteral("--test-control"), QStringLiteral("--listen"),
                           QStringLiteral("0.0.0.0:0")};
        // The loopback address comes first, so looking at the first --listen alone would miss
        // [::], which stands for all IPv6 addresses.
        QTest::newRow("test mode beside a public address")
            << QStringList{QStringLiteral("serve"), QStringLiteral("--test-control"), QStringLiteral("--listen"),
                           QStringLiteral("127.0.0.1:0"), QStringLiteral("--listen"), QStringLiteral("[::]:0")};
        QTest::newRow("user without a command") << QStringList{QStringLiteral("user")};
        QTest::newRow("user add without a name")
            << QStringList{QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("--data"), QStringLiteral("/tmp/x")};
        QTest::newRow("release without packages") << QStringList{QStringLiteral("release"), QStringLiteral("add"),
                                                                 QStringLiteral("--version"), QStringLiteral("1")};
        QTest::newRow("backup without a destination") << QStringList{QStringLiteral("backup")};
    }
    // Exit code 2 means the command line was wrong; a well-formed command that fails gives 1, as
    // the account tests show. A message must reach the error output as at least one whole line.
    void usage_errors() {
        QFETCH(QStringList, args);
        const CommandResult r = run_cloud(args);
        QCOMPARE(r.exit_code, 2);
        QCOMPARE(r.err.count('\n') >= 1, true);
        QVERIFY2(r.err.startsWith("vexmira-cloud") || r.err.startsWith("Usage"), r.err.constData());
        // The rows that name /tmp/x must be refused before the folder is made. The check presumes
        // that no such folder was there beforehand.
        QVERIFY(!QDir(QStringLiteral("/tmp/x")).exists());
    }

    void check_config_masks_the_secret() {
        QCOMPARE(cloud({QStringLiteral("user"), QStringLiteral("list")}).exit_code, 0); // makes the folder
        QFile secret(dir + QStringLiteral("/secret"));
        QVERIFY(secret.open(QIODevice::ReadOnly));
        // Trimmed because a line end kept in the key would have to match as well, and a key
        // printed in the middle of a line would go unnoticed.
        const QByteArray key = secret.readAll().trimmed();
        const CommandResult r = cloud({QStringLiteral("serve"), QStringLiteral("--check-config"), QStringLiteral("--keep-days"),
                                       QStringLiteral("30"), QStringLiteral("--public-url"), QStringLiteral("https://shots.example/")});
        QCOMPARE(r.exit_code, 0);
        QVERIFY(r.out.contains("keep-days: 30"));
        // The address was given with a slash at its end. The newline right after "example" in the
        // expected text proves that the slash was taken off.
        QVERIFY(r.out.contains("public-url: https://shots.example\n"));
        QVERIFY(r.out.contains("listen: 127.0.0.1:0") || r.out.contains("listen: 127.0.0.1:8443"));
        QVERIFY(!r.out.contains(key));
    }

    // Follows one account through its whole life, and each part builds on the one before: the plan
    // set here limits the later upload, and the sessions ended here make the next sign-in
    // necessary. Moving a step means checking which password, token and session are valid at that
    // point.
    void accounts_from_add_to_remove() {
        const QString pw = QStringLiteral("--password-file");
        QCOMPARE(cloud({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("bob"), pw, password_file}).exit_code, 0);
        const CommandResult twice = cloud({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("bob"), pw, password_file});
        QCOMPARE(twice.exit_code, 1);
        QVERIFY(twice.err.contains("exists already"));
        // A name with a space is well-formed as a command line but refused as a name, hence 1 and
        // not 2.
        QCOMPARE(cloud({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("bad name"), pw, password_file}).exit_code, 1);
        QCOMPARE(cloud({QStringLiteral("user"), QStringLiteral("plan"), QStringLiteral("bob"), QStringLiteral("Pro"),
                        QStringLiteral("--quota"), QStringLiteral("1000")}).exit_code, 0);
        QVERIFY(cloud({QStringLiteral("user"), QStringLiteral("list")}).out.contains("bob"));

        CloudServer server;
        QVERIFY2(server.start(dir), qPrintable(server.error));
        const QString phone = sign_in(server.site, "bob", "a long password");
        const QString laptop = sign_in(server.site, "bob", "a long password");
        QVERIFY(!phone.isEmpty() && phone != laptop);
        const ServiceReply storage = call("GET", server.site + QStringLiteral("/v1/cloud/storage"), phone);
        QCOMPARE(storage.text("plan"), QStringLiteral("Pro"));
        QCOMPARE(storage.data["quota_bytes"].get<int>(), 1000);
        // The file holds 2000 bytes after its PNG start against a quota of 1000, so the server
        // must answer 413, content too large.
        QCOMPARE(upload_file(server.site, phone, png_start(QByteArray(2000, 'x'))).status, 413);

        // One session per device: listed, and ended one at a time or all at once.
        const CommandResult sessions = cloud({QStringLiteral("user"), QStringLiteral("sessions"), QStringLiteral("bob")});
        QCOMPARE(sessions.exit_code, 0);
        QCOMPARE(sessions.out.count('\n'), 3); // a heading and two sessions
        const QByteArray first_id = sessions.out.split('\n').at(1).split(' ').first();
        QCOMPARE(cloud({QStringLiteral("user"), QStringLiteral("sessions"), QStringLiteral("bob"), QStringLiteral("--revoke"),
                        QString::fromLatin1(first_id)}).exit_code, 0);
        QCOMPARE(call("GET", server.site + QStringLiteral("/v1/cloud/storage"), phone).status, 401);
        QCOMPARE(call("GET", server.site + QStringLiteral("/v1/cloud/storage"), laptop).status, 200);
        QCOMPARE(cloud({QStringLiteral("user"), QStringLiteral("sessions"), QStringLiteral("bob"), QStringLiteral("--revoke"),
                        QStringLiteral("all")}).exit_code, 0);
        QCOMPARE(call("GET", server.site + QStringLiteral("/v1/cloud/storage"), laptop).status, 401);

        // A new password ends every session and the old one stops working.
        const QString kept = sign_in(server.site, "bob", "a long password");
        QFile next(temp.filePath(QStringLiteral("next")));
        QVERIFY(next.open(QIODevice::WriteOnly));
        next.write("another long one");
        // Closed before the command runs, because text still in the QFile's buffer would not be in
        // the file the command reads. This file has no line end, unlike the first one, and must
        // work too.
        next.close();
        QCOMPARE(cloud({QStringLiteral("user"), QStringLiteral("passwd"), QStringLiteral("bob"), pw, next.fileName()}).exit_code, 0);
        QCOMPARE(call("GET", server.site + QStringLiteral("/v1/cloud/storage"), kept).status, 401);
        QVERIFY(sign_in(server.site, "bob", "a long password").isEmpty());
        QVERIFY(!sign_in(server.site, "bob", "another long one").isEmpty());

        // The second step: the printed address holds the secret whose codes sign in.
        const CommandResult totp = cloud({QStringLiteral("user"), QStringLiteral("totp"), QStringLiteral("bob")});
        QCOMPARE(totp.exit_code, 0);
        const qsizetype at = totp.out.indexOf("otpauth://totp/");
        QVERIFY(at >= 0);
        // The address runs from its scheme to the end of its line, so the length is the position
        // of the next newline less the start. Anything printed after that line stays out of the
        // secret.
        const QUrl address(QString::fromUtf8(totp.out.mid(at, totp.out.indexOf('\n', at) - at)));
        const QByteArray secret = QUrlQuery(address).queryItemValue(QStringLiteral("secret")).toLatin1();
        // A base32 character carries 5 bits, and 32 times 5 is 160.
        QCOMPARE(secret.size(), 32); // 160 bits
        QVERIFY(totp.out.contains("\u2588")); // the QR code
        // With the second step on, the right password alone gives a challenge and no session. The
        // challenge token ties the code in the next request to this sign-in.
        const ServiceReply first = call("POST", server.site + QStringLiteral("/v1/auth/login"), {},
                                        Json{{"username", "bob"}, {"password", "another long one"}});
        QVERIFY(first.flag("mfa_required"));
        const ServiceReply second = call("POST", server.site + QStringLiteral("/v1/auth/login/mfa"), {},
                                         Json{{"challenge_token", first.text("challenge_token").toStdString()},
                                              {"totp_code", totp_code(secret).toStdString()}});
        QVERIFY2(second.ok(), qPrintable(second.error()));

        QCOMPARE(cloud({QStringLiteral("user"), QStringLiteral("remove"), QStringLiteral("bob")}).exit_code, 0);
        // Removing the account must also end the session just opened by the second step.
        QCOMPARE(call("GET", server.site + QStringLiteral("/v1/cloud/storage"), second.text("session_token")).status, 401);
        // The account is gone, so removing it again is a failure, not a silent success.
        QCOMPARE(cloud({QStringLiteral("user"), QStringLiteral("remove"), QStringLiteral("bob")}).exit_code, 1);
    }

    void release_add_publishes_the_record() {
        QFile deb(temp.filePath(QStringLiteral("vexmira_9.0.0_amd64.deb"))), notes(temp.filePath(QStringLiteral("notes")));
        QVERIFY(deb.open(QIODevice::WriteOnly) && notes.open(QIODevice::WriteOnly));
        deb.write(QByteArray(5000, 'd'));
        notes.write("Faster uploads.");
        // Both files must be complete on disk before the command reads them; the checksum and the
        // download are compared with all 5000 bytes.
        deb.close();
        notes.close();
        CloudServer server;
        QVERIFY2(server.start(dir), qPrintable(server.error));
        // Before the first release there is no record. Asking now shows that the later answer
        // comes from the command, and that the running server picks it up.
        QCOMPARE(HttpClient().perform(HttpRequest::get(server.site + QStringLiteral("/downloads/latest.json"))).status, 404);
        const CommandResult r = cloud({QStringLiteral("release"), QStringLiteral("add"), deb.fileName(), QStringLiteral("--version"),
                                       QStringLiteral("9.0.0"), QStringLiteral("--notes"), notes.fileName()});
        QVERIFY2(r.exit_code == 0, r.err.constData());
        const HttpResponse latest = HttpClient().perform(HttpRequest::get(server.site + QStringLiteral("/downloads/latest.json")));
        const Json record = Json::parse(latest.body.toStdString(), nullptr, false);
        QCOMPARE(str(record["version"]), std::string("9.0.0"));
        QCOMPARE(str(record["notes"]), std::string("Faster uploads."));
        const QString url = QString::fromStdString(str(record["linux"]["url"]));
        // The published name is the file's own name without its folder. The command got no site
        // address, yet the link must lead to this server.
        QCOMPARE(url, server.site + QStringLiteral("/downloads/vexmira_9.0.0_amd64.deb"));
        QCOMPARE(HttpClient().perform(HttpRequest::get(url)).body, QByteArray(5000, 'd'));
        // The checksum is worked out here from the same 5000 bytes, not read back from the server,
        // so a wrong record cannot confirm itself.
        QCOMPARE(str(record["linux"]["sha256"]), sha256(QByteArray(5000, 'd')).toStdString());
    }

    void backup_is_a_working_copy() {
        QCOMPARE(cloud({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("carol"), QStringLiteral("--password-file"),
                        password_file}).exit_code, 0);
        CloudServer server;
        QVERIFY2(server.start(dir), qPrintable(server.error));
        const QString token = sign_in(server.site, "carol", "a long password");
        const QString id = upload_file(server.site, token, png_start("kept in the backup")).text("object_id");
        // Taken while the server runs.
        const QString copy = temp.filePath(QStringLiteral("backup-%1").arg(QFileInfo(dir).fileName()));
        const CommandResult r = cloud({QStringLiteral("backup"), copy});
        QVERIFY2(r.exit_code == 0, r.err.constData());
        QCOMPARE(cloud({QStringLiteral("backup"), copy}).exit_code, 1); // never over an earlier one
        // Stopped before the copy is served, so the answers below can come only from the restored
        // server.
        server.kill(SIGTERM);
        CloudServer restored;
        QVERIFY2(restored.start(copy), qPrintable(restored.error));
        // The token was issued by the first server. That it works here shows that sessions are
        // part of the backup, along with the files.
        const QString address = call("GET", restored.site + QStringLiteral("/v1/cloud/screenshots/") + id, token).text("private_url");
        QCOMPARE(HttpClient().perform(HttpRequest::get(address)).body, png_start("kept in the backup"));
    }
};

// Runs with a core application only, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ServerCliTest)
#include "cli_test.moc"
