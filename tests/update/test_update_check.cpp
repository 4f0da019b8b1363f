// Version comparison, install kinds, installer arguments, the update state file, and the version
// record and package download against the stand-in service.
#include "core/cloud_reply.h"
#include "digest_cases.h"
#include "stand_in.h"
#include "update/update_check.h"
#include "update/update_state.h"

#include "core/app_info.h"
#include "core/app_paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <sys/stat.h>

#include <thread>

using namespace vexmira;
using namespace vexmira::testing;

namespace {

// The global generator is seeded afresh for each process, so the bytes differ from run to run.
// Expected digests must therefore be computed from the result, not written down. Zero bytes and
// bytes above 127 occur too.
QByteArray random_bytes(int size) {
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = char(QRandomGenerator::global()->bounded(256));
    return out;
}

// Gives 64 lower-case hex digits, since toHex() writes lower case; the "upper" download row has to
// convert the result itself.
QString sha256(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Returns the nine permission bits, or -1 when stat fails, a value no real mode can have. A
// comparison with 0600 therefore also proves that the file exists.
int mode_of(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// An empty result stands for an empty file as well as one that cannot be opened. Where empty
// content is expected, the existence of the file has to be checked in another way.
QByteArray read_all(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QVERIFY returns from this helper alone: a failed open marks the test as failed, but the calling
// test goes on. The data is flushed when f is destroyed, so the caller can read the file as soon
// as this returns.
void write_all(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// One service and one random package serve the whole run. Qt Test calls initTestCase() once and
// init() before every data row, but a _data function runs ahead of the init() of its own rows.
// Rows therefore hold words such as "lower" or "<right>" and bare query strings, which the test
// bodies turn into digests, signatures and addresses.
class TestUpdateCheck : public QObject {
    Q_OBJECT

    StandIn service;
    // Filled once and not changed afterwards. The expected digests, sizes and percentages are all
    // derived from it.
    QByteArray package;
    // Set by init() without a query, so a test can append one such as "?chunked=1" to choose how
    // the package is sent.
    QString package_url;

private slots:
    // A failure here makes Qt Test skip the test functions, so none of them runs without the
    // service.
    void initTestCase() {
        QVERIFY2(service.start(), qPrintable(service.failure()));
        // Larger than two download chunks and not a multiple of one.
        package = random_bytes(int(DOWNLOAD_CHUNK) * 2 + 12345);
    }

    // The package is served afresh for every test: publishing a release replaces the served set.
    void init() {
        // The upload goes to the control address under /_control/packages, while the download
        // address below uses /downloads with the same file name.
        HttpRequest put;
        put.method = "PUT";
        put.url = service.site() + QStringLiteral("/_control/packages/vexmira_9.0.0_amd64.deb");
        put.body = package;
        put.set_header("Content-Type", "application/octet-stream");
        const HttpResponse r = HttpClient().perform(put);
        // A failed comparison in init() keeps the test from running, so a refused upload shows up
        // here and not as a puzzling download error.
        QCOMPARE(r.status, 200);
        package_url = service.site() + QStringLiteral("/downloads/vexmira_9.0.0_amd64.deb");
    }

    void versions_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order"); // 1: a is newer, 0: the same, -1: a is older

        QTest::newRow("two-digit part") << "4.5.10" << "4.5.9" << 1;
        QTest::newRow("shorter is older") << "4.5" << "4.5.2" << -1;
        // Parts compare from left to right, and when one list is the beginning of the other the
        // longer one is newer: (4, 5, 2, 0) comes after (4, 5, 2), although the extra part is 0.
        QTest::newRow("trailing zero is newer") << "4.5.2.0" << "4.5.2" << 1;
        QTest::newRow("equal") << "4.5.2" << "4.5.2" << 0;
        QTest::newRow("spaces trimmed") << " 4.6.0\n" << "4.6.0" << 0;
        // The middle part "x" has no digits and counts as 0, which gives (4, 0, 1) on both sides.
        QTest::newRow("part without digits is 0") << "4.x.1" << "4.0.1" << 0;
        QTest::newRow("letters dropped") << "v4.6" << "4.5.9" << 1;
        // Within a part the letters are dropped and the remaining digits run together: "2rc1"
        // becomes 21, so (4, 5, 21) is newer than (4, 5, 20). A suffix like this makes a version
        // newer, not older.
        QTest::newRow("digits joined") << "4.5.2rc1" << "4.5.20" << 1;
        QTest::newRow("major decides") << "10.0" << "9.99.99" << 1;
        // An empty text still gives one part, 0, so it equals "0" and is older than any version
        // with a part above 0.
        QTest::newRow("empty") << "" << "0" << 0;
    }
    void versions() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        // Asking in both directions catches a comparison that calls equal versions newer: for
        // order 0 both calls must return false. The tuples are compared as well, so that "neither
        // is newer" really means the same parts.
        QCOMPARE(version_newer(a, b), order > 0);
        QCOMPARE(version_newer(b, a), order < 0);
        QCOMPARE(version_tuple(a) == version_tuple(b), order == 0);
    }

    void tuples() {
        // The extra parentheses around the vector keep the preprocessor from splitting the braced
        // list at its commas into more macro arguments.
        QCOMPARE(version_tuple("4.5.10"), (std::vector<qint64>{4, 5, 10}));
        // The empty part between the two dots becomes 0, and "x7y8" becomes 78.
        QCOMPARE(version_tuple("4..x7y8"), (std::vector<qint64>{4, 0, 78}));
        QCOMPARE(version_tuple(""), (std::vector<qint64>{0}));
    }

    void install_kinds_data() {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("dir"); // "<tmp>" is a fresh folder holding `files`
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("kind");

        QTest::newRow("package under /opt/vexmira") << false << "/opt/vexmira" << QStringList() << "deb";
        QTest::newRow("below /opt/vexmira") << false << "/opt/vexmira/lib" << QStringList() << "deb";
        // A plain text prefix test would accept this folder. The match has to end at a folder
        // boundary, as it does for "/opt/vexmira/lib".
        QTest::newRow("a folder that only begins alike") << false << "/opt/vexmira-x" << QStringList() << "";
        QTest::newRow("elsewhere") << false << "/usr/local/bin" << QStringList() << "";
        QTest::newRow("home copy") << false << "/home/ann/vexmira" << QStringList() << "";
        QTest::newRow("no folder") << false << "" << QStringList() << "";
        // On Windows the uninstaller next to the program marks an installed copy; the portable row
        // below differs by lacking the unins000 files.
        QTest::newRow("windows installed") << true << "<tmp>"
                                           << QStringList{"Vexmira.exe", "unins000.exe", "unins000.dat"}
                                           << "windows";
        QTest::newRow("windows portable") << true << "<tmp>" << QStringList{"Vexmira.exe"} << "";
        // The slash at the end makes the test create a folder of that name. A check for mere
        // existence would wrongly report an installed copy.
        QTest::newRow("uninstaller folder is not a file") << true << "<tmp>" << QStringList{"unins000.exe/"}
                                                          << "";
        // The flag selects the rule: a path that means "deb" on Linux means nothing when windows
        // is true. Passing the platform as an argument lets both rules be tested on one machine.
        QTest::newRow("windows copy under /opt/vexmira") << true << "/opt/vexmira" << QStringList() << "";
    }
    void install_kinds() {
        QFETCH(bool, windows);
        QFETCH(QString, dir);
        QFETCH(QStringList, files);
        QFETCH(QString, kind);
        QTemporaryDir tmp;
        // Replaces the placeholder with the real folder before the check; rows with a literal path
        // leave the temporary folder unused.
        if (dir == QLatin1String("<tmp>")) {
            dir = tmp.path();
            for (const QString &f : files) {
                // The name without its slash becomes a folder; other names become one-byte files.
                if (f.endsWith(QLatin1Char('/')))
                    QDir(dir).mkdir(f.chopped(1));
                else
                    write_all(QDir(dir).filePath(f), "x");
            }
        }
        // The two functions take the same arguments in opposite order. They also have to agree: a
        // copy counts as an installed package exactly when its kind is not empty.
        QCOMPARE(install_kind_for(windows, dir), kind);
        QCOMPARE(installed_package_in(dir, windows), !kind.isEmpty());
    }

    void development_run_has_no_install_kind() {
        // The test program is not an installed package.
        QCOMPARE(install_kind(), QString());
    }

    // Each env entry is a NAME=value pair and stands for the whole environment the function sees,
    // so a row shows which variable leads to its scope.
    void installer_arguments_data() {
        QTest::addColumn<QString>("app_dir");
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("scope");

        const QString pf = QStringLiteral("C:\\Program Files");
        QTest::newRow("program files") << "C:\\Program Files\\Vexmira" << QStringList{"ProgramFiles=" + pf}
                                       << "/ALLUSERS";
        // Windows paths ignore case, so a folder spelled differently from the variable's value
        // still counts as inside it.
        QTest::newRow("other case") << "c:\\PROGRAM FILES\\Vexmira" << QStringList{"ProgramFiles=" + pf}
                                    << "/ALLUSERS";
        QTest::newRow("x86 folder") << "C:\\Program Files (x86)\\Vexmira"
                                    << QStringList{"ProgramFiles(x86)=C:\\Program Files (x86)"} << "/ALLUSERS";
        // Neither the drive nor the folder name looks like a standard program folder. The match
        // can come only from the value of ProgramW6432, which shows that no path is built in.
        QTest::newRow("w6432 folder") << "D:\\Apps\\Vexmira" << QStringList{"ProgramW6432=D:\\Apps"}
                                      << "/ALLUSERS";
        QTest::newRow("user profile") << "C:\\Users\\ann\\AppData\\Local\\Programs\\Vexmira"
                                      << QStringList{"ProgramFiles=" + pf, "ProgramW6432=" + pf}
                                      << "/CURRENTUSER";
        // An empty text is a prefix of every path. Without a special case for it, any folder would
        // count as a program folder and get /ALLUSERS.
        QTest::newRow("empty variable matches nothing") << "C:\\Users\\ann\\Vexmira"
                                                        << QStringList{"ProgramFiles="} << "/CURRENTUSER";
    }
    void installer_arguments() {
        QFETCH(QString, app_dir);
        QFETCH(QStringList, env);
        QFETCH(QString, scope);
        QProcessEnvironment e;
        // The name is the text before the first "=", and the value is all that follows, including
        // any further "=". "ProgramFiles=" thus inserts a variable that is present but empty.
        for (const QString &pair : env)
            e.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        // The whole list is compared, so the order counts too. The folder is a single list element
        // without quotation marks, even when it contains spaces, as in "/DIR=C:\Program
        // Files\Vexmira".
        QCOMPARE(windows_installer_arguments(app_dir, e),
                 (QStringList{"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/RELAUNCH=1", "/DIR=" + app_dir, scope}));
    }

    void state_keeps_unknown_members() {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("update.json"));
        write_all(path, "{ \"channel\": \"beta\", \"skip\": \"4.6.0\", \"nested\": {\"a\": [1, 2]} }");
        UpdateState state(path);
        state.load();
        QCOMPARE(state.skip(), QStringLiteral("4.6.0"));
        // The file has no last_check member, and a missing time reads as 0.0 instead of failing
        // the load.
        QCOMPARE(state.last_check(), 0.0);
        // The fraction .25 has an exact binary form, so the text written below and the value read
        // back can both be compared for equality.
        state.set_last_check(1700000000.25);
        state.set_skip(QStringLiteral("4.7.0"));
        QVERIFY(state.save());
        // Changed members keep their place, a new one is added at the end, and the spaces of the
        // input are gone. The unknown members channel and nested come through unchanged.
        QCOMPARE(read_all(path),
                 QByteArray("{\"channel\":\"beta\",\"skip\":\"4.7.0\",\"nested\":{\"a\":[1,2]},\"last_check\":1700000000.25}"));
        // The file is readable and writable by its owner alone after the save, whatever mode
        // write_all() gave it, and no ".tmp" neighbour remains.
        QCOMPARE(mode_of(path), 0600);
        QVERIFY(!QFile::exists(path + QStringLiteral(".tmp")));
        QCOMPARE(state.take_set_aside(), QString());

        // A second object has nothing but the file to go by, so this shows that the values reached
        // the disk and not just the first object's memory.
        UpdateState again(path);
        again.load();
        QCOMPARE(again.last_check(), 1700000000.25);
        QCOMPARE(again.skip(), QStringLiteral("4.7.0"));
    }

    // The rows cover text that does not parse, valid JSON whose top level is not an object, an
    // empty file, and an object that is well formed but nested too deeply. All of them must count
    // as unreadable.
    void state_unreadable_is_moved_aside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{\"skip\": \"4.6");
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("string") << QByteArray("\"skip\"");
        QTest::newRow("empty") << QByteArray("");
        // Nesting this deep would overflow the stack when the state is written back.
        const int depth = 1000000;
        QTest::newRow("deep nesting") << QByteArray("{\"skip\": \"4.6.0\", \"x\": ") + QByteArray(depth, '[') +
                                             QByteArray(depth, ']') + QByteArray("}");
    }
    // After a failed load the state behaves like a new one, and the old content is kept: the first
    // save moves it to a neighbouring name before the new file takes its place. The rest checks
    // that this happens once.
    void state_unreadable_is_moved_aside() {
        QFETCH(QByteArray, content);
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("update.json"));
        write_all(path, content);
        UpdateState state(path);
        state.load();
        QCOMPARE(state.skip(), QString());
        QCOMPARE(state.last_check(), 0.0);
        // The data must be an empty object and not null or the array just read, because set_skip()
        // adds a member to it next.
        QVERIFY(state.data().is_object() && state.data().empty());
        state.set_skip(QStringLiteral("4.6.0"));
        QVERIFY(state.save());
        // Taking the path also clears it: the same call after the second save returns an empty
        // string. The end of the name is not fixed, so only its beginning is compared.
        const QString aside = state.take_set_aside();
        QVERIFY2(aside.startsWith(path + QStringLiteral(".unreadable-")), qPrintable(aside));
        QCOMPARE(read_all(aside), content);
        QCOMPARE(read_all(path), QByteArray("{\"skip\":\"4.6.0\"}"));
        // Only the first save after the failed load moves anything.
        QVERIFY(state.save());
        QCOMPARE(state.take_set_aside(), QString());
        // One file set aside and one new state file. A third would mean that the second save had
        // moved the good file or left something behind.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files).size(), 2);
    }

