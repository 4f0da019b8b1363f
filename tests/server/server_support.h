#pragma once

// What the server's own tests share: the `vexmira-cloud` program run as a process (served on a free
// loopback port, stopped by its own process id), its commands, and HTTP calls to it.

#include "build_paths.h"
#include "core/cloud_reply.h"
#include "core/http_client.h"
#include "stand_in.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <csignal>
#include <memory>

namespace vexmira::testing {

inline QString cloud_program() {
    return vexmira::test::build_file(QStringLiteral("server/vexmira-cloud"));
}

struct CommandResult {
    int exit_code = -1;
    QByteArray out, err;
};

// Runs a command of the program to its end.
inline CommandResult run_cloud(const QStringList &arguments, const QByteArray &input = {}) {
    QProcess p;
    p.start(cloud_program(), arguments);
    CommandResult r;
    if (!p.waitForStarted(10000))
        return r;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// `vexmira-cloud serve` on a data folder, on a free loopback port.
class CloudServer {
public:
    CloudServer() = default;
    CloudServer(const CloudServer &) = delete;
    CloudServer &operator=(const CloudServer &) = delete;
    ~CloudServer() { kill(SIGKILL); }

    // Starts it and waits for the address it prints; false (see `failure`) when it did not come up.
    bool start(const QString &data_dir, const QStringList &more = {}) {
        process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->setStandardErrorFile(data_dir + QStringLiteral(".log"), QIODevice::Append);
        process->start(cloud_program(), QStringList{QStringLiteral("serve"), QStringLiteral("--data"), data_dir,
                                                    QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} +
                                            more);
        if (!process->waitForStarted(10000)) {
            error = process->errorString();
            return false;
        }
        QByteArray out;
        while (!out.contains('\n')) {
            if (!process->waitForReadyRead(30000)) {
                error = QStringLiteral("no address printed; exit code %1").arg(process->exitCode());
                return false;
            }
            out += process->readAllStandardOutput();
        }
        site = QString::fromUtf8(out.left(out.indexOf('\n')).trimmed());
        return site.startsWith(QLatin1String("http"));
    }
    // Ends it with a signal (SIGKILL: as a crash or a power cut would) and waits until it is gone.
    void kill(int signal) {
        if (!process)
            return;
        const qint64 id = process->processId();
        if (id > 0)
            ::kill(pid_t(id), signal);
        process->waitForFinished(20000);
        process.reset();
    }
    qint64 pid() const { return process ? process->processId() : 0; }

    QString site;
    QString error;

private:
    std::unique_ptr<QProcess> process;
};

// One JSON call (a body when given, the session token when given).
inline ServiceReply call(const QByteArray &method, const QString &url, const QString &token = {},
                         const std::optional<Json> &body = std::nullopt) {
    HttpRequest q;
    q.method = method;
    q.url = url;
    if (!token.isEmpty())
        q.set_bearer(token);
    if (body)
        q.set_json(*body);
    return read_envelope(HttpClient().perform(q), q.url);
}

// An upload of one file part.
inline ServiceReply upload_file(const QString &site, const QString &token, const QByteArray &bytes,
                                const QByteArray &name = "shot.png", const QByteArray &type = "image/png") {
    HttpRequest q;
    q.method = "POST";
    q.url = site + QStringLiteral("/v1/cloud/screenshots");
    q.set_bearer(token);
    q.parts.push_back({"file", name, type, bytes});
    return read_envelope(HttpClient().perform(q), q.url);
}

// Bytes that start as a PNG file does, then `tail`.
inline QByteArray png_start(const QByteArray &tail) {
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + tail;
}

inline QByteArray sha256(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

} // namespace vexmira::testing
