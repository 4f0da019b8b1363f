#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace vexmira {

// The per-user name of the local socket: "vexmira-" and the login name.
QString server_name();

// Hands one command word to a running instance; true when an instance accepted the connection.
bool send(const QString &server, const QString &cmd);

// Decodes what a client sent: the UTF-8 word with white space stripped at both ends, or an empty
// string when the bytes are not valid UTF-8 (which runs nothing).
QString decode_command(const QByteArray &bytes);

// The running instance's end of the channel: listens on `name` for the same user only and passes each
// word it receives on from the event loop.
class CommandServer : public QObject {
    Q_OBJECT
public:
    explicit CommandServer(const QString &name, QObject *parent = nullptr);

signals:
    void received(const QString &word);

private:
    void _on_connection();

    QLocalServer *server = nullptr;
};

} // namespace vexmira
