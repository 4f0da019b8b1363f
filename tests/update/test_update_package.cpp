// Which package of a version record this copy may install: its file name, its address and digest,
// and the page opened instead; and the Windows installer's command line.
#include "core/cloud_reply.h"
#include "update/installer_start.h"
#include "update/update_check.h"
#include "update/update_package.h"

#include <QCryptographicHash>
#include <QTest>

using namespace vexmira;

namespace {

// Runs tables of rows through the functions that decide which package may be installed, which
// address may be used, which page is opened and how an installer's command line is written. Each
// test slot reads the columns filled by its partner ending in _data and compares the answer with
// the row's expectation. The package rows build a version record in memory, with a digest from
// sha256. The quoting rows are checked twice: against the exact expected text, and by
// windows_split, which takes the built command line apart again. The slots share no state, so
// their order does not matter.
QString sha256(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A command line split as Windows' CommandLineToArgvW does it for the arguments: blanks and tabs
// outside double quotes separate; 2n backslashes before a double quote give n and the quote opens or
// closes a quoted part, 2n+1 give n and a literal quote; other backslashes are plain.
QStringList windows_split(const QString &line) {
    QStringList out;
    QString current;
    bool quoted = false;
    // Tells an empty argument from no argument. A pair of double quotes adds nothing to current
    // but sets this, so it yields an empty string; a second blank in a row yields nothing.
    bool have = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'\\') {
            qsizetype n = 0;
            // The run is counted as a whole, because its meaning depends on the character after
            // it. The loop may end at the line's end, so the index is tested again before it is
            // used.
            while (i < line.size() && line[i] == u'\\') {
                ++n;
                ++i;
            }
            if (i < line.size() && line[i] == u'"') {
                // Three backslashes and a double quote give n = 3: one backslash is kept and, as n
                // is odd, a literal quote follows. With n = 2, one backslash is kept and the quote
                // switches quoted instead. The index rests on the quote, so the outer loop steps
                // past it.
                current += QString(n / 2, QLatin1Char('\\'));
                if (n % 2 == 1)
                    current += QLatin1Char('"');
                else
                    quoted = !quoted;
            } else {
                current += QString(n, QLatin1Char('\\'));
                // Steps back onto the last backslash, as the outer loop adds one again. Without
                // this the character after the run would be lost: C:\Users would come out as
                // C:\sers.
                --i;
            }
            have = true;
        } else if (c == u'"') {
            quoted = !quoted;
            have = true;
        } else if ((c == u' ' || c == u'\t') && !quoted) {
            if (have)
                out << current;
            current.clear();
            have = false;
        } else {
            current += c;
            have = true;
        }
    }
    // The last argument has no blank after it to end it, so it is added here.
    if (have)
        out << current;
    return out;
}

} // namespace

class TestUpdatePackage : public QObject {
    Q_OBJECT

private slots:
    void package_names_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("name"); // empty: refused

