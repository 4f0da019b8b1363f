#pragma once

// What the tests of the root update helper's test build share: real Debian packages made with
// dpkg-deb, a stand-in apt-get that records what it was given and the process it runs in, and a run of
// the helper with the settings of its test build.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace vexmira::testing {

inline QString sha256_of(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline bool write_file(const QString &path, const QByteArray &bytes, bool executable = false) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return !executable || f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadOther | QFile::ExeOther);
}

inline QByteArray read_file(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Output and exit code of a program; code -1 when it did not end normally within 60 s.
struct Ran {
    int code = -1;
    QString out;
    QString errors;
};

inline Ran run_program(const QString &program, const QStringList &arguments,
                       const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// This machine's Debian architecture.
inline QString machine_architecture() {
    return run_program(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out.trimmed();
}

// A real Debian package made with dpkg-deb at `path`: its control fields, and `padding` bytes of
// payload (stored uncompressed, so the package is at least that large).
inline bool make_deb(const QString &path, const QString &name, const QString &version, const QString &architecture,
                     int padding = 300000) {
    QTemporaryDir tree;
    if (!tree.isValid() || !QDir().mkpath(tree.filePath(QStringLiteral("DEBIAN"))) ||
        !QDir().mkpath(tree.filePath(QStringLiteral("opt/vexmira"))))
        return false;
    const QByteArray control = "Package: " + name.toUtf8() + "\nVersion: " + version.toUtf8() +
                               "\nArchitecture: " + architecture.toUtf8() +
                               "\nMaintainer: Vexmira <support@vexmira.com>\nDescription: test package\n";
    if (!write_file(tree.filePath(QStringLiteral("DEBIAN/control")), control) ||
        !write_file(tree.filePath(QStringLiteral("opt/vexmira/payload")), QByteArray(padding, 'p')))
        return false;
    QFile::remove(path);
    return run_program(QStringLiteral("dpkg-deb"), {"--root-owner-group", "-Znone", "--build", tree.path(), path}).code == 0;
}

// The stand-in apt-get: records its arguments, the digest and name of the file it was given, and the
// process it runs in (umask, file size limit, blocked and ignored signals, whether it leads its own
// session, working folder, standard input, environment) in apt-get.log beside it; then writes
// APT_LINES lines (from apt-get.lines, 3 unless given) to its standard output and "E: stand-in" to its
// error output, notes "finished" in the log, and exits with the code in apt-get.code (0 unless given).
inline QByteArray stand_in_apt_get() {
    return "#!/bin/sh\n"
           "here=$(dirname \"$0\")\n"
           "{\n"
           "  printf '%s\\n' \"$@\"\n"
           "  sha256sum < \"$3\" | cut -d' ' -f1\n"
           "  echo \"umask=$(umask)\"\n"
           "  echo \"fsize=$(ulimit -f)\"\n"
           "  grep -E '^Sig(Blk|Ign)' /proc/self/status\n"
           "  echo \"session leader=$([ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo yes || echo no)\"\n"
           "  echo \"cwd=$(pwd)\"\n"
           "  echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
           "  env | grep -v '^PWD=' | sort\n"
           "} > \"$here/apt-get.log\"\n"
           "lines=$(cat \"$here/apt-get.lines\" 2>/dev/null || echo 3)\n"
           "i=0\n"
           "while [ $i -lt $lines ]; do i=$((i+1)); echo \"unpacking line $i of the stand-in package tool\"; done\n"
           "echo 'E: stand-in' >&2\n"
           "echo finished >> \"$here/apt-get.log\"\n"
           "exit \"$(cat \"$here/apt-get.code\" 2>/dev/null || echo 0)\"\n";
}

// The helper's test build and what it is run with.
class HelperBench {
public:
    QTemporaryDir dir;

    static QString helper() {
        return qEnvironmentVariable("VEXMIRA_TEST_BIN_DIR") + QStringLiteral("/src/update/vexmira-update-helper-test");
    }
    QString package() const { return dir.filePath(QStringLiteral("vexmira_9.1.0_amd64.deb")); }
    QString apt_log() const { return dir.filePath(QStringLiteral("apt-get.log")); }
    QString install_log() const { return dir.filePath(QStringLiteral("vexmira-update.log")); }
    QString copies() const { return dir.filePath(QStringLiteral("copies")); }
    QString installed_version = QStringLiteral("4.5.2"); // the version the helper finds installed

    bool set_up() {
        return dir.isValid() && QDir().mkpath(copies()) &&
               write_file(dir.filePath(QStringLiteral("apt-get")), stand_in_apt_get(), true) &&
               make_deb(package(), QStringLiteral("vexmira"), QStringLiteral("9.1.0"), machine_architecture());
    }
    // Before each test: nothing of the last one's outcome.
    void clean() {
        for (const char *name : {"apt-get.log", "apt-get.code", "apt-get.lines", "vexmira-update.log"})
            QFile::remove(dir.filePath(QLatin1String(name)));
        installed_version = QStringLiteral("4.5.2");
    }

    QProcessEnvironment environment(const QString &public_key = QString()) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VEXMIRA_TEST_PUBLIC_KEY"));
        env.remove(QStringLiteral("PKEXEC_UID"));
        if (!public_key.isEmpty())
            env.insert(QStringLiteral("VEXMIRA_TEST_PUBLIC_KEY"), public_key);
        env.insert(QStringLiteral("VEXMIRA_TEST_APT_GET"), dir.filePath(QStringLiteral("apt-get")));
        env.insert(QStringLiteral("VEXMIRA_TEST_COPY_DIR"), copies());
        env.insert(QStringLiteral("VEXMIRA_TEST_LOG"), install_log());
        env.insert(QStringLiteral("VEXMIRA_TEST_INSTALLED_VERSION"), installed_version);
        return env;
    }
    // The helper run with `arguments`, through `wrapper` (a program and its arguments that run the
    // helper's command line given after them) when given.
    Ran run(const QStringList &arguments, const QString &public_key = QString(),
            const QStringList &wrapper = {}) const {
        return run_in(environment(public_key), arguments, wrapper);
    }
    static Ran run_in(const QProcessEnvironment &env, const QStringList &arguments, const QStringList &wrapper = {}) {
        if (wrapper.isEmpty())
            return run_program(helper(), arguments, env);
        return run_program(wrapper[0], wrapper.mid(1) + QStringList{helper()} + arguments, env);
    }
    // The copy and its folder never stay.
    bool no_copies_left() const {
        return QDir(copies()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty();
    }
    QStringList apt_seen() const {
        return QString::fromUtf8(read_file(apt_log())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

} // namespace vexmira::testing
