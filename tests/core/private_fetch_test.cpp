// The picture GET shared by History and the Cloud File Manager, against the stand-in service: what is
// written to disk, with which rights, and where it refuses to go.

#include "core/cloud_reply.h"
#include "core/private_fetch.h"
#include "stand_in.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

using namespace vexmira;
using namespace vexmira::testing;
using vexmira::test::png;
using vexmira::test::read_file;

namespace {

// Looks at the name itself and does not follow a link, so a link cannot pass for the file it
// points at. When the call fails the mode is 0, which makes a later comparison with 0600 or 0700
// fail.
struct stat lstat_of(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

} // namespace

// One service, one session and one output folder serve the whole class. A test usually uploads a
// picture with private_url_of(), turns its address into a request with get_of(), runs the fetch
// and then checks three things: the result, what lies on disk and what the service logged. The
// later tests cover the file and folder helpers alone, and the last one starts a second service
// with TLS.
class PrivateFetchTest : public QObject {
    Q_OBJECT

    StandIn service;
    // Taken once in initTestCase() and used for uploads, object records and deletions. get_of()
    // does not put it into a PictureGet, since the private address has to work without it.
    QString token;
    // Shared by the rows of downloads(), which put their own name into the file name so that they
    // do not meet.
    QTemporaryDir out;

    // Uploads a picture; its private address as the object record names it.
    QString private_url_of(const QByteArray &bytes) {
        // Two requests: the upload, of which only the object id is used, and then the object's
        // record, which holds the address. Both are logged, so a test that counts requests clears
        // the log afterwards.
        HttpRequest q;
        q.method = "POST";
        q.url = service.site() + QStringLiteral("/v1/cloud/screenshots");
        q.set_bearer(token);
        q.parts.push_back(HttpPart{"file", "shot.png", "image/png", bytes});
        const QString id = json_text(json_object_or_empty(HttpClient().perform(q).body), "object_id");
        HttpRequest record = HttpRequest::get(service.config().object_url(id));
        record.set_bearer(token);
        return json_text(json_object_or_empty(HttpClient().perform(record).body), "private_url");
    }
    // The site matters beyond naming the service: it decides whether a plain http address is
    // accepted, as refusal_data() shows. The size limit keeps its default; bytes_and_cap() sets
    // its own.
    PictureGet get_of(const QString &address) const {
        PictureGet get;
        get.address = address;
        get.site = service.site();
        get.user_agent = QStringLiteral("Vexmira-test");
        get.read_timeout_s = 10;
        return get;
    }
    // The requests that reached either server at a path beginning with `prefix`.
    std::vector<Json> requests_under(const QString &prefix) const {
        // An entry without a path counts as an empty one, so it matches no real prefix.
        std::vector<Json> found;
        for (const Json &e : service.log())
            if (QString::fromStdString(e.value("path", std::string())).startsWith(prefix))
                found.push_back(e);
        return found;
    }

private slots:
    void initTestCase() {
        QVERIFY2(service.start(), qPrintable(service.failure()));
        // Fetched only once, so init() must leave sessions alone.
        token = service.session();
        QVERIFY(!token.isEmpty());
        QVERIFY(out.isValid());
        // Packages to serve in pieces, for a body cut short.
        service.control("POST", QStringLiteral("release"), Json{{"version", "9.9.9"}});
    }
    void init() {
        // Clears only the scripted replies and the log. The token and the release set up in
        // initTestCase() have to last for all tests.
        service.control("DELETE", QStringLiteral("script"));
        service.clear_log();
    }

    void refusal_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("site");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://files.test/p/1" << "https://cloud.test" << true;
        QTest::newRow("http from an https site") << "http://files.test/p/1" << "https://cloud.test" << false;
        // The address has another host than the site, and that is fine: what counts is that the
        // site is local.
        QTest::newRow("http, site on 127.0.0.1") << "http://127.0.0.2:9/p" << "http://127.0.0.1:8080" << true;
        QTest::newRow("http, site on localhost") << "http://127.0.0.2:9/p" << "http://localhost:8080" << true;
        QTest::newRow("http, site on ::1") << "http://[::1]:9/p" << "http://[::1]:8080" << true;
        QTest::newRow("http, plain-http site elsewhere") << "http://files.test/p" << "http://cloud.test" << false;
        QTest::newRow("a file address") << "file:///etc/passwd" << "http://127.0.0.1:8080" << false;
        QTest::newRow("no scheme") << "files.test/p" << "http://127.0.0.1:8080" << false;
    }
    void refusal() {
        QFETCH(QString, address);
        QFETCH(QString, site);
        QFETCH(bool, allowed);
        const QString why = private_address_refusal(address, site);
        // An empty text means that the address may be fetched; otherwise the text is the reason
        // for the user.
        QCOMPARE(why.isEmpty(), allowed);
        if (!allowed)
            QVERIFY2(why.contains(QLatin1String("not secure")), qPrintable(why));
    }

