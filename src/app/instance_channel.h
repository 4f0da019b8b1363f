#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalSocket;

namespace vexmira::detail {

// The platform's half of the single-instance channel.

// The login name of the user this process runs for.
QString login_name();

// The address the instance of this user listens on, given the socket's name: a full socket path in a
// folder that only this user can create files in (Linux), or the name itself (Windows, where the pipe is
// made for this user only). Empty when no such place can be found or made; `problem` then says why.
QString channel_address(const QString &name, QString *problem = nullptr);

// Serialises, among the processes of this user, the moments that decide who owns the channel: a start
// that checks for a running instance and begins to listen, and an instance that stops listening.
class ChannelLock {
public:
    explicit ChannelLock(const QString &address);
    ~ChannelLock();
    ChannelLock(const ChannelLock &) = delete;
    ChannelLock &operator=(const ChannelLock &) = delete;

    // Waits at most `timeout_ms` for the lock; true when it is held.
    bool acquire(int timeout_ms);
    void release();

private:
    struct Handle;
    std::unique_ptr<Handle> handle;
};

// Listens on an address and hands each accepted connection of this same user over; a peer of another
// user is refused before a byte is read.
class ChannelListener : public QObject {
    Q_OBJECT
public:
    explicit ChannelListener(QObject *parent = nullptr);
    ~ChannelListener() override;

    // Replaces what an earlier instance left at `address` and listens there. The caller holds the
    // channel lock and has found nobody answering.
    bool listen(const QString &address);
    // Stops listening. The address is removed only while it still names this listener's own socket: a
    // later instance that took the name over stays reachable.
    void close();

signals:
    // A connection of this user; its receiver owns the socket.
    void connected(QLocalSocket *socket);

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace vexmira::detail
