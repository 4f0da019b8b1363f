#include "app/single_instance.h"

#include "app/instance_channel.h"

#include "launch/channel.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QPointer>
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
    // The instance says whether it took the word; one that is going away closes without a word.
    QElapsedTimer waited;
    waited.start();
    while (sock.bytesAvailable() == 0 && sock.state() == QLocalSocket::ConnectedState &&
           waited.elapsed() < launch::WORD_ANSWER_MS)
        sock.waitForReadyRead(int(launch::WORD_ANSWER_MS - waited.elapsed()));
    const QByteArray answer = sock.read(1);
    sock.disconnectFromServer();
    return answer.size() == 1 && answer.front() == launch::WORD_TAKEN;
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
    closed = true;
    listener->close();
}

void CommandServer::_on_connection(QLocalSocket *conn) {
    if (!(conn->bytesAvailable() > 0 || conn->waitForReadyRead(1000))) {
        conn->disconnectFromServer();
        conn->deleteLater();
        return;
    }
    const QString word = decode_command(conn->readAll());
    // The word is taken, and answered, when it is acted on: an instance that closes before (it is
    // quitting) leaves the start that sent it without an answer, and that start becomes the next
    // instance rather than losing the word.
    QTimer::singleShot(0, this, [this, word, target = QPointer<QLocalSocket>(conn)] {
        if (!target)
            return;
        if (!closed) {
            target->write(&launch::WORD_TAKEN, 1);
            target->flush();
        }
        target->disconnectFromServer();
        target->deleteLater();
        if (!closed)
            emit received(word);
    });
}

} // namespace vexmira
