#include "app/single_instance.h"

#include <QLocalSocket>
#include <QStringDecoder>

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

} // namespace vexmira