        QTest::newRow("debian package") << "https://h/downloads/vexmira_4.6.0_amd64.deb" << ".deb"
                                        << "vexmira_4.6.0_amd64.deb";
        // The slash in the query (1/2) must not count as a path separator: the name is the last
        // segment of the path alone.
        QTest::newRow("installer, query and fragment") << "https://h/a/b/Vexmira-Setup-4.6.0.exe?token=1/2#x" << ".exe"
                                                       << "Vexmira-Setup-4.6.0.exe";
        // The extension is compared without regard to case, but the name keeps the case it has in
        // the address.
        QTest::newRow("extension in any case") << "https://h/Vexmira-Setup.EXE" << ".exe" << "Vexmira-Setup.EXE";
        QTest::newRow("encoded blank") << "https://h/vexmira%20new.deb" << ".deb" << "vexmira new.deb";
        // Decoded, the last segment is ..\..\evil.exe, which Windows would read as a path leading
        // out of the folder. It is refused as a whole, not cut down to evil.exe.
        QTest::newRow("encoded backslash") << "https://h/d/..%5C..%5Cevil.exe" << ".exe" << "";
        QTest::newRow("encoded slash") << "https://h/d/..%2F..%2Fevil.deb" << ".deb" << "";
        // %3A decodes to a colon, and C:evil.exe is a path on drive C for Windows, not a plain
        // file name.
        QTest::newRow("drive colon") << "https://h/d/C%3Aevil.exe" << ".exe" << "";
        // %0A decodes to a line feed. The name still ends in .deb, so the extension alone would
        // not get it refused.
        QTest::newRow("control character") << "https://h/d/evil%0A.deb" << ".deb" << "";
        QTest::newRow("dot dot") << "https://h/d/.." << ".deb" << "";
        QTest::newRow("encoded dot dot") << "https://h/d/%2E%2E" << ".deb" << "";
        QTest::newRow("dot") << "https://h/d/." << ".deb" << "";
        QTest::newRow("no segment") << "https://h/downloads/" << ".deb" << "";
        // The name ends in the extension but has nothing before it, so a test of the ending is not
        // enough.
        QTest::newRow("extension alone") << "https://h/.deb" << ".deb" << "";
        QTest::newRow("other system's package") << "https://h/Vexmira-Setup.exe" << ".deb" << "";
        QTest::newRow("no extension") << "https://h/vexmira" << ".deb" << "";
        QTest::newRow("extension inside") << "https://h/vexmira.deb.sh" << ".deb" << "";
    }
    void package_names() {
        QFETCH(QString, url);
        QFETCH(QString, extension);
        QFETCH(QString, name);
        QCOMPARE(package_file_name(url, extension), name);
    }

    void usable_packages_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("member"); // the package member the record holds
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("digest"); // "<good>": 64 hexadecimal digits
        QTest::addColumn<bool>("usable");

        const QString deb = QStringLiteral("https://h/vexmira_9.0.0_amd64.deb");
        QTest::newRow("debian package") << "deb" << "linux" << deb << "<good>" << true;
        QTest::newRow("installer") << "windows" << "windows" << "https://h/Setup.exe" << "<good>" << true;
        // Blanks round the digest are dropped but its case is kept: the test expects the trimmed
        // text, still in upper case.
        QTest::newRow("digest in upper case, blanks round") << "deb" << "linux" << deb << " <GOOD> " << true;
        QTest::newRow("portable copy") << "" << "linux" << deb << "<good>" << false;
        // The record holds a linux member only, so the windows kind finds nothing of its own,
        // however complete the other member is.
        QTest::newRow("other system's member") << "windows" << "linux" << deb << "<good>" << false;
        QTest::newRow("installer for the debian kind") << "deb" << "linux" << "https://h/Setup.exe" << "<good>"
                                                       << false;
        QTest::newRow("no digest") << "deb" << "linux" << deb << "" << false;
        QTest::newRow("short digest") << "deb" << "linux" << deb << "abc123" << false;
        // The length of 64 is right here, so the row depends on the check of the digits
        // themselves.
        QTest::newRow("digest not hex") << "deb" << "linux" << deb << QString(64, QLatin1Char('g')) << false;
        QTest::newRow("no address") << "deb" << "linux" << "" << "<good>" << false;
        QTest::newRow("unsafe file name") << "deb" << "linux" << "https://h/..%2Fx.deb" << "<good>" << false;
        QTest::newRow("plain http") << "deb" << "linux" << "http://h/vexmira.deb" << "<good>" << false;
        QTest::newRow("plain http, loopback") << "deb" << "linux" << "http://127.0.0.1:8080/v.deb" << "<good>" << true;
        QTest::newRow("plain http, localhost") << "deb" << "linux" << "http://localhost/v.deb" << "<good>" << true;
        QTest::newRow("plain http, ipv6 loopback") << "deb" << "linux" << "http://[::1]/v.deb" << "<good>" << true;
        QTest::newRow("plain http, 127 as a name") << "deb" << "linux" << "http://127.0.0.1.example/v.deb"
                                                   << "<good>" << false;
        QTest::newRow("file address") << "deb" << "linux" << "file:///tmp/v.deb" << "<good>" << false;
        QTest::newRow("ftp address") << "deb" << "linux" << "ftp://h/v.deb" << "<good>" << false;
    }
    void usable_packages() {
        QFETCH(QString, kind);
        QFETCH(QString, member);
        QFETCH(QString, url);
        QFETCH(QString, digest);
        QFETCH(bool, usable);
        const QString good = sha256(QByteArray("package"));
        // Only the placeholder is replaced, so blanks round it stay in the digest. Rows without a
        // placeholder, such as abc123, reach the record as they are.
        digest.replace(QStringLiteral("<good>"), good);
        digest.replace(QStringLiteral("<GOOD>"), good.toUpper());
        Json record = {{"version", "9.0.0"}};
        record[member.toStdString()] = {{"url", url.toStdString()}, {"sha256", digest.toStdString()}};
        const auto choice = usable_package(record, kind);
        QCOMPARE(choice.has_value(), usable);
        // The comparison above has already ended the test if the two differ, so choice holds a
        // value whenever this branch is entered.
        if (usable) {
            QCOMPARE(choice->url, url);
            QCOMPARE(choice->sha256, digest.trimmed());
            QCOMPARE(choice->file_name, package_file_name(url, kind == "deb" ? ".deb" : ".exe"));
        }
    }

    void trusted_addresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("https") << "https://cloud.vexmira.example/downloads/latest.json" << true;
        QTest::newRow("https, upper-case scheme") << "HTTPS://cloud.vexmira.example/latest.json" << true;
        QTest::newRow("plain http") << "http://cloud.vexmira.example/downloads/latest.json" << false;
        QTest::newRow("http, 127.0.0.1") << "http://127.0.0.1:8080/downloads/latest.json" << true;
        QTest::newRow("http, 127.1.2.3") << "http://127.1.2.3/latest.json" << true;
        QTest::newRow("http, localhost") << "http://localhost:8080/latest.json" << true;
        QTest::newRow("http, ::1") << "http://[::1]:8080/latest.json" << true;
        QTest::newRow("http, 127 as a name") << "http://127.0.0.1.example/latest.json" << false;
        QTest::newRow("http, 128.0.0.1") << "http://128.0.0.1/latest.json" << false;
        // 256 is above 255, the highest value of a part, so this is no IPv4 address although it
        // begins with 127.
        QTest::newRow("http, 127.0.0.256") << "http://127.0.0.256/latest.json" << false;
        QTest::newRow("file") << "file:///tmp/latest.json" << false;
        QTest::newRow("no host") << "https:///latest.json" << false;
        QTest::newRow("empty") << "" << false;
    }
    void trusted_addresses() {
        QFETCH(QString, url);
        QFETCH(bool, trusted);
        QCOMPARE(trusted_address(url), trusted);
    }

    // Pages follow a looser rule than packages: plain http to any host will do, but a scheme other
    // than http and https, or none at all, leads to the fallback.
    void download_pages_data() {
        QTest::addColumn<QString>("page"); // "<none>": the record has no page
        QTest::addColumn<bool>("opened");  // else the fallback
        QTest::newRow("https") << "https://vexmira.example/get" << true;
        QTest::newRow("http") << "http://vexmira.example/get" << true;
        QTest::newRow("none") << "<none>" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("program") << "/usr/bin/xterm" << false;
        QTest::newRow("other scheme") << "smb://share/setup.exe" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
    }
    void windows_quoting_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "/SILENT" << "/SILENT";
        QTest::newRow("folder with blanks") << "/DIR=C:\\Program Files\\Vexmira"
                                            << "\"/DIR=C:\\Program Files\\Vexmira\"";
        // The closing quote comes right after the argument's last backslash, so that backslash is
        // doubled. Left single, it would turn the closing quote into a literal one and the next
        // arguments would run into this one.
        QTest::newRow("trailing backslash with blanks") << "/DIR=C:\\Program Files\\Vexmira\\"
                                                        << "\"/DIR=C:\\Program Files\\Vexmira\\\\\"";
        QTest::newRow("trailing backslash without blanks") << "/DIR=D:\\Apps\\" << "/DIR=D:\\Apps\\";
        QTest::newRow("double quotes") << "say \"hi\"" << "\"say \\\"hi\\\"\"";
        // One backslash before a literal quote becomes three: two stand for the backslash itself
        // and the third escapes the quote.
        QTest::newRow("backslash before a quote") << "a\\\"b" << "\"a\\\\\\\"b\"";
        // Without the pair of quotes an empty argument would vanish from the command line and
        // those after it would move up.
        QTest::newRow("empty") << "" << "\"\"";
        QTest::newRow("tab") << "a\tb" << "\"a\tb\"";
        QTest::newRow("profile with blanks") << "/DIR=C:\\Users\\Ann Lee\\AppData\\Local\\Programs\\Vexmira"
                                             << "\"/DIR=C:\\Users\\Ann Lee\\AppData\\Local\\Programs\\Vexmira\"";
    }
    void windows_quoting() {
        QFETCH(QString, argument);
        QFETCH(QString, quoted);
        QCOMPARE(windows_quoted(argument), quoted);
        // Windows reads the same argument back out of a whole command line.
        const QString setup = QStringLiteral("C:\\Users\\Ann Lee\\Temp\\vexmira-update-x\\Vexmira-Setup-9.1.0.exe");
        // The tested argument stands between two others, so quoting that ends too early or too
        // late also shows in its neighbours. The program's path has a blank and must come back
        // whole as well.
        const QStringList arguments{QStringLiteral("/SILENT"), argument, QStringLiteral("/CURRENTUSER")};
        QCOMPARE(windows_split(windows_command_line(setup, arguments)), QStringList{setup} + arguments);
    }

    void download_pages() {
        QFETCH(QString, page);
        QFETCH(bool, opened);
        Json record = {{"version", "9.0.0"}};
        // This marker leaves the member out altogether, which is not the same as an empty page.
        if (page != QLatin1String("<none>"))
            record["page"] = page.toStdString();
        const QString fallback = QStringLiteral("https://cloud.example/#download");
        QCOMPARE(download_page_for(record, fallback), opened ? page : fallback);
    }
};

// Nothing here opens a window, so the tests run without a GUI application.
QTEST_GUILESS_MAIN(TestUpdatePackage)
#include "test_update_package.moc"
