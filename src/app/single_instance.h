#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalSocket;

namespace vexmira {

namespace detail {
class ChannelListener;
class ChannelLock;
} // namespace detail

// The per-user name of the local socket: "vexmira-" and the login name.
QString server_name();

// Where this user's instance listens: on Linux the socket's full path in a folder that only this user
// can create files in (the session's runtime folder, else an owner-only folder of this user), on Windows
// the pipe name. Empty when no such place exists; `problem` then says why.
QString server_address(QString *problem = nullptr);

// Hands one command word to a running instance; true when an instance accepted the connection and
// answered that it took the word.
bool send(const QString &server, const QString &cmd);

// Decodes what a client sent: the UTF-8 word with white space stripped at both ends, or an empty
// string when the bytes are not valid UTF-8 (which runs nothing).
QString decode_command(const QByteArray &bytes);

// Held by a start from the moment it finds no instance until it listens, so that of several starts at
// the same moment one becomes the instance and the others find it and hand their word over.
class StartLock {
public:
    explicit StartLock(const QString &address);
    ~StartLock();
    // Waits at most `timeout_ms`; false when the lock could not be had (the start goes on without it).
    bool acquire(int timeout_ms);
    void release();

private:
    std::unique_ptr<detail::ChannelLock> lock;
};

// The running instance's end of the channel: listens on `address` for the same user only and passes
// each word it receives on from the event loop.
class CommandServer : public QObject {
    Q_OBJECT
public:
    explicit CommandServer(const QString &address, QObject *parent = nullptr);
    ~CommandServer() override;

    // Stops taking commands: a start from now on finds no instance here. The socket's name is removed
    // only while it is still this server's own.
    void close();

signals:
    void received(const QString &word);

private:
    void _on_connection(QLocalSocket *conn);

    detail::ChannelListener *listener = nullptr;
    bool closed = false;
};

} // namespace vexmira