    void state_reads_lone_surrogate() {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("update.json"));
        write_all(path, "{\"skip\": \"4.6.0\", \"note\": \"a\\udc8fb\"}");
        UpdateState state(path);
        state.load();
        QCOMPARE(state.skip(), QStringLiteral("4.6.0"));
        QCOMPARE(json_text(state.data(), "note"), QStringLiteral("a\ufffdb"));
        QVERIFY(state.save());
        QCOMPARE(state.take_set_aside(), QString());
    }

    // A missing file is a normal first start and not an unreadable one. Nothing is set aside, and
    // saving without any change still creates the file, holding an empty object.
    void state_missing_file() {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("update.json"));
        UpdateState state(path);
        state.load();
        QVERIFY(state.data().empty());
        QVERIFY(state.save());
        QCOMPARE(state.take_set_aside(), QString());
        QCOMPARE(read_all(path), QByteArray("{}"));
        QCOMPARE(mode_of(path), 0600);
    }

    void record_not_usable_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The body would be a good record by itself, so the status has to be checked and not just
        // the content.
        QTest::newRow("error status") << 500 << QByteArray("{\"version\": \"9.0.0\"}");
        QTest::newRow("not found") << 404 << QByteArray("<html>missing</html>");
        QTest::newRow("not json") << 200 << QByteArray("<html>latest</html>");
        QTest::newRow("not an object") << 200 << QByteArray("[\"9.0.0\"]");
        QTest::newRow("no version") << 200 << QByteArray("{\"notes\": \"x\"}");
        QTest::newRow("empty version") << 200 << QByteArray("{\"version\": \"\"}");
        // A number is not converted to text: 9 is refused although "9" would be a version.
        QTest::newRow("version not text") << 200 << QByteArray("{\"version\": 9}");
        // The filler alone is RECORD_MAX_BYTES long, so the text around it pushes the body over
        // the limit. The JSON is complete and has a version, so its form gives no reason to refuse
        // it.
        QTest::newRow("too large") << 200
                                   << QByteArray("{\"version\": \"9.0.0\", \"notes\": \"") +
                                          QByteArray(int(RECORD_MAX_BYTES), 'n') + QByteArray("\"}");
        QTest::newRow("nested 100,000 deep") << 200
                                             << QByteArray("{\"version\": \"9.0.0\", \"notes\": ") +
                                                    QByteArray(100000, '[') + QByteArray(100000, ']') + '}';
    }
    // Whatever is wrong with the reply, the caller sees the same empty optional, with no exception
    // and no half-filled record.
    void record_not_usable() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        service.script({{"path", "/downloads/latest.json"}, {"status", status}, {"body", body.toStdString()}});
        const QString url = service.site() + QStringLiteral("/downloads/latest.json");
        QVERIFY(!fetch_record(url, QStringLiteral("Vexmira/test"), 1700000000).has_value());
    }

    void record_unreachable() {
        // A connection that cannot be made ends in the same empty result as an unusable reply, so
        // a caller needs one check for both.
        const QString url = QStringLiteral("http://127.0.0.1:%1/downloads/latest.json").arg(closed_port());
        QVERIFY(!fetch_record(url, QStringLiteral("Vexmira/test"), 1700000000).has_value());
    }

    void record_read() {
        // The count of requests below must be 1, so entries left by earlier tests have to go
        // first.
        service.clear_log();
        service.control("POST", "release", Json{{"version", "9.1.0"}, {"notes", "Faster"}});
        const QString agent = service.config().user_agent;
        // An address that has a query of its own keeps it.
        const auto record = fetch_record(service.site() + QStringLiteral("/downloads/latest.json?channel=beta"),
                                         agent, 1700000123);
        QVERIFY(record.has_value());
        QCOMPARE(json_text(*record, "version"), QStringLiteral("9.1.0"));
        QCOMPARE(json_text(*record, "notes"), QStringLiteral("Faster"));
        const auto sent = service.requests("/downloads/latest.json", "GET");
        QCOMPARE(sent.size(), std::size_t(1));
        const QUrlQuery query(QString::fromStdString(str(sent[0]["query"])));
        // The third argument of fetch_record() is sent as the query member t. It joins the channel
        // member already in the address instead of replacing it or starting a second "?".
        QCOMPARE(query.queryItemValue("t"), QStringLiteral("1700000123"));
        QCOMPARE(query.queryItemValue("channel"), QStringLiteral("beta"));
        QCOMPARE(QString::fromStdString(str(sent[0]["headers"]["user-agent"])), agent);
        QVERIFY(agent.startsWith(QStringLiteral("Vexmira/") + APP_VERSION + QStringLiteral(" (+")));
    }

    void download_data() {
        QTest::addColumn<QString>("query");  // how the stand-in serves the package
        QTest::addColumn<QString>("digest"); // "lower", "upper" or "wrong"
        QTest::addColumn<QString>("error");  // "" for success; else the start of the error
        QTest::addColumn<bool>("progress");  // percentages are reported

        QTest::newRow("matching digest") << "" << "lower" << "" << true;
        QTest::newRow("upper-case digest") << "" << "upper" << "" << true;
        QTest::newRow("wrong digest") << "" << "wrong" << fingerprint_mismatch_message() << true;
        // Without a content length the total is unknown and no percentage can be worked out, so
        // the callback is not called at all, even though the download succeeds.
        QTest::newRow("no content length") << "?chunked=1" << "lower" << "" << false;
        QTest::newRow("no content length, wrong digest") << "?chunked=1" << "wrong"
                                                         << fingerprint_mismatch_message() << false;
        // The body stops after 300,000 bytes for 4 seconds, longer than the 1-second read timeout
        // set in download(). The first chunk has been reported by then, hence progress is true
        // despite the error.
        QTest::newRow("stalled body") << "?stall_after=300000&stall_ms=4000" << "lower"
                                      << "Could not reach 127.0.0.1: Operation too slow" << true;
        QTest::newRow("missing package") << "/../vexmira_0.0.0_amd64.deb" << "lower"
                                         << "The server answered HTTP 404." << false;
    }
    void download() {
        QFETCH(QString, query);
        QFETCH(QString, digest);
        QFETCH(QString, error);
        QFETCH(bool, progress);
        QTemporaryDir tmp;
        DownloadJob job;
        // A query starting with "/" replaces the file name: mid(3) cuts off "/..", so the last row
        // asks for /downloads/vexmira_0.0.0_amd64.deb, which was not uploaded. Other queries are
        // appended to the package address.
        job.url = query.startsWith(QLatin1Char('/')) ? service.site() + QStringLiteral("/downloads") + query.mid(3)
                                                     : package_url + query;
        // The wrong digest is that of the package plus one byte. It is well formed, so it must
        // fail in the comparison with the received bytes and not for its format.
        job.sha256 = digest == QLatin1String("upper")   ? sha256(package).toUpper()
                     : digest == QLatin1String("wrong") ? sha256(package + "x")
                                                        : sha256(package);
        job.dest = tmp.filePath(QStringLiteral("vexmira.deb"));
        job.user_agent = QStringLiteral("Vexmira/test");
        job.read_timeout_s = 1;
        std::atomic_bool cancelled{false};
        QList<int> seen;
        const DownloadOutcome outcome = download_package(job, cancelled, [&](int p) { seen << p; });
        if (error.isEmpty()) {
            QCOMPARE(outcome.error, QString());
            QCOMPARE(outcome.path, job.dest);
            QCOMPARE(read_all(job.dest), package);
        } else {
            QVERIFY2(outcome.error.startsWith(error), qPrintable(outcome.error));
            // After a failure no path is returned and no file remains under the target name, so a
            // caller cannot start an unchecked package. The folder itself stays.
            QCOMPARE(outcome.path, QString());
            QVERIFY(!QFile::exists(job.dest));
            QVERIFY(QDir(tmp.path()).exists());
        }
        if (progress) {
            // One report per written chunk, rounded down.
            QVERIFY(!seen.isEmpty());
            // The package is two chunks plus 12345 bytes, so the first report is just under 50,
            // the second under 100, and the short last chunk brings exactly 100. For failing rows
            // just the first value is compared.
            QCOMPARE(seen.first(), int(DOWNLOAD_CHUNK * 100 / package.size()));
            if (error.isEmpty())
                QCOMPARE(seen, (QList<int>{int(DOWNLOAD_CHUNK * 100 / package.size()),
                                           int(2 * DOWNLOAD_CHUNK * 100 / package.size()), 100}));
        } else {
            QCOMPARE(seen, QList<int>());
        }
    }

    // The rows come from a shared helper, and digest_of_row() turns each row's word into a digest,
    // given the right one and that of other data.
    void digests_data() { add_digest_rows(); }
    void digests() {
        QFETCH(QString, digest);
        QFETCH(bool, accepted);
        digest = digest_of_row(digest, sha256(package), sha256("other"));
        QTemporaryDir tmp;
        DownloadJob job;
        job.url = package_url;
        job.sha256 = digest;
        job.dest = tmp.filePath(QStringLiteral("vexmira.deb"));
        std::atomic_bool cancelled{false};
        // An empty callback is allowed: a caller that does not show progress passes {}.
        const DownloadOutcome outcome = download_package(job, cancelled, {});
        // A refused digest gives the same mismatch message whatever is wrong with it, and the
        // target file must exist exactly when the digest was accepted.
        QCOMPARE(outcome.error, accepted ? QString() : fingerprint_mismatch_message());
        QCOMPARE(QFile::exists(job.dest), accepted);
    }

    // With the publisher's key, a download must carry that key's signature of its bytes.
    void signed_downloads_data() {
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<QString>("signature"); // "<right>", "<other file's>", "<short>"
        QTest::addColumn<bool>("accepted");
        QTest::newRow("publisher's signature") << true << "<right>" << true;
        QTest::newRow("another file's signature") << true << "<other file's>" << false;
        QTest::newRow("a signature byte short") << true << "<short>" << false;
        // Without a public key the signature is not consulted, so the correct digest alone decides
        // and even another file's signature does no harm.
        QTest::newRow("key-less, another file's signature") << false << "<other file's>" << true;
    }
    void signed_downloads() {
        QFETCH(bool, keyed);
        QFETCH(QString, signature);
        QFETCH(bool, accepted);
        // Uploads a file and returns the signature the service reports for it, decoded from
        // Base64. A reply without that member gives an empty array, which the size check below
        // would catch for the package.
        const auto put = [this](const QString &name, const QByteArray &bytes) {
            HttpRequest q;
            q.method = "PUT";
            q.url = service.site() + QStringLiteral("/_control/packages/") + name;
            q.body = bytes;
            q.set_header("Content-Type", "application/octet-stream");
            const Json reply = Json::parse(HttpClient().perform(q).body.toStdString(), nullptr, false);
            return QByteArray::fromBase64(QByteArray::fromStdString(reply.value("signature", std::string())));
        };
        const QByteArray right = put(QStringLiteral("vexmira_9.0.0_amd64.deb"), package);
        const QByteArray other = put(QStringLiteral("other.deb"), package + "x");
        // Makes sure there is a full 64-byte signature before left(63) cuts one byte off;
        // otherwise the "<short>" row could pass for the wrong reason.
        QCOMPARE(right.size(), 64);
        const Json key = service.control("GET", QStringLiteral("release-key"));
        QTemporaryDir tmp;
        DownloadJob job;
        job.url = package_url;
        // The digest is right in every row, so a refusal can come only from the signature.
        job.sha256 = sha256(package);
        job.dest = tmp.filePath(QStringLiteral("vexmira.deb"));
        if (keyed)
            job.public_key = QByteArray::fromBase64(QByteArray::fromStdString(key.value("public_key", std::string())));
        job.signature = signature == QLatin1String("<right>") ? right
                        : signature == QLatin1String("<short>") ? right.left(63)
                                                                 : other;
        std::atomic_bool cancelled{false};
        const DownloadOutcome outcome = download_package(job, cancelled, {});
        QCOMPARE(outcome.error, accepted ? QString() : signature_mismatch_message());
        QCOMPARE(QFile::exists(job.dest), accepted);
    }

    void download_bounded_data() {
        QTest::addColumn<QString>("served"); // "plain": with its length, "chunked": without, "endless"
        QTest::addColumn<qint64>("max_bytes");
        QTest::addColumn<QString>("error"); // the start of the error; empty: none

        const QString too_large = QStringLiteral("the download is larger than ");
        // Equals the size of the package made in initTestCase() and has to change together with
        // it. The two rows that use it show that the limit is inclusive.
        const qint64 size = DOWNLOAD_CHUNK * 2 + 12345;
        QTest::newRow("length over the limit") << "plain" << qint64(DOWNLOAD_CHUNK) << too_large;
        // Here no length announces the size, so the limit has to be enforced by counting the bytes
        // as they arrive.
        QTest::newRow("no length, body over the limit") << "chunked" << qint64(DOWNLOAD_CHUNK) << too_large;
        QTest::newRow("endless body") << "endless" << (qint64(1) << 20) << too_large;
        QTest::newRow("exactly the limit") << "plain" << size << "";
        QTest::newRow("no length, exactly the limit") << "chunked" << size << "";
        // The announced length of 2^50 bytes is below the limit of 2^62, so the size check lets it
        // through and the check of free space has to refuse it.
        QTest::newRow("length beyond the free space") << "huge length" << (qint64(1) << 62)
                                                       << "there is not enough free space in ";
    }
    void download_bounded() {
        QFETCH(QString, served);
        QFETCH(qint64, max_bytes);
        QFETCH(QString, error);
        QTemporaryDir tmp;
        DownloadJob job;
        job.url = package_url + (served == QLatin1String("chunked") ? QStringLiteral("?chunked=1") : QString());
        if (served == QLatin1String("endless") || served == QLatin1String("huge length")) {
            // A body made while it is sent: far more than any folder holds.
            const bool chunked = served == QLatin1String("endless");
            // The service generates 2^50 bytes instead of storing them. Sent chunked, the body has
            // no length and runs into the 1 MiB limit; otherwise its length is announced. The
            // digest below cannot match it, but neither row gets that far.
            service.script({{"path", "/downloads/endless.deb"}, {"body", "0123456789abcdef"},
                            {"stream_bytes", qint64(1) << 50}, {"chunked", chunked}});
            job.url = service.site() + QStringLiteral("/downloads/endless.deb");
        }
        job.sha256 = sha256(package);
        job.dest = tmp.filePath(QStringLiteral("vexmira.deb"));
        job.max_bytes = max_bytes;
        std::atomic_bool cancelled{false};
        const DownloadOutcome outcome = download_package(job, cancelled, {});
        if (error.isEmpty()) {
            QCOMPARE(outcome.error, QString());
            QCOMPARE(read_all(job.dest), package);
        } else {
            QVERIFY2(outcome.error.startsWith(error), qPrintable(outcome.error));
            QVERIFY(!QFile::exists(job.dest));
        }
        // Removes the scripted reply, so it does not carry over into later tests.
        service.control("DELETE", "script");
    }

    // A folder that fills up while the package arrives: needs a small file system of its own, which
    // only the administrator can mount.
    void download_disk_full() {
        QTemporaryDir mount_point;
        QProcess mount;
        // The 300 KiB must stay below the package size of 2 * DOWNLOAD_CHUNK + 12345 bytes, or the
        // download would fit and there would be no error to check.
        mount.start(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=300k", "tmpfs", mount_point.path()});
        if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
            QSKIP("a small file system cannot be mounted here (needs root); the full-disk case is not tried");
        // Declared after mount_point and so run before its destructor: the folder is unmounted
        // first and can then be removed. It also runs when a failed QVERIFY2 leaves the function
        // early.
        const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mount_point.path()}); });
        for (const QString &query : {QStringLiteral("?chunked=1"), QString()}) {
            DownloadJob job;
            job.url = package_url + query;
            job.sha256 = sha256(package);
            job.dest = QDir(mount_point.path()).filePath(QStringLiteral("vexmira.deb"));
            std::atomic_bool cancelled{false};
            const DownloadOutcome outcome = download_package(job, cancelled, {});
            // Without a length the write fails; with one, the download does not begin.
            const QString expected = query.isEmpty() ? QStringLiteral("there is not enough free space in ")
                                                     : QStringLiteral("Could not write ");
            QVERIFY2(outcome.error.startsWith(expected), qPrintable(outcome.error));
            // The partly written file has to be gone in the first pass, as it would also take up
            // space in the second one.
            QVERIFY(!QFile::exists(job.dest));
        }
    }

    void download_cancelled_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("after_first_chunk"); // else from another thread while the body stalls
        QTest::newRow("between chunks") << "?pace_ms=20" << true;
        // The body stops after 70,000 bytes, before a whole chunk has arrived, so no progress is
        // expected. DOWNLOAD_CHUNK must stay above that number for this to hold.
        QTest::newRow("while stalled") << "?stall_after=70000&stall_ms=30000" << false;
    }
    void download_cancelled() {
        QFETCH(QString, query);
        QFETCH(bool, after_first_chunk);
        QTemporaryDir tmp;
        DownloadJob job;
        job.url = package_url + query;
        job.sha256 = sha256(package);
        job.dest = tmp.filePath(QStringLiteral("vexmira.deb"));
        // Longer than the 30-second stall, so the timeout cannot end the download first and the
        // error must come from the cancellation.
        job.read_timeout_s = 60;
        std::atomic_bool cancelled{false};
        std::thread canceller;
        if (!after_first_chunk)
            canceller = std::thread([&] {
                // Gives the download time to reach the stall, so the flag is set while it waits
                // for data and not before it begins.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                cancelled = true;
            });
        QList<int> seen;
        // In the first row the flag is set from inside the progress callback, on the thread that
        // is downloading. It has to be noticed before another chunk is reported.
        const DownloadOutcome outcome = download_package(job, cancelled, [&](int p) {
            seen << p;
            if (after_first_chunk)
                cancelled = true;
        });
        // The join comes before the checks because a failed QCOMPARE returns at once: destroying a
        // thread that is still joinable ends the program, and the thread refers to the local flag.
        if (canceller.joinable())
            canceller.join();
        QCOMPARE(outcome.error, QStringLiteral("cancelled"));
        QCOMPARE(outcome.path, QString());
        QVERIFY(!QFile::exists(job.dest));
        QCOMPARE(seen.size(), after_first_chunk ? 1 : 0);
    }
};

// Makes a main() with a QCoreApplication, so the tests need no display. The .moc file has to be
// included because the class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "test_update_check.moc"
