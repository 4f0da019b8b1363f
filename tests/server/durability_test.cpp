// What the server keeps: everything across a restart, every acknowledged upload across kill -9 in the
// middle of many uploads, and no secret in the clear on disk.

#include "server_support.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace vexmira;
using namespace vexmira::testing;

// Stops or kills a running server, then checks what is left, either through a second server on the
// same folder or by reading the files themselves. Each test gets its folder from data_folder(),
// which makes the account with the real command, and signs in with sign_in(). For the comparisons,
// stored() reads the account's files back over HTTP as a map from id to bytes. The token from
// before the stop is used again afterwards without a new sign-in, so the session itself must
// survive as well.
class ServerDurabilityTest : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    // Counts up over the whole run, so each call of data_folder() gets an unused path: data1 and
    // data2 for the two restart rows, then data3 and data4.
    int folders = 0;

    // A new data folder with the account "alice" (password in a file, as an administrator makes one).
    QString data_folder() {
        const QString dir = temp.filePath(QStringLiteral("data%1").arg(++folders));
        QFile password(temp.filePath(QStringLiteral("password")));
        // Ends the run with qFatal because QVERIFY returns without a value and so cannot be used
        // in a method that returns a string. Without the account no test here could go on.
        if (!password.open(QIODevice::WriteOnly) || password.write("correct horse battery\n") < 0)
            qFatal("cannot write the password file");
        password.close();
        const CommandResult made = run_cloud({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("alice"),
                                              QStringLiteral("--data"), dir, QStringLiteral("--password-file"),
                                              password.fileName(), QStringLiteral("--plan"), QStringLiteral("Pro")});
        if (made.exit_code != 0)
            qFatal("user add failed: %s", made.err.constData());
        return dir;
    }
    static QString sign_in(const QString &site) {
        return call("POST", site + QStringLiteral("/v1/auth/login"), {},
                    Json{{"username", "alice"}, {"password", "correct horse battery"}})
            .text("session_token");
    }
    // Every listed file of the account, fetched through its private address: id -> bytes.
    static std::map<QString, QByteArray> stored(const QString &site, const QString &token) {
        std::map<QString, QByteArray> out;
        const ServiceReply files = call("GET", site + QStringLiteral("/v1/cloud/files"), token);
        for (const Json &f : files.data["files"]) {
            const QString id = QString::fromStdString(str(f["object_id"]));
            const QString address =
                call("GET", site + QStringLiteral("/v1/cloud/screenshots/") + id, token).text("private_url");
            const HttpResponse r = HttpClient().perform(HttpRequest::get(address));
            // A failed fetch is stored as text such as "missing: HTTP 404" instead of being left
            // out. The id stays in the map, the comparison fails, and the message can show why.
            out[id] = r.status == 200 ? r.body : QByteArray("missing: HTTP ") + QByteArray::number(r.status);
        }
        return out;
    }

