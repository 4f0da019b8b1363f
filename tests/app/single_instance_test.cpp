// One instance per user: real processes of the real binary on a real X display with a tray host. The
// socket lives in a folder only this user can create files in, a peer of another user is refused,
// starts at the same moment end with one instance, and an instance that quits leaves a socket it no
// longer owns in place.
#include "build_paths.h"
#include "app/single_instance.h"
#include "wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vexmira;
using vexmira::test::eventually;

namespace {

const QString BINARY = vexmira::test::build_file(QStringLiteral("src/app/vexmira"));

QString socket_path() {
    return server_address();
}

bool answers() {
    QLocalSocket s;
    s.connectToServer(socket_path());
    return s.waitForConnected(300);
}

// Which user may do what with a path: its owner and the permission bits.
struct Mode {
    uid_t owner = 0;
    mode_t bits = 0;
};

Mode mode_of(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {uid_t(-1), 0};
    return {st.st_uid, mode_t(st.st_mode & 07777)};
}

// A user id other than ours that owns nothing here.
constexpr uid_t OTHER_USER = 65534;

// Lets every user pass through a folder and the folders above it (without listing them) for as long as
// it lives; each folder's own rights come back afterwards.
struct PassageForOthers {
    explicit PassageForOthers(const QString &folder) {
        for (QDir dir(folder);; ) {
            const QString path = dir.absolutePath();
            const Mode mode = mode_of(path);
            if ((mode.bits & S_IXOTH) == 0) {
                if (::chmod(QFile::encodeName(path).constData(), mode.bits | S_IXOTH) != 0)
                    opened = false;
                changed.push_back({path, mode.bits});
            }
            if (dir.isRoot() || !dir.cdUp())
                break;
        }
    }
    ~PassageForOthers() { close(); }
    PassageForOthers(const PassageForOthers &) = delete;
    PassageForOthers &operator=(const PassageForOthers &) = delete;
    void close() {
        for (const auto &[path, bits] : changed)
            ::chmod(QFile::encodeName(path).constData(), bits);
        changed.clear();
    }
    bool opened = true;
    std::vector<std::pair<QString, mode_t>> changed;
};

// Sends `word` to the socket at `path` from a process of another user; true when that process got
// the connection made.
bool send_as_other_user(const QString &path, const QByteArray &word) {
    const QByteArray file = QFile::encodeName(path);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls from here on: this is a copy of a threaded process.
        if (::setgroups(0, nullptr) != 0 || ::setgid(OTHER_USER) != 0 || ::setuid(OTHER_USER) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, file.constData(), size_t(file.size()));
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0)
            ::_exit(1);
        // The instance may already have closed its end: the word is offered all the same.
        ::send(fd, word.constData(), size_t(word.size()), MSG_NOSIGNAL);
        ::close(fd);
        ::_exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::unique_ptr<QProcess> start_instance(const QStringList &args = {}) {
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(BINARY, args);
    return p;
}

int run_client(const QStringList &args, int ms = 20000) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(BINARY, args);
    if (!p.waitForFinished(ms))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void second_start_hands_over_and_quit_stops_instance();
    void quit_with_nothing_running_starts_nothing();
    void killed_instance_is_replaced();
    void words_are_exact_after_stripping();
    void socket_lives_where_only_this_user_creates_files_data();
    void socket_lives_where_only_this_user_creates_files();
    void peer_of_another_user_is_refused();
    void starts_at_the_same_moment_end_with_one_instance();
    void quitting_leaves_a_socket_it_no_longer_owns();
    void client_loads_no_gui_libraries_data();
    void client_loads_no_gui_libraries();

private:
    std::unique_ptr<QProcess> instance;
    // Further processes a test starts beside the instance.
    std::vector<std::unique_ptr<QProcess>> others;
};