    // Only a whole 2xx body, reached directly or through a redirect, becomes a file.
    void downloads_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("error"); // the beginning of the error text
        QTest::newRow("picture") << "direct" << true << "";
        QTest::newRow("302 to the picture") << "redirect" << true << "";
        QTest::newRow("404") << "missing" << false << "The server answered HTTP 404.";
        QTest::newRow("302 to a 404") << "redirect-missing" << false << "The server answered HTTP 404.";
        QTest::newRow("body cut short") << "cut" << false << "Could not reach 127.0.0.1: ";
        QTest::newRow("plain http from an https site") << "insecure" << false << "Vexmira Cloud gave an address";
    }
    void downloads() {
        QFETCH(QString, how);
        QFETCH(bool, written);
        QFETCH(QString, error);
        const QByteArray picture = png(48, 32, Qt::darkMagenta);
        // Every row uploads its own picture, so deleting one for the 404 rows does not disturb the
        // others.
        const QString address = private_url_of(picture);
        QVERIFY(address.startsWith(QLatin1String("http://127.0.0.2:")));
        PictureGet get = get_of(address);
        // The address is encoded because it is the value of a query field; its own : and / must
        // not be read as part of the outer address.
        if (how == "redirect")
            get.address = service.site() + QStringLiteral("/_control/redirect?to=") + QUrl::toPercentEncoding(address);
        else if (how == "redirect-missing")
            get.address = service.site() + QStringLiteral("/_control/redirect?to=") + QUrl::toPercentEncoding(address);
        // Matches both "missing" and "redirect-missing", so the file is gone in either row and the
        // redirect leads to a 404.
        if (how.endsWith(QLatin1String("missing"))) {
            // The file is deleted after its address was handed out: the address answers 404.
            HttpRequest remove = HttpRequest::get(service.site() + QStringLiteral("/v1/cloud/files/") +
                                                  QUrl(address).path().section(QLatin1Char('/'), -1));
            // The request was built as a GET and only its method is changed. Its last path segment
            // is the one from the private address: for /private/abc that would be abc.
            remove.method = "DELETE";
            remove.set_bearer(token);
            // If the deletion failed, the picture would still be there and the row would test
            // something else.
            QCOMPARE(HttpClient().perform(remove).status, 200);
        }
        else if (how == "cut")
            get.address = service.site() + QStringLiteral("/downloads/vexmira_9.9.9_amd64.deb?stall_after=10&stall_ms=50");
        else if (how == "insecure")
            get.site = QStringLiteral("https://cloud.test");
        // Drops the upload, record and deletion requests, so that the log holds only what the
        // download itself asks for.
        service.clear_log();
        const QString destination = QDir(out.path()).filePath(QStringLiteral("picture-") + how);
        const PictureResult result = download_picture(get, destination, true);
        // An empty `error` column stands for success. Otherwise only the beginning is compared,
        // because the end of a transport error varies.
        QVERIFY2(error.isEmpty() ? result.ok() : result.error.startsWith(error), qPrintable(result.error));
        QCOMPARE(result.ok(), written);
        QCOMPARE(QFileInfo::exists(destination), written);
        // No part file may remain, whether the download worked or failed. Hidden and System are
        // included so that a dot file or a broken link would be listed too.
        QCOMPARE(QDir(out.path()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System),
                 QStringList());
        if (written) {
            QCOMPARE(read_file(destination), picture);
            // The mask drops the bits for the file type: a regular file with mode 0100600 gives
            // 0600, which only its owner can read and write.
            QCOMPARE(lstat_of(destination).st_mode & 0777, mode_t(0600));
            QCOMPARE(lstat_of(destination).st_uid, ::geteuid());
        }
        // The private address never gets the bearer header; a refused address gets no request at all.
        const std::vector<Json> fetched = requests_under(QStringLiteral("/private/"));
        // "insecure" is refused before a request is made, and "cut" asks for a path under
        // /downloads/. In the other rows the private address must have been asked, even where it
        // answered 404, so the loop below has something to check.
        QCOMPARE(fetched.empty(), how == "insecure" || how == "cut");
        for (const Json &e : fetched) {
            QVERIFY(!e["headers"].contains("authorization"));
            QCOMPARE(QString::fromStdString(e["headers"].value("user-agent", std::string())), QStringLiteral("Vexmira-test"));
        }
    }

    // In memory: the same rules, and the cap.
    void bytes_and_cap() {
        const QByteArray picture = png(64, 64, Qt::darkYellow);
        QByteArray bytes;
        PictureGet get = get_of(private_url_of(picture));
        QVERIFY(get_picture_bytes(get, &bytes).ok());
        QCOMPARE(bytes, picture);
        // One byte below the real size is the largest limit that must still refuse the picture.
        get.max_bytes = picture.size() - 1;
        const PictureResult capped = get_picture_bytes(get, &bytes);
        QVERIFY(capped.too_large);
        // `bytes` held the whole picture from the first call, so this shows that a refused fetch
        // empties it and leaves neither old nor partial data.
        QVERIFY(bytes.isEmpty());
        QVERIFY2(capped.error.startsWith(QLatin1String("The picture is larger than")), qPrintable(capped.error));
    }

    // An unrelated file or a planted link at the part file's name is left alone: the part file gets
    // another name, and nothing is written through the link.
    void part_name_taken_data() {
        QTest::addColumn<bool>("link");
        QTest::newRow("a file at the part name") << false;
        QTest::newRow("a link at the part name") << true;
    }
    // The part name shot.png.part is taken beforehand, by a copy of `victim` or by a link to it.
    // Writing through the link would overwrite `victim`, and reusing the copy would destroy a file
    // that belongs to someone else.
    void part_name_taken() {
        QFETCH(bool, link);
        const QByteArray picture = png(20, 20, Qt::cyan);
        const PictureGet get = get_of(private_url_of(picture));
        QTemporaryDir dir;
        const QString destination = QDir(dir.path()).filePath(QStringLiteral("shot.png"));
        const QString part = destination + QStringLiteral(".part");
        const QString victim = QDir(dir.path()).filePath(QStringLiteral("victim"));
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("untouched");
        v.close();
        if (link)
            QVERIFY(QFile::link(victim, part));
        else
            QVERIFY(QFile::copy(victim, part));
        QVERIFY(download_picture(get, destination, false).ok());
        QCOMPARE(read_file(destination), picture);
        QCOMPARE(read_file(victim), QByteArray("untouched"));
        // What was at the part name is still of the same kind: the link was not replaced by a
        // file, nor the file by a link.
        QCOMPARE(QFileInfo(part).isSymLink(), link);
        if (!link)
            QCOMPARE(read_file(part), QByteArray("untouched"));
        // The numbered name shot.png.1.part must not stay behind after a successful download.
        QVERIFY(!QFileInfo::exists(destination + QStringLiteral(".1.part")));
    }

    // A downloaded file moved where the user chose: over what is there only when asked to; on one file
    // system and across two (the shared memory folder is another one here); the source goes either way.
    void move_into_place_data() {
        QTest::addColumn<bool>("other_file_system");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("error");
        // Makes six rows, three for each value of `other`. "replace" and "name taken" both start
        // with a file at the target and differ only in whether overwriting was asked for.
        for (const bool other : {false, true}) {
            const char *where = other ? "across file systems" : "one file system";
            QTest::addRow("%s, free name", where) << other << false << false << QString();
            QTest::addRow("%s, replace", where) << other << true << true << QString();
            QTest::addRow("%s, name taken", where)
                << other << false << true << QStringLiteral("A file of that name appeared meanwhile.");
        }
    }
    void move_into_place() {
        QFETCH(bool, other_file_system);
        QFETCH(bool, replace);
        QFETCH(bool, taken);
        QFETCH(QString, error);
        QTemporaryDir from_dir(other_file_system ? QStringLiteral("/dev/shm/vexmira-test-XXXXXX") : QString());
        QVERIFY(from_dir.isValid());
        QTemporaryDir to_dir;
        // A rename cannot cross file systems, so the move then has to copy. If both folders are on
        // one device, these rows would only repeat the first three, so they are skipped.
        if (other_file_system && lstat_of(from_dir.path()).st_dev == lstat_of(to_dir.path()).st_dev)
            QSKIP("/dev/shm is on the same file system as the temporary folder here");
        const QString from = QDir(from_dir.path()).filePath(QStringLiteral("download-1"));
        const QString to = QDir(to_dir.path()).filePath(QStringLiteral("saved.png"));
        const QByteArray bytes = png(30, 20, Qt::darkYellow);
        QFile source(from);
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write(bytes);
        source.close();
        if (taken) {
            QFile theirs(to);
            QVERIFY(theirs.open(QIODevice::WriteOnly));
            theirs.write("theirs");
        }
        // The vexmira:: is needed: inside this class the plain name means the test method, which
        // hides the function.
        QCOMPARE(vexmira::move_into_place(from, to, replace), error);
        // After a refusal the other file must still hold "theirs", not a mix or an empty file.
        QCOMPARE(read_file(to), error.isEmpty() ? bytes : QByteArray("theirs"));
        // The source is gone even when the move was refused, so a caller cannot try again with the
        // same file.
        QVERIFY(!QFileInfo::exists(from));
        // Nothing but the target may be in the folder, which rules out a leftover from copying
        // across file systems.
        QCOMPARE(QDir(to_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"saved.png"});
    }

    // create_new_file() has to make the file itself or fail. It must not open something that
    // already has the name, whether a file or a link.
    void new_files_are_exclusive() {
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("f"));
        QString error;
        std::unique_ptr<QFile> made = create_new_file(path, true, &error);
        QVERIFY2(made, qPrintable(error));
        QCOMPARE(lstat_of(path).st_mode & 0777, mode_t(0600));
        // Closes the file but leaves it on disk, so the next call meets a name that is taken.
        made.reset();
        QVERIFY(!create_new_file(path, true, &error));
        QVERIFY(!error.isEmpty());
        // A link to nothing is the hard case: QFileInfo::exists() follows it and answers false, so
        // looking first and creating afterwards would make the file at the link's target. Neither
        // the call nor that file may succeed.
        const QString dangling = QDir(dir.path()).filePath(QStringLiteral("dangling"));
        QVERIFY(QFile::link(QDir(dir.path()).filePath(QStringLiteral("target")), dangling));
        QVERIFY(!create_new_file(dangling, true, &error));
        QVERIFY(!QFileInfo::exists(QDir(dir.path()).filePath(QStringLiteral("target"))));
    }

    // The folder of private pictures: this user's, closed to others, emptied at start and at the end.
    void private_folder() {
        QTemporaryDir parent;
        const QString where = QDir(parent.path()).filePath(detail::private_folder_name());
        // What an earlier run left, in a folder that others could enter.
        QVERIFY(QDir().mkdir(where));
        // These rights are 0705, so others could list and enter the folder. It has to be closed to
        // 0700 before a picture is put there.
        QVERIFY(QFile::setPermissions(where, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                 QFileDevice::ReadOther | QFileDevice::ExeOther));
        QFile left(QDir(where).filePath(QStringLiteral("vexmira-private-old.img")));
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.close();
        const QString outside = QDir(parent.path()).filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkdir(outside));
        QFile kept(QDir(outside).filePath(QStringLiteral("kept")));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.close();
        // A link to a folder that holds a file. Emptying the private folder must remove the link
        // without going through it.
        QVERIFY(QFile::link(outside, QDir(where).filePath(QStringLiteral("link"))));
        {
            // The inner block ends the object's life before the last check, which looks for the
            // folder being gone.
            PrivateFolder folder(parent.path());
            QString error;
            // An existing folder of this user is taken over under the same name. Its rights, owner
            // and contents are checked only after this call.
            QCOMPARE(folder.path(&error), where);
            QCOMPARE(lstat_of(where).st_mode & 0777, mode_t(0700));
            QCOMPARE(lstat_of(where).st_uid, ::geteuid());
            QCOMPARE(QDir(where).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                     QStringList());
            QVERIFY(QFileInfo::exists(kept.fileName())); // the link went, not what it pointed at
            const QString a = folder.new_file_path(QStringLiteral("vexmira-private-"), QStringLiteral(".img"), &error);
            // The first name has not been used yet, but the second must differ, so it is not
            // enough to look at which files exist.
            const QString b = folder.new_file_path(QStringLiteral("vexmira-private-"), QStringLiteral(".img"), &error);
            QCOMPARE(QFileInfo(a).absolutePath(), where);
            QVERIFY(a != b);
            QVERIFY(QFileInfo(a).fileName().startsWith(QLatin1String("vexmira-private-")));
            // new_file_path() only hands out a name. Creating the file is left to
            // create_new_file(), which refuses a name that was taken in between.
            QVERIFY(!QFileInfo::exists(a));
            // The returned file object is dropped and so closed at once, but the file stays. The
            // folder is therefore not empty when it has to be removed.
            QVERIFY(create_new_file(a, true, &error));
        }
        QVERIFY(!QFileInfo::exists(where));
    }

    // A link planted at the folder's name (where another user could make one) is never used.
    void planted_folder_link() {
        QTemporaryDir parent;
        const QString where = QDir(parent.path()).filePath(detail::private_folder_name());
        const QString elsewhere = QDir(parent.path()).filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(elsewhere));
        QVERIFY(QFile::link(elsewhere, where));
        PrivateFolder folder(parent.path());
        QString error;
        // An empty path reports the failure and `error` holds the reason, so callers must check
        // before they build a file name from it.
        QVERIFY(folder.path(&error).isEmpty());
        QVERIFY2(error.contains(QLatin1String("is not a folder of this user")), qPrintable(error));
        // Names depend on the folder: once it is refused, no file path is given out either.
        QVERIFY(folder.new_file_path(QStringLiteral("x"), QString(), &error).isEmpty());
        // The link is also left where it was, neither deleted nor replaced by a real folder.
        QVERIFY(QFileInfo(where).isSymLink());
    }

    // From https, a redirect down to plain http is refused before it is asked.
    void no_redirect_down_to_http() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString cert = dir.filePath(QStringLiteral("cert.pem"));
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        // Makes a self-signed certificate for one day. The address is in subjectAltName because
        // clients check an IP address there, and -nodes leaves the key without a passphrase that
        // the server would have to ask for.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key,
                       QStringLiteral("-out"), cert});
        QVERIFY(openssl.waitForFinished(30000));
        QVERIFY2(openssl.exitCode() == 0, openssl.readAllStandardError().constData());
        // A second service, since the shared one is started without a certificate and the other
        // tests need its plain http site.
        StandIn secure;
        QVERIFY2(secure.start(cert, key), qPrintable(secure.failure()));
        // OpenSSL reads this variable to find the certificates to trust. Without it the first
        // request would fail on the certificate and the redirect would not be reached.
        qputenv("SSL_CERT_FILE", QFile::encodeName(cert));
        // A failed check returns early from the test, so a guard takes the variable away on every
        // way out.
        const auto restore = qScopeGuard([] { qunsetenv("SSL_CERT_FILE"); });
        const QString picture_at = secure.files() + QStringLiteral("/private/anything");
        PictureGet get;
        get.site = secure.tls_site();
        get.user_agent = QStringLiteral("Vexmira-test");
        // The address itself is https and passes the first check. Only the target of the redirect
        // is plain http, so the refusal has to come while following it.
        get.address = secure.tls_site() + QStringLiteral("/_control/redirect?to=") + QUrl::toPercentEncoding(picture_at);
        const QString destination = QDir(dir.path()).filePath(QStringLiteral("down.png"));
        const PictureResult result = download_picture(get, destination, true);
        QVERIFY(!result.ok());
        QVERIFY2(result.error.contains(QLatin1String("insecure address")), qPrintable(result.error));
        QVERIFY(!QFileInfo::exists(destination));
        // rfind with position 0 tests only the beginning of the path. No entry may start with
        // /private/: the refusal has to come before the request, not after the answer.
        for (const Json &e : secure.log())
            QVERIFY(e.value("path", std::string()).rfind("/private/", 0) != 0);
    }
};

// A QCoreApplication is enough here, so the tests run without a display.
QTEST_GUILESS_MAIN(PrivateFetchTest)
#include "private_fetch_test.moc"
