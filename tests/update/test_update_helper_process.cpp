// The root update helper's processes, run directly (its test build, with a stand-in apt-get): whatever
// state its caller leaves (blocked and ignored signals, a file size limit, odd environment variables),
// apt-get starts clean; apt-get's output goes to the install log, so a caller that goes cannot stop it;
// the user's file is read with the user's rights only (rows that need another user run as root), and
// the copy is made only where there is room for it.
#include "helper_fixture.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace vexmira::testing;

namespace {

constexpr uid_t CALLER = 65534; // nobody: the user who asks for the update in the rows run as root

bool chown_to(const QString &path, uid_t uid) {
    return ::lchown(QFile::encodeName(path).constData(), uid, gid_t(uid)) == 0;
}

} // namespace

class TestUpdateHelperProcess : public QObject, public HelperBench {
    Q_OBJECT

    QByteArray package_bytes;
    QString digest;

private slots:
    void initTestCase() {
        QVERIFY(set_up());
        package_bytes = read_file(package());
        digest = sha256_of(package_bytes);
    }
    void init() { clean(); }

    // The caller's state and environment do not reach apt-get; a name of the caller's (here with a line
    // break) does not either: the copy has a fixed name.
    void apt_get_starts_clean_data() {
        QTest::addColumn<bool>("hard_limit"); // the file size limit is the caller's hard limit too
        QTest::newRow("soft file size limit") << false;
        QTest::newRow("hard file size limit") << true;
    }
    void apt_get_starts_clean() {
        QFETCH(bool, hard_limit);
        const QString odd = dir.filePath(QStringLiteral("vexmira\n9.1.0_amd64.deb"));
        QVERIFY(write_file(odd, package_bytes));
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("LANG"), QStringLiteral("../x"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("OPENSSL_CONF"), dir.filePath(QStringLiteral("x.cnf")));
        env.insert(QStringLiteral("APT_CONFIG"), dir.filePath(QStringLiteral("x.conf")));
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), dir.path());
        // A file size limit below the package (1 KiB), SIGTERM and SIGINT blocked, SIGHUP and SIGCHLD
        // ignored (the latter makes the system reap children on its own, so waiting for them fails).
        const QStringList wrapper{QStringLiteral("prlimit"),
                                  hard_limit ? QStringLiteral("--fsize=1024") : QStringLiteral("--fsize=1024:unlimited"),
                                  QStringLiteral("--"),
                                  QStringLiteral("perl"),
                                  QStringLiteral("-e"),
                                  QStringLiteral("use POSIX; sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGTERM, SIGINT)); "
                                                 "$SIG{HUP} = 'IGNORE'; $SIG{CHLD} = 'IGNORE'; exec @ARGV or die")};
        const Ran r = run_in(env, {odd, digest, QStringLiteral("9.1.0")}, wrapper);
        QFile::remove(odd);
        // Whether this machine lets the administrator raise a hard limit (a container may not).
        const bool raisable = run_program(QStringLiteral("prlimit"), {"--fsize=1024", "--", "prlimit", "--fsize=unlimited",
                                                                      "--", "true"})
                                  .code == 0;
        if (hard_limit && !raisable) {
            QCOMPARE(r.code, 4);
            QCOMPARE(r.errors, QStringLiteral("The file size limit of this session (1024) could cut the install short "
                                              "and cannot be raised. Nothing was installed.\n"));
            QVERIFY(!QFile::exists(apt_log()));
            QVERIFY(no_copies_left());
            return;
        }
        QVERIFY2(r.code == 0, qPrintable(r.errors));
        const QStringList seen = apt_seen();
        QCOMPARE(seen.mid(0, 2), (QStringList{"install", "-y"}));
        QCOMPARE(QFileInfo(seen.value(2)).fileName(), QStringLiteral("vexmira.deb"));
        QCOMPARE(seen.value(3), digest);
        QCOMPARE(seen.mid(4, 7), (QStringList{"umask=0022", "fsize=unlimited", "SigBlk:\t0000000000000000",
                                              "SigIgn:\t0000000000000000", "session leader=yes", "cwd=/",
                                              "stdin=/dev/null"}));
        // Exactly these variables (the shell adds PWD, left out of the record).
        QCOMPARE(seen.mid(11, 3), (QStringList{"DEBIAN_FRONTEND=noninteractive", "LC_ALL=C.UTF-8",
                                               "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}));
        QCOMPARE(seen.value(14), QStringLiteral("finished"));
        QVERIFY(no_copies_left());
    }

    // apt-get writes to the install log, not to the caller's pipes: a caller that has gone (its pipe
    // closed before apt-get writes more than the pipe holds) does not stop it, and the helper still ends
    // with apt-get's code. A caller that stays gets the last lines.
    void apt_get_output_goes_to_the_log_data() {
        QTest::addColumn<bool>("caller_gone");
        QTest::newRow("caller reads its output") << false;
        QTest::newRow("caller closed its pipes") << true;
    }
    void apt_get_output_goes_to_the_log() {
        QFETCH(bool, caller_gone);
        QVERIFY(write_file(dir.filePath(QStringLiteral("apt-get.lines")), "3000"));
        QVERIFY(write_file(dir.filePath(QStringLiteral("apt-get.code")), "7"));
        const QStringList wrapper = caller_gone
            ? QStringList{QStringLiteral("bash"), QStringLiteral("-c"),
                          QStringLiteral("\"$@\" 2>&1 | true; exit ${PIPESTATUS[0]}"), QStringLiteral("bash")}
            : QStringList{};
        const Ran r = run({package(), digest, QStringLiteral("9.1.0")}, QString(), wrapper);
        QCOMPARE(r.code, 7);
        QCOMPARE(apt_seen().value(apt_seen().size() - 1), QStringLiteral("finished"));
        const QByteArray log = read_file(install_log());
        QVERIFY(log.startsWith("== "));
        QVERIFY(log.contains("installing Vexmira 9.1.0\nunpacking line 1 of the stand-in package tool\n"));
        QVERIFY(log.endsWith("unpacking line 3000 of the stand-in package tool\nE: stand-in\n"));
        QCOMPARE(QFileInfo(install_log()).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        if (!caller_gone) {
            QStringList expected;
            for (int i = 2982; i <= 3000; ++i)
                expected << QStringLiteral("unpacking line %1 of the stand-in package tool").arg(i);
            expected << QStringLiteral("E: stand-in") << QString();
            QCOMPARE(r.errors, expected.join(QLatin1Char('\n')));
        }
        // A second install appends; a log that is a link is refused.
        QVERIFY(write_file(dir.filePath(QStringLiteral("apt-get.lines")), "1"));
        QCOMPARE(run({package(), digest, QStringLiteral("9.1.0")}).code, 7);
        QVERIFY(read_file(install_log()).startsWith(log));
        QVERIFY(QFile::remove(install_log()));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere.log")), install_log()));
        QFile::remove(apt_log());
        const Ran linked = run({package(), digest, QStringLiteral("9.1.0")});
        QCOMPARE(linked.code, 4);
        QVERIFY2(linked.errors.startsWith(QStringLiteral("The install log ")), qPrintable(linked.errors));
        QVERIFY(!QFile::exists(apt_log()));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("elsewhere.log"))));
        QFile::remove(install_log());
    }

    // The user's file is read with the user's rights: what only the administrator may read, links on
    // the way, another user's file, and what is no plain file are refused; the user's own file, even
    // one that only the user may read, is installed.
    void file_is_read_with_the_callers_rights_data() {
        QTest::addColumn<QString>("path");  // in the caller's folder ("<caller>") or elsewhere
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says"); // the start of the refusal; empty: installed
        const QString unopened = QStringLiteral("The downloaded package could not be opened");
        QTest::newRow("the caller's own file, readable only by the caller") << "<caller>/vexmira_9.1.0_amd64.deb" << 0 << "";
        QTest::newRow("a folder link to a folder only the administrator reads")
            << "<caller>/link/vexmira_9.1.0_amd64.deb" << 4 << unopened;
        QTest::newRow("the administrator's folder through /proc/self/root")
            << "/proc/self/root<secret>/vexmira_9.1.0_amd64.deb" << 4 << unopened;
        QTest::newRow("the administrator's file in the caller's folder")
            << "<caller>/other.deb" << 4 << "The downloaded package belongs to another user";
        QTest::newRow("a device") << "<caller>/device.deb" << 4 << "The downloaded package is not a plain file";
        QTest::newRow("a FIFO") << "<caller>/fifo.deb" << 4 << "The downloaded package is not a plain file";
        QTest::newRow("one byte over 512 MiB") << "<caller>/big.deb" << 4
                                               << "The downloaded package is larger than any package of Vexmira.";
    }
    void file_is_read_with_the_callers_rights() {
        QFETCH(QString, path);
        QFETCH(int, code);
        QFETCH(QString, says);
        if (::geteuid() != 0)
            QSKIP("reading as another user needs the administrator");
        // The caller's folder in /tmp, which the caller can reach; the administrator's in the test's.
        QTemporaryDir caller_dir(QStringLiteral("/tmp/vexmira-caller-XXXXXX"));
        QVERIFY(caller_dir.isValid());
        QVERIFY(chown_to(caller_dir.path(), CALLER));
        QVERIFY(QFile::setPermissions(caller_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                             QFile::ReadOther | QFile::ExeOther));
        const QString secret = dir.filePath(QStringLiteral("secret"));
        QVERIFY(QDir().mkpath(secret));
        QVERIFY(QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(write_file(secret + QStringLiteral("/vexmira_9.1.0_amd64.deb"), package_bytes));
        const QString mine = caller_dir.filePath(QStringLiteral("vexmira_9.1.0_amd64.deb"));
        QVERIFY(write_file(mine, package_bytes));
        QVERIFY(QFile::setPermissions(mine, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(chown_to(mine, CALLER));
        QVERIFY(QFile::link(secret, caller_dir.filePath(QStringLiteral("link"))));
        QVERIFY(chown_to(caller_dir.filePath(QStringLiteral("link")), CALLER));
        QVERIFY(write_file(caller_dir.filePath(QStringLiteral("other.deb")), package_bytes));
        const QString device = caller_dir.filePath(QStringLiteral("device.deb"));
        QCOMPARE(run_program(QStringLiteral("mknod"), {device, "c", "1", "3"}).code, 0);
        const QString fifo = caller_dir.filePath(QStringLiteral("fifo.deb"));
        QCOMPARE(run_program(QStringLiteral("mkfifo"), {fifo}).code, 0);
        const QString big = caller_dir.filePath(QStringLiteral("big.deb"));
        QCOMPARE(run_program(QStringLiteral("truncate"), {"-s", QString::number((512LL << 20) + 1), big}).code, 0);
        for (const QString &p : {device, fifo, big})
            QVERIFY(chown_to(p, CALLER));

        path.replace(QStringLiteral("<caller>"), caller_dir.path()).replace(QStringLiteral("<secret>"), secret);
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("PKEXEC_UID"), QString::number(CALLER));
        const Ran r = run_in(env, {path, digest, QStringLiteral("9.1.0")});
        QCOMPARE(r.code, code);
        if (says.isEmpty())
            QCOMPARE(apt_seen().value(3), digest);
        else
            QVERIFY2(r.errors.startsWith(says), qPrintable(r.errors));
        QCOMPARE(QFile::exists(apt_log()), says.isEmpty());
        QVERIFY(no_copies_left());
    }

    // The copy needs room for the package and a margin: without it, nothing is copied.
    void no_room_for_the_copy() {
        if (::geteuid() != 0)
            QSKIP("a small file system needs the administrator to mount it");
        const QString small = dir.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(small));
        QCOMPARE(run_program(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=4m", "tmpfs", small}).code, 0);
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("VEXMIRA_TEST_COPY_DIR"), small);
        const Ran r = run_in(env, {package(), digest, QStringLiteral("9.1.0")});
        const QStringList left = QDir(small).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(run_program(QStringLiteral("umount"), {small}).code, 0);
        QCOMPARE(r.code, 4);
        QCOMPARE(r.errors, QStringLiteral("There is not enough free space in %1 for the package (33 MiB are needed). "
                                          "Nothing was installed.\n").arg(small));
        QCOMPARE(left, QStringList());
        QVERIFY(!QFile::exists(apt_log()));
    }
};

QTEST_GUILESS_MAIN(TestUpdateHelperProcess)
#include "test_update_helper_process.moc"
