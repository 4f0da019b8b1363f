#pragma once

#include <QString>

namespace vexmira {

// A server address the user typed, checked. `site` is the address to use (scheme, host, optional port
// and path, no trailing slash) when `error` is empty; otherwise `error` says what is wrong with it.
struct ServerAddress {
    QString site;
    QString error;
};

// Reads a typed server address. HTTPS is accepted for any host; plain HTTP only for this computer
// (localhost, 127.0.0.0/8, ::1), because a sign-in over plain HTTP would send the password in the clear.
// No user name, password, query or fragment is accepted in the address.
ServerAddress check_server_address(const QString &typed);

// The settings file of the program: "Vexmira/Vexmira.conf" in the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config).
QString settings_file_path();

// The server chosen with "Other server…", as kept in `settings_file` (empty when none is kept, or when
// what is kept is not an address `check_server_address` accepts).
QString load_chosen_server(const QString &settings_file = settings_file_path());

// Keeps `site` as the chosen server (an empty `site` forgets the choice). False when the file could
// not be written.
bool save_chosen_server(const QString &site, const QString &settings_file = settings_file_path());

} // namespace vexmira
