/*
 * Implements the single-instance channel with a Unix socket and a lock file beside it. A start
 * takes ChannelLock, checks that nobody answers and then calls listen(), which replaces any
 * leftover socket file. From then on a notifier in the event loop accepts connections, checks the
 * peer's user and passes each one on as a QLocalSocket. The socket file's device and inode are
 * remembered, so that close() can tell its own file from that of a later instance.
 */
#include "app/instance_channel.h"

#include "launch/channel.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vexmira::detail {

namespace {

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Identity &) const = default;
};

// lstat() does not follow a symbolic link, so a link or an ordinary file at the path has no
// identity here, just like a missing one.
std::optional<Identity> identity_of(const QByteArray &path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

} // namespace

QString login_name() {
    return QString::fromLocal8Bit(launch::login_name());
}

QString channel_address(const QString &name, QString *problem) {
    std::string why;
    const std::string address = launch::channel_address(QFile::encodeName(name).toStdString(), &why);
    // `problem` is written only on failure; on success the caller's string stays as it was.
    if (address.empty() && problem)
        *problem = QString::fromLocal8Bit(why);
    return QFile::decodeName(QByteArray::fromStdString(address));
}

struct ChannelLock::Handle {
    int fd = -1;
    bool held = false;
};

// With an empty address, or when the lock file cannot be opened, `fd` stays -1 and acquire()
// returns false at once. The file itself is not deleted on release: a process could otherwise lock
// a new file while another still holds the old one.
ChannelLock::ChannelLock(const QString &address) : handle(std::make_unique<Handle>()) {
    if (address.isEmpty())
        return;
    const QByteArray path = QFile::encodeName(address + QStringLiteral(".lock"));
    handle->fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

ChannelLock::~ChannelLock() {
    release();
    if (handle->fd >= 0)
        ::close(handle->fd);
}

bool ChannelLock::acquire(int timeout_ms) {
    if (handle->fd < 0)
        return false;
    // The lock is not counted: after two calls to acquire() a single release() gives it up.
    if (handle->held)
        return true;
    const QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        // flock() has no time limit of its own, so it is tried without blocking every 10 ms. The
        // first try comes before the deadline check, so even a timeout of 0 takes a free lock.
        if (::flock(handle->fd, LOCK_EX | LOCK_NB) == 0) {
            handle->held = true;
            return true;
        }
        // Another holder or an interrupting signal is worth a new try; any other error would only
        // repeat itself.
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}

void ChannelLock::release() {
    if (handle->held) {
        ::flock(handle->fd, LOCK_UN);
        handle->held = false;
    }
}

struct ChannelListener::State {
    int fd = -1;
    QByteArray path;
    Identity identity;
    QSocketNotifier *notifier = nullptr;
};

ChannelListener::ChannelListener(QObject *parent) : QObject(parent), state(std::make_unique<State>()) {}

ChannelListener::~ChannelListener() {
    close();
}

bool ChannelListener::listen(const QString &address) {
    close();
    if (address.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(address);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The path needs room for its closing zero byte, which the zeroed `addr` supplies: with
    // Linux's 108-byte sun_path, 107 bytes fit and 108 are refused.
    if (path.size() >= qsizetype(sizeof(addr.sun_path)))
        return false;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));

    // Non-blocking, because the accept loop below runs until nothing is waiting and would
    // otherwise freeze the event loop on its last call.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // Only reached when nobody answered: whatever is left at the address is stale.
    ::unlink(path.constData());
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return false;
    }
    // Taken from the path and not from `fd`, since fstat() on a socket describes the kernel's
    // socket object, not the file that bind() created.
    const std::optional<Identity> id = identity_of(path);
    if (!id) {
        ::close(fd);
        return false;
    }
    ::chmod(path.constData(), 0600);
    state->fd = fd;
    state->path = path;
    state->identity = *id;
    state->notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(state->notifier, &QSocketNotifier::activated, this, [this] {
        // One activation may stand for several waiting connections, so all are taken. An
        // interrupted call is repeated; any other error, normally an empty queue, ends the round.
        for (;;) {
            const int conn = ::accept4(state->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (conn < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Commands are taken from this same user only.
            ucred peer {};
            // The kernel supplies these credentials, recorded when the peer connected, so the peer
            // cannot state them itself. A failed query counts as a refusal.
            socklen_t len = sizeof(peer);
            if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
                ::close(conn);
                continue;
            }
            // The listener is the parent until a receiver takes the socket over, so an unclaimed
            // one is freed with the listener at the latest.
            auto *socket = new QLocalSocket(this);
            if (!socket->setSocketDescriptor(qintptr(conn), QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
                ::close(conn);
                delete socket;
                continue;
            }
            emit connected(socket);
        }
    });
    return true;
}

// Does nothing when not listening, so listen() and the destructor can call it in any state. If the
// file is gone or is no socket, identity_of() has no value, the comparison fails and nothing is
// unlinked.
void ChannelListener::close() {
    if (state->fd < 0)
        return;
    // The notifier goes before the descriptor is closed, so it never watches a closed or reused
    // number.
    delete state->notifier;
    state->notifier = nullptr;
    // The name is given up while this socket still listens, so no start in between can find it dead and
    // take it over; and only when the name is still this socket's own.
    if (identity_of(state->path) == state->identity)
        ::unlink(state->path.constData());
    ::close(state->fd);
    state->fd = -1;
    state->path.clear();
}

} // namespace vexmira::detail
