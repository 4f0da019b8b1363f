#include "app/single_instance.h"

#include "app/instance_channel.h"

#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>

namespace vexmira {

QString server_name() {
    return QStringLiteral("vexmira-") + detail::login_name();
}

QString server_address(QString *problem) {
    return detail::channel_address(server_name(), problem);
}

bool send(const QString &server, const QString &cmd) {
    if (server.isEmpty())
        return false;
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

StartLock::StartLock(const QString &address) : lock(std::make_unique<detail::ChannelLock>(address)) {}

StartLock::~StartLock() = default;

bool StartLock::acquire(int timeout_ms) {
    return lock->acquire(timeout_ms);
}

void StartLock::release() {
    lock->release();
}

CommandServer::CommandServer(const QString &address, QObject *parent) : QObject(parent) {
    listener = new detail::ChannelListener(this);
    connect(listener, &detail::ChannelListener::connected, this, &CommandServer::_on_connection);
    // An instance that cannot listen still runs; it only cannot receive commands.
    listener->listen(address);
}

CommandServer::~CommandServer() {
    close();
}

void CommandServer::close() {
    listener->close();
}

void CommandServer::_on_connection(QLocalSocket *conn) {
    if (conn->bytesAvailable() > 0 || conn->waitForReadyRead(1000)) {
        const QString word = decode_command(conn->readAll());
        QTimer::singleShot(0, this, [this, word] { emit received(word); });
    }
    conn->disconnectFromServer();
    conn->deleteLater();
}

} // namespace vexmira
