#pragma once

// Which package of a version record this copy may download and install, and where its file goes.

#include "core/http_client.h"

#include <QString>

#include <optional>

namespace vexmira {

// The local file name of a package address: the last segment of the address's path, percent-decoded.
// Empty when that name could lead out of the download folder or is no package of this system: empty,
// "." or "..", holding a path separator ("/" or "\"), a drive or stream colon or a control character,
// or not ending in `extension` (".deb" or ".exe", any case) after at least one other character.
QString package_file_name(const QString &url, const QString &extension);

// A package of the record that this copy can download and install.
struct PackageChoice {
    QString url;
    QString sha256; // as published, trimmed
    QString file_name;
    QString signature; // the publisher's base64 Ed25519 signature as published, trimmed; empty: none
};

// The publisher's Ed25519 public key (32 bytes) that this build checks packages with: the build setting
// VEXMIRA_UPDATE_PUBLIC_KEY. Empty for a build without one, which checks no signatures.
QByteArray publisher_key();

// The signature bytes of a published base64 text: 64 bytes, or empty when the text is anything else.
QByteArray signature_bytes(const QString &text);

// The record's package for the install kind ("windows": its `windows` member, "deb": its `linux`
// member), when it is usable: an object with an https address (plain http only on a loopback host)
// whose file name `package_file_name` accepts, and a SHA-256 digest of 64 hexadecimal digits. Absent
// for an empty kind or anything else.
std::optional<PackageChoice> usable_package(const Json &record, const QString &kind);

// Whether what comes from `url` can be trusted by an installed copy: an https address, or a plain http
// one on a loopback host (127.0.0.0/8, ::1 or localhost), where no one between can change it.
bool trusted_address(const QString &url);

// Whether `url` is a plain http address (any case of the scheme).
bool plain_http(const QString &url);

// The page to open for a record: its `page` when that is an http or https address, else `fallback`.
QString download_page_for(const Json &record, const QString &fallback);

} // namespace vexmira