private slots:
    void initTestCase() { QVERIFY(temp.isValid()); }

    void a_restart_keeps_everything_data() {
        QTest::addColumn<int>("signal");
        // SIGTERM can be handled, so the server may finish its work; SIGKILL cannot be caught, so
        // no shutdown code runs and only what was already written counts.
        QTest::newRow("stopped") << int(SIGTERM);
        QTest::newRow("killed") << int(SIGKILL);
    }
    void a_restart_keeps_everything() {
        QFETCH(int, signal);
        const QString dir = data_folder();
        CloudServer server;
        QVERIFY2(server.start(dir), qPrintable(server.error));
        const QString token = sign_in(server.site);
        QVERIFY(!token.isEmpty());
        const QString a = upload_file(server.site, token, png_start("first")).text("object_id");
        const QString b = upload_file(server.site, token, png_start("second"), "b.png").text("object_id");
        QVERIFY(call("PATCH", server.site + QStringLiteral("/v1/cloud/files/%1/rename").arg(a), token,
                     Json{{"filename", "renamed.png"}}).ok());
        const QString link = call("POST", server.site + QStringLiteral("/v1/cloud/screenshots/%1/share").arg(b), token)
                                 .text("share_url");
        const QString frame = call("POST", server.site + QStringLiteral("/api/link"), {}, Json{{"code", "none"}}).text("token");
        QVERIFY(frame.isEmpty()); // no frames on a fresh server
        // Both pictures of the state are taken after the rename and the share, so those changes
        // are part of what must come back.
        const ServiceReply files_before = call("GET", server.site + QStringLiteral("/v1/cloud/files"), token);
        const std::map<QString, QByteArray> before = stored(server.site, token);

        server.kill(signal);
        CloudServer again;
        QVERIFY2(again.start(dir), qPrintable(again.error));
        // The session, the files with their names, the share link and the private addresses.
        const ServiceReply files_after = call("GET", again.site + QStringLiteral("/v1/cloud/files"), token);
        QVERIFY2(files_after.ok(), qPrintable(files_after.error()));
        QCOMPARE(files_after.data, files_before.data);
        QCOMPARE(stored(again.site, token), before);
        // Only the path of the old link is kept and put on the new server's address, as the second
        // server need not listen where the first one did.
        const QString moved = again.site + QUrl(link).path();
        HttpRequest raw = HttpRequest::get(moved);
        // With this user agent the share link is expected to give the image bytes themselves,
        // which the next line compares whole.
        raw.set_user_agent(QStringLiteral("Vexmira/test"));
        QCOMPARE(HttpClient().perform(raw).body, png_start("second"));
        QCOMPARE(call("GET", again.site + QStringLiteral("/v1/cloud/storage"), token).text("plan"), QStringLiteral("Pro"));
        // A private address made before the restart still works after it (the signing key is kept).
        const QString address = call("GET", again.site + QStringLiteral("/v1/cloud/screenshots/") + a, token).text("private_url");
        QCOMPARE(HttpClient().perform(HttpRequest::get(address)).body, png_start("first"));
    }

    void acknowledged_uploads_survive_kill_9() {
        const QString dir = data_folder();
        CloudServer server;
        QVERIFY2(server.start(dir), qPrintable(server.error));
        const QString token = sign_in(server.site);
        QVERIFY(!token.isEmpty());
        constexpr int UPLOADS = 50;
        std::vector<QByteArray> bytes(UPLOADS);
        // Each upload differs in its leading number and its length, so a cut or mixed-up file
        // cannot pass for another. Uploads 0 and 26 both use the letter a, but have 200000 and
        // 225922 of them.
        for (int i = 0; i < UPLOADS; ++i)
            bytes[std::size_t(i)] = png_start(QByteArray::number(i) + QByteArray(200000 + i * 997, char('a' + i % 26)));
        std::mutex lock;
        std::map<QString, QByteArray> acknowledged;
        // Counts answers of both kinds, failed ones too, so the wait below also ends when uploads
        // go wrong.
        std::atomic<int> answered{0};
        std::vector<std::thread> uploads;
        const QString site = server.site;
        for (int i = 0; i < UPLOADS; ++i) {
            // i is captured by value because the loop changes it; the rest is shared by reference,
            // so the threads must be joined before these locals go away. Until then no QVERIFY may
            // be added: it returns on failure, and destroying a thread that is not joined ends the
            // program.
            uploads.emplace_back([&, i] {
                const ServiceReply r = upload_file(site, token, bytes[std::size_t(i)], "shot.png");
                if (r.ok()) {
                    // Several threads may finish together, and std::map does not allow writes at
                    // the same time. The entry is made before the count goes up, so a counted
                    // success is already in the map.
                    std::lock_guard guard(lock);
                    acknowledged[r.text("object_id")] = bytes[std::size_t(i)];
                }
                ++answered;
            });
        }
        // Killed while uploads are on their way: some are acknowledged, others cut off.
        QDeadlineTimer deadline(60000);
        // 50 / 4 is 12 in whole numbers, so the kill comes once 12 uploads are answered, or after
        // 60 seconds at the latest.
        while (answered.load() < UPLOADS / 4 && !deadline.hasExpired())
            QThread::msleep(2);
        server.kill(SIGKILL);
        // The uploads still open lose their connection and come back as failures. After the joins
        // the map has no more writers and is read without the lock.
        for (std::thread &t : uploads)
            t.join();
        QVERIFY2(!acknowledged.empty(), "no upload was acknowledged before the kill");

        CloudServer again;
        QVERIFY2(again.start(dir), qPrintable(again.error));
        const std::map<QString, QByteArray> after = stored(again.site, token);
        // Every acknowledged upload is there byte for byte; every row has its whole file.
        for (const auto &[id, data] : acknowledged) {
            QVERIFY2(after.count(id), qPrintable(id + QStringLiteral(" was acknowledged and is gone")));
            QVERIFY2(after.at(id) == data, qPrintable(id + QStringLiteral(" differs")));
        }
        // There may be more rows than acknowledged uploads, since the server can store a file and
        // be killed before its answer arrives. That is allowed, but the content must equal one of
        // the originals in full.
        for (const auto &[id, data] : after)
            QVERIFY2(std::find(bytes.begin(), bytes.end(), data) != bytes.end(),
                     qPrintable(id + QStringLiteral(": ") + QString::fromLatin1(data.left(40))));
        // Temporary files of the cut-off uploads are gone; the stored files are exactly the rows'.
        QCOMPARE(QDir(dir + QStringLiteral("/tmp")).entryList(QDir::Files), QStringList());
        int blobs = 0;
        for (QDirIterator it(dir + QStringLiteral("/blobs"), QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++blobs;
        // A higher count would mean a file without a row, a lower one a row without a file of its
        // own.
        QCOMPARE(blobs, int(after.size()));
        qInfo("%zu of %d uploads acknowledged before the kill, %zu stored after it", acknowledged.size(), UPLOADS,
              after.size());
    }

    void secrets_are_not_on_disk_in_the_clear() {
        const QString dir = data_folder();
        CloudServer server;
        QVERIFY2(server.start(dir), qPrintable(server.error));
        const QString token = sign_in(server.site);
        QVERIFY(!token.isEmpty());
        // The upload runs while this address is being put together, and its id completes the path.
        const QString address = call("GET", server.site + QStringLiteral("/v1/cloud/screenshots/") +
                                                upload_file(server.site, token, png_start("p")).text("object_id"),
                                     token).text("private_url");
        // Stopped in the ordinary way first, so the files are read when the server no longer
        // changes them.
        server.kill(SIGTERM);
        QByteArray everything;
        for (QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                everything += f.readAll();
        }
        QVERIFY(!everything.isEmpty());
        QVERIFY(!everything.contains("correct horse battery"));
        QVERIFY(!everything.contains(token.toLatin1()));
        // This is how an Argon2id password hash begins. Finding it shows that the search did reach
        // the account's data, so the absence of the password means something.
        QVERIFY(everything.contains("$argon2id$"));
        // The signing key is the owner's alone; the log names no token or signature.
        QCOMPARE(QFile(dir + QStringLiteral("/secret")).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
        // The log lies beside the data folder, as data4.log next to data4, so the search above did
        // not cover it.
        QFile log(dir + QStringLiteral(".log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray lines = log.readAll();
        // Proves that the request for the private address was logged at all; an empty log would
        // pass the two checks after it.
        QVERIFY(lines.contains("/v1/cloud/screenshots"));
        QVERIFY(!lines.contains(token.toLatin1()));
        QVERIFY(!lines.contains(QUrlQuery(QUrl(address)).queryItemValue(QStringLiteral("signature")).toLatin1()));
    }
};

QTEST_GUILESS_MAIN(ServerDurabilityTest)
#include "durability_test.moc"
