// The helper that installs a package as the administrator, run directly (its test build, with a
// stand-in apt-get): the published digests it lets through, the publisher signatures it needs when it
// has a key (made with scripts/sign-package and a fresh key), the packages it agrees to install (only a
// newer Vexmira for this machine, of the offered version), and the calls it refuses. Every refusal says
// why and installs nothing.
#include "digest_cases.h"
#include "helper_fixture.h"

using namespace vexmira::testing;

class TestUpdateHelper : public QObject, public HelperBench {
    Q_OBJECT

    QByteArray package_bytes;

    QString key_file(const QString &name) const { return dir.filePath(name + QStringLiteral(".pem")); }
    // The output of scripts/sign-package with `arguments`, trimmed; empty when it failed.
    static QString sign_package(const QStringList &arguments) {
        QProcess p;
        p.start(qEnvironmentVariable("VEXMIRA_TEST_SOURCE_DIR") + QStringLiteral("/scripts/sign-package"), arguments);
        // A script that cannot be started also ends here, since waitForFinished() then returns
        // false. Callers have to check for the empty result, or a failed signing would look like a
        // missing signature.
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return {};
        return QString::fromLatin1(p.readAllStandardOutput().trimmed());
    }

    QString installed_digest() const { return apt_seen().value(3); }

private slots:
    void initTestCase() {
        QVERIFY(set_up());
        package_bytes = read_file(package());
        // A failed or short read stops the whole run here, before the digests and signatures of
        // the rows are made from it.
        QVERIFY(package_bytes.size() > 300000);
        // Two unrelated keys: the helper is given the public half of "publisher" only, so
        // "stranger" makes signatures that are well formed but come from the wrong key.
        for (const char *name : {"publisher", "stranger"}) {
            QProcess genpkey;
            genpkey.start(QStringLiteral("openssl"), {"genpkey", "-algorithm", "ed25519", "-out", key_file(name)});
            QVERIFY(genpkey.waitForFinished(30000));
            QCOMPARE(genpkey.exitCode(), 0);
        }
    }
    void init() {
        clean();
        // Written after clean(), so the package is in place whatever the row before did to it.
        QVERIFY(write_file(package(), package_bytes));
    }

