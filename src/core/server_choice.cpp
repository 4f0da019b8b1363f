/*
 * Checks a typed server address and keeps the chosen one in the program's settings file.
 * check_server_address is the one gate: it returns either a normalized site or a message for the
 * user, and load_chosen_server passes the stored text through it again. save_chosen_server stores
 * what it is given without checking, so callers should pass a site that came out of the check.
 */
#include "core/server_choice.h"

#include "core/app_info.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace vexmira {

namespace {

const QString SERVER_KEY = QStringLiteral("cloud/server");

bool loopback_host(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    if (host == QLatin1String("::1"))
        return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts.first() != QLatin1String("127"))
        return false;
    for (const QString &part : parts) {
        bool number = false;
        if (part.toUInt(&number) > 255 || !number)
            return false;
    }
    return true;
}

} // namespace

ServerAddress check_server_address(const QString &typed) {
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return {{}, QStringLiteral("Enter the address of the server, for example https://cloud.example.org.")};
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // "cloud.example.org" typed without a scheme has neither scheme nor host for QUrl and is
    // refused here; no scheme is added for the user.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return {{}, QStringLiteral("\"%1\" is not a web address. Enter an address such as https://cloud.example.org.")
                        .arg(text)};
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasQuery() || url.hasFragment())
        return {{}, QStringLiteral("Enter the server's address alone, without a name, password, query or fragment.")};
    if (scheme == QLatin1String("http") && !loopback_host(url.host()))
        return {{}, QStringLiteral("Use an https:// address: plain http:// is only allowed for a server on this "
                                   "computer, because it would send your password unprotected.")};
    QString site = url.toString(QUrl::RemoveUserInfo | QUrl::NormalizePathSegments | QUrl::FullyEncoded);
    while (site.endsWith(QLatin1Char('/')))
        site.chop(1);
    return {site, {}};
}

QString settings_file_path() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(base).filePath(APP_NAME + QLatin1Char('/') + APP_NAME + QStringLiteral(".conf"));
}

QString load_chosen_server(const QString &settings_file) {
    const QSettings settings(settings_file, QSettings::IniFormat);
    // The file can be edited by hand, so its value has to meet the same rules as typed text. A
    // missing key reads as empty text, which the check refuses, giving an empty result.
    const ServerAddress address = check_server_address(settings.value(SERVER_KEY).toString());
    return address.error.isEmpty() ? address.site : QString();
}

bool save_chosen_server(const QString &site, const QString &settings_file) {
    QDir().mkpath(QFileInfo(settings_file).absolutePath());
    QSettings settings(settings_file, QSettings::IniFormat);
    if (site.isEmpty())
        settings.remove(SERVER_KEY);
    else
        settings.setValue(SERVER_KEY, site);
    // Writes now instead of when the object goes, so that status() below can report a failed
    // write.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace vexmira