void SingleInstanceTest::cleanup() {
    others.push_back(std::move(instance));
    for (auto &p : others) {
        if (p && p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    others.clear();
    QFile::remove(socket_path());
}

void SingleInstanceTest::second_start_hands_over_and_quit_stops_instance() {
    instance = start_instance();
    QVERIFY(eventually(answers));

    // A second start without a word proves an instance runs, and ends at once.
    QCOMPARE(run_client({}), 0);
    QCOMPARE(instance->state(), QProcess::Running);

    QCOMPARE(run_client({"--quit"}), 0);
    QVERIFY(instance->waitForFinished(20000));
    QCOMPARE(instance->exitStatus(), QProcess::NormalExit);
    QCOMPARE(instance->exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socket_path()));
}

void SingleInstanceTest::quit_with_nothing_running_starts_nothing() {
    QCOMPARE(run_client({"--quit"}), 0);
    QVERIFY(!QFileInfo::exists(socket_path()));
    QVERIFY(!answers());
}

void SingleInstanceTest::killed_instance_is_replaced() {
    instance = start_instance();
    QVERIFY(eventually(answers));
    ::kill(static_cast<pid_t>(instance->processId()), SIGKILL);
    QVERIFY(instance->waitForFinished(5000));
    QVERIFY2(QFileInfo::exists(socket_path()), "a killed instance leaves its socket behind");
    QVERIFY(!answers());

    instance = start_instance();
    QVERIFY(eventually(answers));
    QCOMPARE(instance->state(), QProcess::Running);
    QCOMPARE(run_client({"--quit"}), 0);
    QVERIFY(instance->waitForFinished(20000));
}

void SingleInstanceTest::words_are_exact_after_stripping() {
    instance = start_instance();
    QVERIFY(eventually(answers));

    for (const QByteArray &ignored :
         {QByteArray("QUIT"), QByteArray("qui"), QByteArray("\xff\xfequit"), QByteArray()}) {
        QVERIFY(send(socket_path(), QString::fromLatin1(ignored)) || ignored.isEmpty());
        QLocalSocket s;
        s.connectToServer(socket_path());
        QVERIFY(s.waitForConnected(1000));
        s.write(ignored);
        s.waitForBytesWritten(500);
        s.disconnectFromServer();
    }
    QTest::qWait(1500);
    QCOMPARE(instance->state(), QProcess::Running);

    QVERIFY(send(socket_path(), QStringLiteral("quit\n")));
    QVERIFY(instance->waitForFinished(20000));
    QCOMPARE(instance->exitCode(), 0);
}

// Where the socket goes, given the session's runtime folder and what the shared temporary folder holds.
// Each row starts from a fresh temporary folder and cache folder.
void SingleInstanceTest::socket_lives_where_only_this_user_creates_files_data() {
    QTest::addColumn<QString>("runtime");     // "private", "open" (0755), "foreign" (another user's) or "unset"
    QTest::addColumn<QString>("shared");      // the temporary folder's vexmira-<uid>: "absent", "open", "foreign", "link"
    QTest::addColumn<QString>("expected");    // "runtime", "shared" or "cache"
    QTest::newRow("runtime folder") << "private"
                                    << "absent"
                                    << "runtime";
    QTest::newRow("no runtime folder: own folder in temp") << "unset"
                                                           << "absent"
                                                           << "shared";
    QTest::newRow("runtime folder open to others is not used") << "open"
                                                               << "absent"
                                                               << "shared";
    QTest::newRow("runtime folder of another user is not used") << "foreign"
                                                                << "absent"
                                                                << "shared";
    QTest::newRow("own temp folder left open is narrowed") << "unset"
                                                           << "open"
                                                           << "shared";
    QTest::newRow("temp folder taken by another user") << "unset"
                                                       << "foreign"
                                                       << "cache";
    QTest::newRow("temp folder name is a link") << "unset"
                                                << "link"
                                                << "cache";
}

void SingleInstanceTest::socket_lives_where_only_this_user_creates_files() {
    QFETCH(QString, runtime);
    QFETCH(QString, shared);
    QFETCH(QString, expected);
    if ((runtime == QLatin1String("foreign") || shared == QLatin1String("foreign")) && ::geteuid() != 0)
        QSKIP("making a folder of another user needs root");

    // A short base: a local socket's path has room for about a hundred bytes.
    QTemporaryDir base(QStringLiteral("/tmp/vexmira-test-XXXXXX"));
    QVERIFY(base.isValid());
    const QString tmp = base.filePath(QStringLiteral("tmp"));
    const QString cache = base.filePath(QStringLiteral("cache"));
    const QString run = base.filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkpath(tmp));
    QVERIFY(QDir().mkpath(run));
    ::chmod(QFile::encodeName(run).constData(), runtime == QLatin1String("open") ? 0755 : 0700);
    if (runtime == QLatin1String("foreign"))
        QCOMPARE(::chown(QFile::encodeName(run).constData(), OTHER_USER, OTHER_USER), 0);
    const QString own = QDir(tmp).filePath(QStringLiteral("vexmira-%1").arg(::geteuid()));
    if (shared == QLatin1String("open") || shared == QLatin1String("foreign")) {
        QVERIFY(QDir().mkpath(own));
        ::chmod(QFile::encodeName(own).constData(), 0777);
        if (shared == QLatin1String("foreign"))
            QCOMPARE(::chown(QFile::encodeName(own).constData(), OTHER_USER, OTHER_USER), 0);
    } else if (shared == QLatin1String("link")) {
        QVERIFY(QFile::link(run, own));
    }

    const QByteArray saved_runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray saved_tmp = qgetenv("TMPDIR");
    const QByteArray saved_cache = qgetenv("XDG_CACHE_HOME");
    if (runtime == QLatin1String("unset"))
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(run));
    qputenv("TMPDIR", QFile::encodeName(tmp));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    const QString address = server_address();
    qputenv("XDG_RUNTIME_DIR", saved_runtime);
    qputenv("TMPDIR", saved_tmp);
    qputenv("XDG_CACHE_HOME", saved_cache);

    QCOMPARE(QFileInfo(address).fileName(), server_name());
    const QString folder = QFileInfo(address).path();
    const QString wanted = expected == QLatin1String("runtime") ? run
                           : expected == QLatin1String("shared")
                               ? own
                               : QDir(cache).filePath(QStringLiteral("vexmira-%1").arg(::geteuid()));
    QCOMPARE(folder, wanted);
    // Whatever folder it is, it is a real folder of this user that nobody else may enter.
    QVERIFY(QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink());
    const Mode m = mode_of(folder);
    QCOMPARE(m.owner, ::geteuid());
    QCOMPARE(m.bits & 077, mode_t(0));
    // A folder that is not this user's keeps its owner and rights.
    if (runtime == QLatin1String("open"))
        QCOMPARE(mode_of(run).bits, mode_t(0755));
    if (shared == QLatin1String("foreign"))
        QCOMPARE(mode_of(own).owner, OTHER_USER);
    // The temporary folder is cleaned as root; hand the foreign folders back first.
    ::chown(QFile::encodeName(run).constData(), ::geteuid(), ::getegid());
    ::chown(QFile::encodeName(own).constData(), ::geteuid(), ::getegid());
}

