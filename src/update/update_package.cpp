/*
 * Decides from a version record whether a package can be downloaded, and under which local name.
 * usable_package picks the member for the install kind and lets the package through only when
 * trusted_address, is_hex_digest and package_file_name all accept its fields. Signatures are not
 * verified here: publisher_key and signature_bytes only decode the two inputs of such a check.
 * Refusals come back as an empty value or nullopt, without a reason.
 */
#include "update/update_package.h"

#include "core/cloud_reply.h"
#include "update/ed25519.h"
#include "update/update_check.h"

#include <QStringList>
#include <QUrl>

namespace vexmira {

namespace {

bool is_hex_digest(const QString &digest) {
    if (digest.size() != 64)
        return false;
    for (const QChar c : digest) {
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return false;
    }
    return true;
}

bool is_loopback(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    if (host == QLatin1String("::1"))
        return true;
    // 127.0.0.0/8, written as four decimal numbers.
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts[0] != QLatin1String("127"))
        return false;
    for (const QString &part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        if (!ok || value < 0 || value > 255 || part.size() > 3)
            return false;
    }
    return true;
}

} // namespace

QString package_file_name(const QString &url, const QString &extension) {
    // The segment is cut from the encoded path, so an encoded "/" or "\" stays inside it and is refused
    // below instead of choosing a shorter name.
    const QString encoded = QUrl(url).path(QUrl::FullyEncoded);
    // Decoding comes after the cut: "x/a%2Fb.deb" gives "a/b.deb", which the separator check
    // refuses, where decoding first would have given "b.deb".
    const QString name = QUrl::fromPercentEncoding(encoded.section(QLatin1Char('/'), -1).toUtf8());
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c == u':' || c.category() == QChar::Other_Control)
            return {};
    }
    // The size test refuses a bare ".deb", which is all extension and no name.
    if (name.size() <= extension.size() || !name.endsWith(extension, Qt::CaseInsensitive))
        return {};
    return name;
}

std::optional<PackageChoice> usable_package(const Json &record, const QString &kind) {
    // An unknown kind gives a null member and ends in nullopt.
    const char *member = kind == INSTALL_WINDOWS ? "windows" : kind == INSTALL_DEB ? "linux" : nullptr;
    if (!member || !record.is_object())
        return std::nullopt;
    const auto package = record.find(member);
    if (package == record.end() || !package->is_object())
        return std::nullopt;
    PackageChoice choice;
    choice.url = json_text(*package, "url").trimmed();
    choice.sha256 = json_text(*package, "sha256").trimmed();
    // Carried along unchecked: an empty or malformed signature does not make the package unusable
    // here.
    choice.signature = json_text(*package, "signature").trimmed();
    if (!trusted_address(choice.url) || !is_hex_digest(choice.sha256))
        return std::nullopt;
    choice.file_name =
        package_file_name(choice.url, kind == INSTALL_WINDOWS ? QStringLiteral(".exe") : QStringLiteral(".deb"));
    if (choice.file_name.isEmpty())
        return std::nullopt;
    return choice;
}

QByteArray publisher_key() {
    // Decoded once, at the first call. A setting that does not decode to exactly the key length
    // gives the same empty result as no key.
    static const QByteArray key = [] {
        const auto decoded = base64_decode(VEXMIRA_UPDATE_PUBLIC_KEY);
        return decoded && decoded->size() == ED25519_KEY_BYTES ? QByteArray::fromStdString(*decoded) : QByteArray();
    }();
    return key;
}

QByteArray signature_bytes(const QString &text) {
    const auto decoded = base64_decode(text.toStdString());
    if (!decoded || decoded->size() != ED25519_SIGNATURE_BYTES)
        return {};
    return QByteArray::fromStdString(*decoded);
}

bool trusted_address(const QString &address) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    // Over plain http anyone on the way could alter the reply, so it passes only where the traffic
    // stays on this machine.
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && is_loopback(url.host()));
}

bool plain_http(const QString &address) {
    return QUrl(address).scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

QString download_page_for(const Json &record, const QString &fallback) {
    const QString page = json_text(record, "page").trimmed();
    const QUrl url(page, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Wider than trusted_address: plain http passes for any host. An address without a host or
    // with another scheme, such as file, gives the fallback.
    if (!page.isEmpty() && url.isValid() && !url.host().isEmpty() &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return page;
    return fallback;
}

} // namespace vexmira
