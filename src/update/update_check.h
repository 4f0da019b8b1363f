#pragma once

// The GUI-free half of self-update: comparing versions, telling how the running copy was installed,
// reading the published version record and downloading a package against its published digest.

#include "core/http_client.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

class QProcessEnvironment;

namespace vexmira {

inline constexpr int FIRST_CHECK_MS = 60000; // the first automatic check after start-up
inline constexpr int CHECK_EVERY = 86400;    // seconds between automatic checks
inline constexpr qint64 DOWNLOAD_CHUNK = 262144;
inline constexpr int CHECK_TIMEOUT_S = 15;
inline constexpr int DOWNLOAD_CONNECT_TIMEOUT_S = 15;
inline constexpr int DOWNLOAD_READ_TIMEOUT_S = 60;
// A version record is a few hundred bytes; anything past this is not one.
inline constexpr qint64 RECORD_MAX_BYTES = 1 << 20;
// The largest package the updater downloads: a longer body is no package of ours.
inline constexpr qint64 MAX_PACKAGE_BYTES = qint64(512) << 20;

inline const QString INSTALL_WINDOWS = QStringLiteral("windows");
inline const QString INSTALL_DEB = QStringLiteral("deb");

QString updates_title(); // "Vexmira updates": the answers to a manual check
QString update_title();  // "Vexmira update": the offer, the download and the installation
QString fingerprint_mismatch_message();
QString signature_mismatch_message(); // a download that the publisher's key did not sign
QString unsigned_package_message();   // a record without a usable signature, for a build with a key

// The comparable form of a version: each dot-separated part's digits read as one number (0 without
// digits). Lists compare element by element; a list that begins another is the smaller one.
std::vector<qint64> version_tuple(const QString &version);
bool version_newer(const QString &candidate, const QString &current);

// How the copy whose executable lives in `exe_dir` (links resolved) was installed: "windows" when the
// folder holds an uninstaller (unins*.exe), "deb" when it is /opt/vexmira or lies inside it, empty when
// it is not an installed package (a portable copy or a development run).
QString install_kind_for(bool windows, const QString &exe_dir);
// The same for the running program.
QString install_kind();

// The installer's arguments: silent, into `app_dir`, for all users when `app_dir` lies under one of the
// program folders that ProgramFiles, ProgramFiles(x86) or ProgramW6432 name (any case), else for the
// current user.
QStringList windows_installer_arguments(const QString &app_dir, const QProcessEnvironment &env);


// Fetches the version record at `update_url` (with the query parameter t=<unix_time>). Absent for any
// network error, error status, body that is not a JSON object, or object without a non-empty version.
std::optional<Json> fetch_record(const QString &update_url, const QString &user_agent, qint64 unix_time,
                                 int timeout_s = CHECK_TIMEOUT_S);

struct DownloadOutcome {
    QString path;  // the verified file, empty on failure
    QString error; // "cancelled", or the reason the download failed; empty on success
};

struct DownloadJob {
    QString url;
    QString sha256; // hexadecimal, any case
    QString dest;
    QString user_agent;
    int connect_timeout_s = DOWNLOAD_CONNECT_TIMEOUT_S;
    int read_timeout_s = DOWNLOAD_READ_TIMEOUT_S;
    qint64 max_bytes = MAX_PACKAGE_BYTES;
    // With a publisher key (32 bytes), the download must also carry `signature` (64 bytes), its Ed25519
    // signature by that key.
    QByteArray public_key;
    QByteArray signature;
};

// Streams the package to `dest` in chunks of DOWNLOAD_CHUNK bytes while hashing it, and reports the
// percentage received after each chunk when the server gave the length. The file is removed on every
// failure: an error status, a network error, a cancel (error "cancelled"), a body longer than
// `max_bytes` (announced or received), a length that the folder's free space cannot hold, a failed
// write (such as a full disk), a digest that differs, or, with a publisher key, a signature that does
// not verify.
DownloadOutcome download_package(const DownloadJob &job, const std::atomic_bool &cancelled,
                                 const std::function<void(int percent)> &progress);

} // namespace vexmira
