#include "app/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>

#include <QtGlobal>
#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

namespace vexmira {

namespace {

QString login_name() {
    for (const char *var : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        const QString v = qEnvironmentVariable(var);
        if (!v.isEmpty())
            return v;
    }
#ifndef Q_OS_WIN
    if (const passwd *pw = getpwuid(getuid()))
        return QString::fromLocal8Bit(pw->pw_name);
#endif
    return {};
}

} // namespace

QString server_name() {
    return QStringLiteral("vexmira-") + login_name();
}

bool send(const QString &server, const QString &cmd) {
    QLocalSocket sock;
    sock.connectToServer(server);
    if (!sock.waitForConnected(300))
        return false;
    sock.write(cmd.toUtf8());
    sock.flush();
    sock.waitForBytesWritten(500);
    sock.disconnectFromServer();
    return true;
}

QString decode_command(const QByteArray &bytes) {
    QStringDecoder dec(QStringDecoder::Utf8);
    const QString text = dec.decode(bytes);
    if (dec.hasError())
        return {};
    return text.trimmed();
}

CommandServer::CommandServer(const QString &name, QObject *parent) : QObject(parent) {
    // Only reached when nobody answered on the socket: whatever is left there is stale.
    QLocalServer::removeServer(name);
    server = new QLocalServer(this);
    // Commands are taken from the same user only.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, &CommandServer::_on_connection);
    server->listen(name);
}

void CommandServer::_on_connection() {
    QLocalSocket *conn = server->nextPendingConnection();
    if (!conn)
        return;
    if (conn->bytesAvailable() > 0 || conn->waitForReadyRead(1000)) {
        const QString word = decode_command(conn->readAll());
        QTimer::singleShot(0, this, [this, word] { emit received(word); });
    }
    conn->disconnectFromServer();
    conn->deleteLater();
}

} // namespace vexmira
