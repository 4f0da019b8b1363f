// The helper that installs a package as the administrator, run directly (its test build, with a
// stand-in apt-get): the published digests it lets through, the publisher signatures it needs when it
// has a key (made with scripts/sign-package and a fresh key), and the calls it refuses. Every refusal
// says why and installs nothing.
#include "digest_cases.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace vexmira::testing;

namespace {

QString sha256(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool write_file(const QString &path, const QByteArray &bytes, bool executable = false) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return !executable || f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

struct Run {
    int code = -1;
    QString errors;
};

} // namespace

class TestUpdateHelper : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    const QByteArray package_bytes = QByteArray("!<arch>\n") + QByteArray(300000, 'p');

    QString helper() const {
        return qEnvironmentVariable("VEXMIRA_TEST_BIN_DIR") + QStringLiteral("/src/update/vexmira-update-helper-test");
    }
    QString package() const { return dir.filePath(QStringLiteral("vexmira_9.1.0_amd64.deb")); }
    QString apt_log() const { return dir.filePath(QStringLiteral("apt-get.log")); }
    QString copies() const { return dir.filePath(QStringLiteral("copies")); }

    QString key_file(const QString &name) const { return dir.filePath(name + QStringLiteral(".pem")); }
    // The output of scripts/sign-package with `arguments`, trimmed; empty when it failed.
    static QString sign_package(const QStringList &arguments) {
        QProcess p;
        p.start(qEnvironmentVariable("VEXMIRA_TEST_SOURCE_DIR") + QStringLiteral("/scripts/sign-package"), arguments);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return {};
        return QString::fromLatin1(p.readAllStandardOutput().trimmed());
    }

