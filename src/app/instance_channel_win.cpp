/*
 * Builds the Windows side of the instance channel from a named mutex and a local pipe server. Both
 * work from one address string: the lock wraps it in a prefix and suffix, the listener uses it as
 * it stands. With an empty address, acquire and listen both return false.
 */
#include "app/instance_channel.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <windows.h>

namespace vexmira::detail {

QString login_name() {
    // The first non-empty value wins; a variable set to nothing is passed over like an unset one.
    for (const char *var : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        const QString v = qEnvironmentVariable(var);
        if (!v.isEmpty())
            return v;
    }
    return {};
}

// A pipe name lives in the session's own pipe namespace; the server makes it for this user only.
QString channel_address(const QString &name, QString *problem) {
    Q_UNUSED(problem);
    return name;
}

struct ChannelLock::Handle {
    HANDLE mutex = nullptr;
    bool held = false;
};

ChannelLock::ChannelLock(const QString &address) : handle(std::make_unique<Handle>()) {
    if (address.isEmpty())
        return;
    const std::wstring name = (QStringLiteral("Local\\") + address + QStringLiteral("-start")).toStdWString();
    // FALSE creates the mutex unowned, so ownership comes only through acquire.
    handle->mutex = CreateMutexW(nullptr, FALSE, name.c_str());
}

ChannelLock::~ChannelLock() {
    release();
    if (handle->mutex)
        CloseHandle(handle->mutex);
}

bool ChannelLock::acquire(int timeout_ms) {
    if (!handle->mutex)
        return false;
    // Windows counts repeated waits by the owning thread; returning here keeps one wait to one
    // ReleaseMutex.
    if (handle->held)
        return true;
    // A negative timeout tries once without waiting; cast directly, -1 would become INFINITE.
    const DWORD r = WaitForSingleObject(handle->mutex, DWORD(timeout_ms < 0 ? 0 : timeout_ms));
    // An abandoned mutex, whose owner thread ended without releasing it, still passes to the
    // waiter.
    handle->held = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    return handle->held;
}

void ChannelLock::release() {
    if (handle->held) {
        ReleaseMutex(handle->mutex);
        handle->held = false;
    }
}

struct ChannelListener::State {
    QLocalServer *server = nullptr;
};

ChannelListener::ChannelListener(QObject *parent) : QObject(parent), state(std::make_unique<State>()) {}

ChannelListener::~ChannelListener() {
    close();
}

bool ChannelListener::listen(const QString &address) {
    close();
    if (address.isEmpty())
        return false;
    state->server = new QLocalServer(this);
    // The pipe admits this user only.
    state->server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(state->server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = state->server->nextPendingConnection())
            emit connected(socket);
    });
    return state->server->listen(address);
}

void ChannelListener::close() {
    // A pipe has no name left behind in a folder: closing removes nothing of another instance.
    delete state->server;
    state->server = nullptr;
}

} // namespace vexmira::detail