void SingleInstanceTest::peer_of_another_user_is_refused() {
    if (::geteuid() != 0)
        QSKIP("acting as another user needs root");
    instance = start_instance();
    QVERIFY(eventually(answers));
    // Open the way to the socket for everyone, so that only the instance itself can refuse the peer:
    // the socket's folder and every folder above it (a checkout may lie in a private folder).
    const QString path = socket_path();
    PassageForOthers passage(QFileInfo(path).path());
    QVERIFY2(passage.opened, "the folders above the socket could not be opened for passing through");
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0777), 0);

    const bool sent = send_as_other_user(path, "quit");
    QTest::qWait(1500);
    passage.close();
    QVERIFY2(sent, "the other user's process could not even connect: the refusal was not tested");
    QCOMPARE(instance->state(), QProcess::Running);
    QVERIFY(answers());

    // The same word from this user is taken.
    QCOMPARE(run_client({"--quit"}), 0);
    QVERIFY(instance->waitForFinished(20000));
}

void SingleInstanceTest::starts_at_the_same_moment_end_with_one_instance() {
    // One start carries a word; whichever process becomes the instance, the word runs there.
    std::vector<std::unique_ptr<QProcess>> &starts = others;
    starts.push_back(start_instance({"--history"}));
    for (int i = 0; i < 3; ++i)
        starts.push_back(start_instance());
    const auto running = [&] {
        int n = 0;
        for (const auto &p : starts)
            n += p->state() != QProcess::NotRunning ? 1 : 0;
        return n;
    };
    QVERIFY2(eventually([&] { return running() <= 1; }, 30000), "more than one start kept running");
    QTest::qWait(1500);
    QCOMPARE(running(), 1);
    for (auto &p : starts) {
        if (p->state() == QProcess::NotRunning) {
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
        } else {
            instance = std::move(p);
        }
    }
    QVERIFY(answers());
    QVERIFY2(eventually([] {
                 QProcess x;
                 x.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^Vexmira History$"});
                 x.waitForFinished(10000);
                 return !x.readAllStandardOutput().trimmed().isEmpty();
             }),
             "the History window never opened: the word was lost");

    QCOMPARE(run_client({"--quit"}), 0);
    QVERIFY(instance->waitForFinished(20000));
    QVERIFY(!QFileInfo::exists(socket_path()));
}

