#pragma once

// Runs the real Vexmira Cloud server (`vexmira-cloud serve`, not its test mode) for one test, with a data
// folder of its own and one account made by `vexmira-cloud user add`. The server listens on a free
// loopback port and is stopped by its own process id when the object goes away.
//
//     CloudServer server;
//     QVERIFY2(server.start(), qPrintable(server.failure()));
//     server.site();   // "http://127.0.0.1:<port>"

#include "build_paths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace vexmira::test {

class CloudServer {
public:
    QString user = QStringLiteral("alice");
    QString password = QStringLiteral("correct horse battery");

    ~CloudServer() { stop(); }

    static QString program() { return build_file(QStringLiteral("server/vexmira-cloud")); }

    // One command of the program on this server's data folder; its standard output, or empty with
    // `failure` set when it did not end with status 0.
    QString command(QStringList args) {
        args << QStringLiteral("--data") << data_dir();
        QProcess p;
        p.start(program(), args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            error = QStringLiteral("vexmira-cloud %1 failed: %2").arg(args.join(' '), QString::fromUtf8(p.readAllStandardError()));
            return {};
        }
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    bool start() {
        if (!data.isValid())
            return fail(QStringLiteral("no temporary folder"));
        const QString password_file = data.filePath(QStringLiteral("password.txt"));
        QFile f(password_file);
        if (!f.open(QIODevice::WriteOnly) || f.write(password.toUtf8()) < 0)
            return fail(QStringLiteral("could not write the password file"));
        f.close();
        QProcess add;
        add.start(program(), {QStringLiteral("user"), QStringLiteral("add"), user, QStringLiteral("--data"),
                              data.filePath(QStringLiteral("data")), QStringLiteral("--password-file"), password_file});
        if (!add.waitForFinished(60000) || add.exitCode() != 0)
            return fail(QStringLiteral("user add failed: ") + QString::fromUtf8(add.readAllStandardError()));
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardErrorFile(data.filePath(QStringLiteral("serve.log")));
        process.start(program(), {QStringLiteral("serve"), QStringLiteral("--data"), data.filePath(QStringLiteral("data")),
                                  QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        if (!process.waitForStarted(10000))
            return fail(process.errorString());
        QDeadlineTimer deadline(30000);
        while (!process.canReadLine()) {
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return fail(QStringLiteral("the server printed no address: ") + log());
            process.waitForReadyRead(200);
        }
        address = QString::fromUtf8(process.readLine()).trimmed();
        return true;
    }

    void stop() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    }

    QString site() const { return address; }
    QString data_dir() const { return data.filePath(QStringLiteral("data")); }
    QString failure() const { return error; }
    QString log() const {
        QFile f(data.filePath(QStringLiteral("serve.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    bool fail(const QString &why) {
        error = why;
        return false;
    }

    QTemporaryDir data;
    QProcess process;
    QString address;
    QString error;
};

} // namespace vexmira::test
