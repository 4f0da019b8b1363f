#pragma once

// Starts the Vexmira Cloud server in its test mode (`vexmira-cloud serve --test-control`: a temporary
// data folder, demo accounts, the /_control/ endpoints) for one test program and talks to its control
// endpoints. The server runs on a free loopback port and is killed by its own process id when the
// StandIn object goes away.
//
//     StandIn service;
//     QVERIFY2(service.start(), qPrintable(service.failure()));
//     ServiceConfig config = service.config();
//     service.script({{"path", "/v1/auth/login"}, {"status", 500}, {"body", "<html>"}});
//     Json log = service.log();

#include "build_paths.h"
#include "core/http_client.h"
#include "core/service_config.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace vexmira::testing {

// The base32 secret of the test mode's "demo-mfa" account.
inline const QByteArray DEMO_MFA_SECRET = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

inline QByteArray base32_decode(const QByteArray &text) {
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= '2' && c <= '7')
            v = c - '2' + 26;
        else
            continue;
        buffer = (buffer << 5) | quint32(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.append(char((buffer >> bits) & 0xff));
        }
    }
    return out;
}

// The RFC 6238 code of a base32 secret at a Unix time (now by default).
inline QString totp_code(const QByteArray &secret_base32 = DEMO_MFA_SECRET, qint64 unix_time = -1) {
    if (unix_time < 0)
        unix_time = QDateTime::currentSecsSinceEpoch();
    quint64 counter = quint64(unix_time / 30);
    QByteArray message(8, '\0');
    for (int i = 7; i >= 0; --i) {
        message[i] = char(counter & 0xff);
        counter >>= 8;
    }
    const QByteArray mac =
        QMessageAuthenticationCode::hash(message, base32_decode(secret_base32), QCryptographicHash::Sha1);
    const int offset = mac.at(mac.size() - 1) & 0x0f;
    const quint32 binary = (quint32(uchar(mac[offset]) & 0x7f) << 24) |
                           (quint32(uchar(mac[offset + 1])) << 16) | (quint32(uchar(mac[offset + 2])) << 8) |
                           quint32(uchar(mac[offset + 3]));
    return QStringLiteral("%1").arg(binary % 1000000, 6, 10, QLatin1Char('0'));
}

// A JSON value's text when it is a string; empty for anything else.
inline std::string str(const Json &v) {
    return v.is_string() ? v.get<std::string>() : std::string();
}

// A loopback port that nothing listens on (just released by a probe).
inline quint16 closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The TCP addresses ("127.0.0.1:8080"; IPv6 ones as "[<hex>]:<port>") on which process `pid` listens, as
// the kernel reports them: the sockets among the process's open files that are in the LISTEN state.
inline QStringList listening_addresses(qint64 pid) {
    QSet<QByteArray> inodes;
    const QString fd_dir = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fd_dir).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[256] = {0};
        const QByteArray link = QFile::encodeName(fd_dir + QLatin1Char('/') + fd);
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        const QByteArray text(target, n > 0 ? qsizetype(n) : 0);
        if (text.startsWith("socket:[") && text.endsWith(']'))
            inodes.insert(text.mid(8).chopped(1));
    }
    QStringList out;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> rows = file.readAll().split('\n');
        for (qsizetype i = 1; i < rows.size(); ++i) {
            const QList<QByteArray> f = rows[i].simplified().split(' ');
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            if (f.size() < 10 || f[3] != "0A" || !inodes.contains(f[9]))
                continue;
            const qsizetype colon = f[1].indexOf(':');
            const QByteArray ip = f[1].left(colon);
            const int port = int(f[1].mid(colon + 1).toUInt(nullptr, 16));
            if (ip.size() == 8) {
                in_addr a{};
                a.s_addr = in_addr_t(ip.toUInt(nullptr, 16));
                out << QStringLiteral("%1:%2").arg(QString::fromLatin1(inet_ntoa(a))).arg(port);
            } else {
                out << QStringLiteral("[%1]:%2").arg(QString::fromLatin1(ip)).arg(port);
            }
        }
    }
    out.sort();
    return out;
}

class StandIn {
public:
    // The request log and stored uploads can be large: control replies may be this big.
    static constexpr qint64 CONTROL_MAX_BYTES = qint64(512) << 20;

    StandIn() = default;
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;
    ~StandIn() { stop(); }

    static QString program() {
        return vexmira::test::build_file(QStringLiteral("server/vexmira-cloud"));
    }
    // The arguments that start the test mode on a free loopback port.
    static QStringList test_mode_arguments() {
        return {QStringLiteral("serve"), QStringLiteral("--test-control"), QStringLiteral("--listen"),
                QStringLiteral("127.0.0.1:0")};
    }