    Run run(const QStringList &arguments, const QString &public_key = QString()) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VEXMIRA_TEST_PUBLIC_KEY"));
        if (!public_key.isEmpty())
            env.insert(QStringLiteral("VEXMIRA_TEST_PUBLIC_KEY"), public_key);
        env.insert(QStringLiteral("VEXMIRA_TEST_APT_GET"), dir.filePath(QStringLiteral("apt-get")));
        env.insert(QStringLiteral("VEXMIRA_TEST_COPY_DIR"), copies());
        p.setProcessEnvironment(env);
        p.start(helper(), arguments);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
            return {};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
    }
    // The copy and its folder never stay.
    bool no_copies_left() const {
        return QDir(copies()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty();
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(copies()));
        QVERIFY(write_file(dir.filePath(QStringLiteral("apt-get")),
                           "#!/bin/sh\nsha256sum < \"$3\" | cut -d' ' -f1 > \"$(dirname \"$0\")/apt-get.log\"\n", true));
        for (const char *name : {"publisher", "stranger"}) {
            QProcess genpkey;
            genpkey.start(QStringLiteral("openssl"), {"genpkey", "-algorithm", "ed25519", "-out", key_file(name)});
            QVERIFY(genpkey.waitForFinished(30000));
            QCOMPARE(genpkey.exitCode(), 0);
        }
    }
    void init() {
        QFile::remove(apt_log());
        QVERIFY(write_file(package(), package_bytes));
    }

    void digests_data() { add_digest_rows(); }
    void digests() {
        QFETCH(QString, digest);
        QFETCH(bool, accepted);
        const QString right = sha256(package_bytes);
        digest = digest_of_row(digest, right, sha256("other"));
        const Run r = run({package(), digest});
        QCOMPARE(r.code, accepted ? 0 : 3);
        QCOMPARE(QFile::exists(apt_log()), accepted);
        if (accepted) {
            QFile log(apt_log());
            QVERIFY(log.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromLatin1(log.readAll().trimmed()), right);
        } else {
            QVERIFY2(r.errors.contains(QLatin1String("Nothing was installed.")), qPrintable(r.errors));
        }
        QVERIFY(no_copies_left());
    }

    void signatures_data() {
        QTest::addColumn<bool>("keyed");       // the helper has the publisher's key
        QTest::addColumn<QString>("signature"); // "<publisher>", "<stranger>", "<other bytes>", "<none>" or as given
        QTest::addColumn<QString>("refusal");   // empty: installed
        const QString unsigned_text = QStringLiteral("The package carries no publisher signature.");
        const QString bad_text = QStringLiteral("The package is not signed with the publisher's key.");
        QTest::newRow("publisher's signature") << true << "<publisher>" << "";
        QTest::newRow("another key's signature") << true << "<stranger>" << bad_text;
        QTest::newRow("signature of other bytes") << true << "<other bytes>" << bad_text;
        QTest::newRow("no signature") << true << "<none>" << unsigned_text;
        QTest::newRow("not base64") << true << "!!!!" << unsigned_text;
        QTest::newRow("wrong length") << true << "AAAA" << unsigned_text;
        QTest::newRow("key-less, no signature") << false << "<none>" << "";
        QTest::newRow("key-less, another key's signature") << false << "<stranger>" << "";
    }
    void signatures() {
        QFETCH(bool, keyed);
        QFETCH(QString, signature);
        QFETCH(QString, refusal);
        const QString public_key = sign_package({QStringLiteral("--public-key"), key_file("publisher")});
        QCOMPARE(public_key.size(), 44);
        QStringList arguments{package(), sha256(package_bytes)};
        if (signature == QLatin1String("<publisher>") || signature == QLatin1String("<stranger>")) {
            arguments << sign_package({key_file(signature.mid(1, signature.size() - 2)), package()});
        } else if (signature == QLatin1String("<other bytes>")) {
            const QString other = dir.filePath(QStringLiteral("other.deb"));
            QVERIFY(write_file(other, package_bytes + "x"));
            arguments << sign_package({key_file("publisher"), other});
        } else if (signature != QLatin1String("<none>")) {
            arguments << signature;
        }
        QVERIFY(arguments.size() == 2 || !arguments.last().isEmpty());
        const Run r = run(arguments, keyed ? public_key : QString());
        QCOMPARE(r.code, refusal.isEmpty() ? 0 : 3);
        QCOMPARE(QFile::exists(apt_log()), refusal.isEmpty());
        if (!refusal.isEmpty())
            QCOMPARE(r.errors, refusal + QStringLiteral(" Nothing was installed.\n"));
        QVERIFY(no_copies_left());
    }

    void refusals_data() {
        QTest::addColumn<QString>("call"); // how the call differs from a right one
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        const QString usage = QStringLiteral("Usage: vexmira-update-helper PACKAGE SHA256 [SIGNATURE]");
        QTest::newRow("no digest") << "no digest" << 2 << usage;
        QTest::newRow("two arguments more") << "extra" << 2 << usage;
        QTest::newRow("relative path") << "relative" << 2 << "Not a Debian package: ";
        QTest::newRow("not a .deb") << "not deb" << 2 << "Not a Debian package: ";
        QTest::newRow("missing file") << "missing" << 4 << "The downloaded package could not be opened";
        QTest::newRow("a link to the package") << "link" << 4 << "The downloaded package could not be opened";
        QTest::newRow("a folder") << "folder" << 4 << "The downloaded package is not a plain file";
    }
    void refusals() {
        QFETCH(QString, call);
        QFETCH(int, code);
        QFETCH(QString, says);
        const QString digest = sha256(package_bytes);
        QStringList arguments{package(), digest};
        if (call == QLatin1String("no digest")) {
            arguments = {package()};
        } else if (call == QLatin1String("extra")) {
            arguments << QStringLiteral("signature") << QStringLiteral("more");
        } else if (call == QLatin1String("relative")) {
            arguments[0] = QStringLiteral("vexmira_9.1.0_amd64.deb");
        } else if (call == QLatin1String("not deb")) {
            arguments[0] = dir.filePath(QStringLiteral("vexmira_9.1.0_amd64.sh"));
            QVERIFY(write_file(arguments[0], package_bytes));
        } else if (call == QLatin1String("missing")) {
            arguments[0] = dir.filePath(QStringLiteral("gone.deb"));
        } else if (call == QLatin1String("link")) {
            // A link, even to the right file, is not followed: it could point anywhere.
            arguments[0] = dir.filePath(QStringLiteral("link.deb"));
            QFile::remove(arguments[0]);
            QVERIFY(QFile::link(package(), arguments[0]));
        } else if (call == QLatin1String("folder")) {
            arguments[0] = dir.filePath(QStringLiteral("folder.deb"));
            QVERIFY(QDir().mkpath(arguments[0]));
        }
        const Run r = run(arguments);
        QCOMPARE(r.code, code);
        QVERIFY2(r.errors.startsWith(says), qPrintable(r.errors));
        QVERIFY(!QFile::exists(apt_log()));
        QVERIFY(no_copies_left());
    }
};

QTEST_GUILESS_MAIN(TestUpdateHelper)
#include "test_update_helper.moc"
