#pragma once

// Stand-ins for outside programs (scripts of the same name that record how they were called) and
// scoped changes of environment variables, shared by the recording tests.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <optional>

namespace vexmira::test {

// Writes an executable /bin/sh script `name` into `dir` and returns its path.
inline QString write_script(const QString &dir, const QString &name, const QString &body,
                            const QString &interpreter = QStringLiteral("/bin/sh")) {
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(QStringLiteral("#!%1\n%2").arg(interpreter, body).toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

inline QString read_text(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

inline void write_text(const QString &path, const QString &text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(text.toUtf8());
}

// Sets an environment variable (or removes it, for an absent value) until the end of the scope.
class EnvGuard {
public:
    EnvGuard(const char *variable, const std::optional<QString> &value) : name(variable) {
        if (qEnvironmentVariableIsSet(name))
            old = qEnvironmentVariable(name);
        set(value);
    }
    ~EnvGuard() { set(old); }
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    void set(const std::optional<QString> &value) {
        if (value)
            qputenv(name, value->toLocal8Bit());
        else
            qunsetenv(name);
    }
    const char *name;
    std::optional<QString> old;
};

// A stand-in for NVIDIA's `nvidia-settings` in `dir`: it keeps AllowFlipping in a file, answers
// "-q AllowFlipping -t" with it, stores the value of "-a AllowFlipping=N", and logs every call's
// arguments, one line per call.
class FakeNvidia {
public:
    FakeNvidia(const QString &folder, const QString &flipping) : dir(folder) {
        write_text(state_path(), flipping + QLatin1Char('\n'));
        write_script(dir, QStringLiteral("nvidia-settings"),
                     QStringLiteral("printf '%s\\n' \"$*\" >> '%1'\n"
                                    "case \"$1\" in\n"
                                    "  -q) read -r v < '%2'; printf '%s\\n' \"$v\" ;;\n"
                                    "  -a) printf '%s\\n' \"${2#AllowFlipping=}\" > '%2' ;;\n"
                                    "esac\n")
                         .arg(log_path(), state_path()));
    }
    QString state() const { return read_text(state_path()).trimmed(); }
    QStringList calls() const {
        const QString text = read_text(log_path());
        return text.isEmpty() ? QStringList{} : text.trimmed().split(QLatin1Char('\n'));
    }
    QString log_path() const { return QDir(dir).filePath(QStringLiteral("nvidia.log")); }
    QString state_path() const { return QDir(dir).filePath(QStringLiteral("flipping")); }

    // The calls of a recording that found flipping on: query, switch off, switch back on.
    static QStringList restored_calls() {
        return {QStringLiteral("-q AllowFlipping -t"), QStringLiteral("-a AllowFlipping=0"),
                QStringLiteral("-a AllowFlipping=1")};
    }

private:
    QString dir;
};

} // namespace vexmira::test
