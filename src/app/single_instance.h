#pragma once

#include <QString>

namespace vexmira {

// The per-user name of the local socket: "vexmira-" and the login name.
QString server_name();

// Hands one command word to a running instance; true when an instance accepted the connection.
bool send(const QString &server, const QString &cmd);

// Decodes what a client sent: the UTF-8 word with white space stripped at both ends, or an empty
// string when the bytes are not valid UTF-8 (which runs nothing).
QString decode_command(const QByteArray &bytes);

} // namespace vexmira