    // Starts the service and waits for its address lines. False (see `failure`) when it did not come up.
    // With a certificate and key (PEM files), it also serves the site over TLS (`tls_site`).
    bool start(const QString &tls_cert = {}, const QString &tls_key = {}) {
        process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::SeparateChannels);
        QStringList arguments = test_mode_arguments();
        if (!tls_cert.isEmpty())
            arguments << QStringLiteral("--tls") << tls_cert << tls_key;
        const int lines_wanted = tls_cert.isEmpty() ? 3 : 4;
        process->start(program(), arguments);
        if (!process->waitForStarted(10000)) {
            error = QStringLiteral("could not start ") + program() + QStringLiteral(": ") +
                    process->errorString();
            return false;
        }
        QByteArray out;
        while (out.count('\n') < lines_wanted) {
            if (!process->waitForReadyRead(20000)) {
                error = QStringLiteral("the server printed no address: ") +
                        QString::fromLocal8Bit(process->readAllStandardError());
                return false;
            }
            out += process->readAllStandardOutput();
        }
        const QList<QByteArray> lines = out.split('\n');
        site_address = QString::fromUtf8(lines.value(0).trimmed());
        legacy = QString::fromUtf8(lines.value(2).trimmed()).section(QLatin1Char('='), 1);
        tls_address = tls_cert.isEmpty() ? QString()
                                         : QString::fromUtf8(lines.value(3).trimmed()).section(QLatin1Char('='), 1);
        return site_address.startsWith(QLatin1String("http://127.0.0.1:"));
    }

    // Kills the service by its process id.
    void stop() {
        if (!process)
            return;
        const qint64 pid = process->processId();
        if (pid > 0)
            ::kill(pid_t(pid), SIGKILL);
        process->waitForFinished(5000);
        process.reset();
    }

    QString failure() const { return error; }
    qint64 pid() const { return process ? process->processId() : 0; }
    QString site() const { return site_address; }    // "http://127.0.0.1:<port>"
    QString tls_site() const { return tls_address; } // "https://127.0.0.1:<port>" when started with TLS
    QString legacy_prefix() const { return legacy; } // "http://127.0.0.2:<port>/legacy/"
    QString files() const { return legacy.chopped(int(sizeof("/legacy/")) - 1); } // the file host
    ServiceConfig config() const { return ServiceConfig::for_site(site_address, legacy); }

    // One control call; the reply body as JSON (null when it is not JSON).
    Json control(const QByteArray &method, const QString &what, const Json &body = Json()) const {
        HttpRequest q;
        q.method = method;
        q.url = site_address + QStringLiteral("/_control/") + what;
        q.connect_timeout_s = 5;
        q.read_timeout_s = 20;
        q.max_body_bytes = CONTROL_MAX_BYTES;
        if (!body.is_null())
            q.set_json(body);
        const HttpResponse r = HttpClient().perform(q);
        return Json::parse(r.body.constBegin(), r.body.constEnd(), nullptr, false);
    }
    QByteArray control_bytes(const QString &what) const {
        HttpRequest q = HttpRequest::get(site_address + QStringLiteral("/_control/") + what);
        q.max_body_bytes = CONTROL_MAX_BYTES;
        return HttpClient().perform(q).body;
    }

    // Stores a file of any type for an account, as other clients may have stored it (the upload
    // endpoint takes only pictures and recordings); its object id.
    QString plant(const QString &username, const QString &filename, const QByteArray &content_type,
                  const QByteArray &bytes) const {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("owner"), username);
        query.addQueryItem(QStringLiteral("filename"), filename);
        query.addQueryItem(QStringLiteral("content_type"), QString::fromLatin1(content_type));
        HttpRequest q;
        q.method = "PUT";
        q.url = site_address + QStringLiteral("/_control/objects?") + query.toString(QUrl::FullyEncoded);
        q.body = bytes;
        q.headers.push_back({"Content-Type", "application/octet-stream"});
        const HttpResponse r = HttpClient().perform(q);
        const Json reply = Json::parse(r.body.constBegin(), r.body.constEnd(), nullptr, false);
        return reply.is_object() ? QString::fromStdString(reply.value("object_id", std::string())) : QString();
    }

    Json log() const { return control("GET", QStringLiteral("log")); }
    void clear_log() const { control("DELETE", QStringLiteral("log")); }
    // The logged requests for a path (and method, when given).
    std::vector<Json> requests(const QString &path, const QByteArray &method = {}) const {
        std::vector<Json> out;
        for (const Json &e : log()) {
            if (QString::fromStdString(e.value("path", std::string())) == path &&
                (method.isEmpty() || e.value("method", std::string()) == method.toStdString()))
                out.push_back(e);
        }
        return out;
    }
    // Answer `path` as told: {"path", "method", "status", "body", "content_type", "headers", "delay_ms",
    // "times"}.
    void script(const Json &answer) const { control("POST", QStringLiteral("script"), answer); }
    void reset() const { control("POST", QStringLiteral("reset")); }
    // A session token for a demo account, without the sign-in dialog.
    QString session(const QString &username = QStringLiteral("demo")) const {
        const Json r = control("POST", QStringLiteral("session"), Json{{"username", username.toStdString()}});
        return r.is_object() ? QString::fromStdString(r.value("session_token", std::string())) : QString();
    }

private:
    std::unique_ptr<QProcess> process;
    QString site_address;
    QString tls_address;
    QString legacy;
    QString error;
};

} // namespace vexmira::testing