void SingleInstanceTest::quitting_leaves_a_socket_it_no_longer_owns() {
    // The first instance's socket is moved aside, so a second start finds nobody and takes the name;
    // the first stays reachable at the other name.
    others.push_back(start_instance());
    QProcess *first = others.back().get();
    QVERIFY(eventually(answers));
    const QString aside = socket_path() + QStringLiteral(".aside");
    QVERIFY(QFile::rename(socket_path(), aside));
    QVERIFY(!answers());
    instance = start_instance();
    QVERIFY(eventually(answers));

    // The first quits: the name is the second's now, and stays.
    QVERIFY(send(aside, QStringLiteral("quit")));
    QVERIFY(first->waitForFinished(20000));
    QCOMPARE(first->exitCode(), 0);
    QVERIFY(QFileInfo::exists(socket_path()));
    QVERIFY(answers());
    QCOMPARE(instance->state(), QProcess::Running);
    QFile::remove(aside);

    QCOMPARE(run_client({"--quit"}), 0);
    QVERIFY(instance->waitForFinished(20000));
    QVERIFY(!QFileInfo::exists(socket_path()));
}

void SingleInstanceTest::client_loads_no_gui_libraries_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("instance_running");
    QTest::addColumn<int>("status");
    QTest::newRow("word handed to the instance") << QStringList{} << true << 0;
    QTest::newRow("quit handed to the instance") << QStringList{"--quit"} << true << 0;
    QTest::newRow("version") << QStringList{"--version"} << false << 0;
    QTest::newRow("help") << QStringList{"--help"} << false << 0;
    QTest::newRow("usage error") << QStringList{"--shot", "--quit"} << false << 2;
}

// A start that only hands its word over, or only answers from the command line, never loads the
// program's libraries: the dynamic loader's own log lists every object it loads.
void SingleInstanceTest::client_loads_no_gui_libraries() {
    QFETCH(QStringList, args);
    QFETCH(bool, instance_running);
    QFETCH(int, status);
    if (instance_running) {
        instance = start_instance();
        QVERIFY(eventually(answers));
    }
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));
    client.setProcessEnvironment(env);
    client.start(BINARY, args);
    QVERIFY(client.waitForFinished(20000));
    QCOMPARE(client.exitCode(), status);
    const QString log = QString::fromLocal8Bit(client.readAllStandardError());
    QVERIFY2(log.contains(QLatin1String("calling init")), "the loader's log is missing");
    for (const char *library : {"libQt6", "libcurl", "vexmira-gui"})
        QVERIFY2(!log.contains(QLatin1String(library)), library);
    if (instance_running && args.contains(QLatin1String("--quit")))
        QVERIFY(instance->waitForFinished(20000));
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