    void digests_data() { add_digest_rows(); }
    void digests() {
        QFETCH(QString, digest);
        QFETCH(bool, accepted);
        const QString right = sha256_of(package_bytes);
        // The package's digest is known only at run time, so the row's text is resolved here, with
        // the digest of other bytes at hand for rows that need a wrong one.
        digest = digest_of_row(digest, right, sha256_of("other"));
        const Ran r = run({package(), digest, QStringLiteral("9.1.0")});
        QCOMPARE(r.code, accepted ? 0 : 3);
        // The log exists only if apt-get was started, so this also catches a helper that reports a
        // refusal but installs anyway.
        QCOMPARE(QFile::exists(apt_log()), accepted);
        if (accepted) {
            // Compared with the digest of the bytes themselves, not with the row's text: whatever
            // form of digest is let through, the same package must reach apt-get.
            QCOMPARE(installed_digest(), right);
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
        // Four base64 characters hold three bytes, while an Ed25519 signature has 64. Malformed
        // signatures are reported like an absent one, not like one made with a wrong key.
        QTest::newRow("wrong length") << true << "AAAA" << unsigned_text;
        QTest::newRow("key-less, no signature") << false << "<none>" << "";
        // Without a key there is nothing to check a signature against, so even the stranger's does
        // not stop the install.
        QTest::newRow("key-less, another key's signature") << false << "<stranger>" << "";
    }
    void signatures() {
        QFETCH(bool, keyed);
        QFETCH(QString, signature);
        QFETCH(QString, refusal);
        const QString public_key = sign_package({QStringLiteral("--public-key"), key_file("publisher")});
        // An Ed25519 public key has 32 bytes, which base64 writes as 11 groups of 4, so 44
        // characters. An empty result from a failed script stops here too.
        QCOMPARE(public_key.size(), 44);
        QStringList arguments{package(), sha256_of(package_bytes), QStringLiteral("9.1.0")};
        if (signature == QLatin1String("<publisher>") || signature == QLatin1String("<stranger>")) {
            // Cuts off the angle brackets to get the key's name: "<stranger>" has 10 characters,
            // and mid(1, 8) leaves "stranger".
            arguments << sign_package({key_file(signature.mid(1, signature.size() - 2)), package()});
        } else if (signature == QLatin1String("<other bytes>")) {
            const QString other = dir.filePath(QStringLiteral("other.deb"));
            // One byte more than the package. The signature is genuine and from the right key, and
            // the digest passed still fits package(), so only the signed content is wrong.
            QVERIFY(write_file(other, package_bytes + "x"));
            arguments << sign_package({key_file("publisher"), other});
        } else if (signature != QLatin1String("<none>")) {
            arguments << signature;
        }
        // Three arguments mean that the row wants no signature. In the other rows an empty last
        // one means that signing failed, and the key-less row could then pass without having
        // tested a signature.
        QVERIFY(arguments.size() == 3 || !arguments.last().isEmpty());
        const Ran r = run(arguments, keyed ? public_key : QString());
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
        const QString usage = QStringLiteral("Usage: vexmira-update-helper PACKAGE SHA256 VERSION [SIGNATURE]");
        QTest::newRow("no version") << "no version" << 2 << usage;
        // One argument more would be taken as the optional signature, so it takes two, five in
        // all, to make the call wrong.
        QTest::newRow("two arguments more") << "extra" << 2 << usage;
        QTest::newRow("relative path") << "relative" << 2 << "Not a Debian package: ";
        QTest::newRow("not a .deb") << "not deb" << 2 << "Not a Debian package: ";
        QTest::newRow("missing file") << "missing" << 4 << "The downloaded package could not be opened";
        QTest::newRow("a link to the package") << "link" << 4 << "The downloaded package could not be opened";
        QTest::newRow("a folder") << "folder" << 4 << "The downloaded package is not a plain file";
        QTest::newRow("a FIFO") << "fifo" << 4 << "The downloaded package is not a plain file";
        QTest::newRow("version not a package version") << "bad version" << 3
                                                       << "The published version \"9.1.0; rm\" is not a package version.";
    }
    void refusals() {
        QFETCH(QString, call);
        QFETCH(int, code);
        QFETCH(QString, says);
        const QString digest = sha256_of(package_bytes);
        QStringList arguments{package(), digest, QStringLiteral("9.1.0")};
        if (call == QLatin1String("no version")) {
            arguments = {package(), digest};
        } else if (call == QLatin1String("extra")) {
            arguments << QStringLiteral("signature") << QStringLiteral("more");
        } else if (call == QLatin1String("relative")) {
            arguments[0] = QStringLiteral("vexmira_9.1.0_amd64.deb");
        } else if (call == QLatin1String("not deb")) {
            arguments[0] = dir.filePath(QStringLiteral("vexmira_9.1.0_amd64.sh"));
            // The same bytes under another ending, so the name alone causes the refusal.
            QVERIFY(write_file(arguments[0], package_bytes));
        } else if (call == QLatin1String("missing")) {
            arguments[0] = dir.filePath(QStringLiteral("gone.deb"));
        } else if (call == QLatin1String("link")) {
            // A link, even to the right file, is not followed: it could point anywhere.
            arguments[0] = dir.filePath(QStringLiteral("link.deb"));
            // QFile::link() fails when the name is taken. Removing a link leaves the package it
            // points to alone.
            QFile::remove(arguments[0]);
            QVERIFY(QFile::link(package(), arguments[0]));
        } else if (call == QLatin1String("folder")) {
            arguments[0] = dir.filePath(QStringLiteral("folder.deb"));
            QVERIFY(QDir().mkpath(arguments[0]));
        } else if (call == QLatin1String("fifo")) {
            arguments[0] = dir.filePath(QStringLiteral("fifo.deb"));
            QFile::remove(arguments[0]);
            // Nothing ever writes to this FIFO, so a helper that opened it in the ordinary
            // blocking way would hang instead of refusing.
            QCOMPARE(run_program(QStringLiteral("mkfifo"), {arguments[0]}).code, 0);
        } else if (call == QLatin1String("bad version")) {
            arguments[2] = QStringLiteral("9.1.0; rm");
        }
        const Ran r = run(arguments);
        QCOMPARE(r.code, code);
        // Only the start is compared, as the table leaves out what varies, such as the path after
        // "Not a Debian package: ".
        QVERIFY2(r.errors.startsWith(says), qPrintable(r.errors));
        QVERIFY(!QFile::exists(apt_log()));
        QVERIFY(no_copies_left());
    }

    // Only a newer Vexmira for this machine, of the version the program was offered, is installed,
    // whatever its digest and signature: the administrator's prompt names a Vexmira update.
    void only_a_newer_vexmira_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");      // the package's own
        QTest::addColumn<QString>("architecture"); // "<machine>": this machine's
        QTest::addColumn<QString>("offered");      // the version the program passes
        QTest::addColumn<QString>("installed");    // the installed version
        QTest::addColumn<QString>("refusal");      // empty: installed
        const QString m = QStringLiteral("<machine>");
        QTest::newRow("the offered newer Vexmira") << "vexmira" << "9.1.0" << m << "9.1.0" << "4.5.2" << "";
        // Debian's order treats a missing revision as 0, so 4.5.2-1 is newer than 4.5.2.
        QTest::newRow("newer by its revision only") << "vexmira" << "4.5.2-1" << m << "4.5.2-1" << "4.5.2" << "";
        QTest::newRow("another package") << "vexmira-tools" << "9.1.0" << m << "9.1.0" << "4.5.2"
                                         << "The package is not Vexmira (it is \"vexmira-tools\").";
        QTest::newRow("another architecture") << "vexmira" << "9.1.0" << "s390x" << "9.1.0" << "4.5.2"
                                              << "The package is for another architecture (s390x; this machine is <machine>).";
        // Debian lets an "all" package install on any machine, but the helper wants this machine's
        // own architecture by name.
        QTest::newRow("for every architecture") << "vexmira" << "9.1.0" << "all" << "9.1.0" << "4.5.2"
                                                << "The package is for another architecture (all; this machine is <machine>).";
        QTest::newRow("the installed version") << "vexmira" << "9.1.0" << m << "9.1.0" << "9.1.0"
                                               << "The package is version 9.1.0, which is not newer than the installed 9.1.0.";
        QTest::newRow("an older version") << "vexmira" << "4.5.1" << m << "4.5.1" << "4.5.2"
                                          << "The package is version 4.5.1, which is not newer than the installed 4.5.2.";
        // A tilde sorts before even the end of the string, so 4.5.2~rc1 comes before 4.5.2, though
        // a plain text comparison would call the longer one greater.
        QTest::newRow("older by Debian's order") << "vexmira" << "4.5.2~rc1" << m << "4.5.2~rc1" << "4.5.2"
                                                 << "The package is version 4.5.2~rc1, which is not newer than the installed 4.5.2.";
        // 9.0.0 is newer than the installed 4.5.2, so only the comparison with the offered version
        // can refuse it.
        QTest::newRow("not the offered version") << "vexmira" << "9.0.0" << m << "9.1.0" << "4.5.2"
                                                 << "The package is version 9.0.0, not the offered update 9.1.0.";
        QTest::newRow("nothing installed") << "vexmira" << "9.1.0" << m << "9.1.0" << ""
                                           << "No installed Vexmira package was found to update.";
    }
    void only_a_newer_vexmira() {
        QFETCH(QString, name);
        QFETCH(QString, version);
        QFETCH(QString, architecture);
        QFETCH(QString, offered);
        QFETCH(QString, refusal);
        QFETCH(QString, installed);
        const QString machine = machine_architecture();
        QVERIFY(!machine.isEmpty());
        architecture.replace(QStringLiteral("<machine>"), machine);
        refusal.replace(QStringLiteral("<machine>"), machine);
        const QString deb = dir.filePath(QStringLiteral("candidate.deb"));
        QVERIFY(make_deb(deb, name, version, architecture, 1000));
        // Has to be set before run(), which is when the helper compares the package with what is
        // installed.
        installed_version = installed;
        // The digest is taken from the package just built and no key is given, so neither digest
        // nor signature can be the reason for a refusal.
        const Ran r = run({deb, sha256_of(read_file(deb)), offered});
        QCOMPARE(r.code, refusal.isEmpty() ? 0 : 3);
        QCOMPARE(QFile::exists(apt_log()), refusal.isEmpty());
        if (!refusal.isEmpty())
            QCOMPARE(r.errors, refusal + QStringLiteral(" Nothing was installed.\n"));
        QVERIFY(no_copies_left());
    }

    // A file with the right digest that is no Debian package at all.
    void not_a_package() {
        const QString other = dir.filePath(QStringLiteral("text.deb"));
        // Debian packages are ar archives and begin with this same first line, so a look at the
        // start of the file is not enough to turn it down.
        QVERIFY(write_file(other, "!<arch>\nnot really a package\n"));
        const Ran r = run({other, sha256_of(read_file(other)), QStringLiteral("9.1.0")});
        QCOMPARE(r.code, 3);
        QCOMPARE(r.errors, QStringLiteral("The package is not a Debian package that can be read. Nothing was installed.\n"));
        QVERIFY(!QFile::exists(apt_log()));
        QVERIFY(no_copies_left());
    }
};

QTEST_GUILESS_MAIN(TestUpdateHelper)
#include "test_update_helper.moc"
