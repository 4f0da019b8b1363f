#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

class QFile;

namespace vexmira {

// The most bytes one picture download to disk may write (1 GiB): a reply larger than that is stopped
// rather than left to fill the disk.
inline constexpr qint64 MAX_PICTURE_DOWNLOAD = qint64(1) << 30;

// One GET of a picture's own address: the second step of the private-screenshot fetch (the
// `private_url` an object record named) or a public address. It carries the user agent alone, never
// an Authorization header: a private address holds its own key.
struct PictureGet {
    QString address;
    QString user_agent;
    // The service site whose object record named `address`; empty for a public address. A private
    // address must be https, unless the site itself is plain http on a loopback address (a service
    // run on this machine for development).
    QString site;
    int connect_timeout_s = 10;
    int read_timeout_s = 60;
    qint64 max_bytes = MAX_PICTURE_DOWNLOAD;
    const std::atomic_bool *cancel = nullptr; // ends a running transfer early (may be null)
};

// What a picture GET ended with.
struct PictureResult {
    QString error;          // empty when the whole body arrived with a 2xx status
    int status = 0;         // the last reply's status; 0 when none came or the GET was refused
    bool too_large = false; // the body went past `max_bytes`
    // No whole answer came: the connection failed, broke off or fell silent past the read time-out.
    // Unlike a refusal or an error status, asking again later may succeed.
    bool unreachable = false;
    bool ok() const { return error.isEmpty(); }
};

// Why a private address may not be fetched for the given service site; empty when it may.
QString private_address_refusal(const QString &address, const QString &site);

// The picture GET, streamed into `sink` (which returns false to stop). Redirects are followed within
// the same scheme or from http up to https, never down to plain http; only a 2xx reply counts, and only
// its body reaches the sink.
PictureResult get_picture(const PictureGet &get, const std::function<bool(const char *, std::size_t)> &sink);

// The same, with the body kept in `bytes` (emptied on failure).
PictureResult get_picture_bytes(const PictureGet &get, QByteArray *bytes);

// The same, written to disk: the body goes to a new part file beside `destination` ("<destination>.part",
// or "<destination>.<n>.part" when that name is taken), created exclusively and never through a link,
// readable by its owner alone when `owner_only`; it is synced and then moved over `destination` in one
// step. A failure leaves no part file and `destination` as it was.
PictureResult download_picture(const PictureGet &get, const QString &destination, bool owner_only);

// Replaces the file at `path` with `bytes` in one step, through a new part file beside it (as for
// `download_picture`, readable by all as usual): a failure leaves what was at `path`. Empty, or the
// system's reason ("No space left on device").
QString replace_with_bytes(const QString &path, const QByteArray &bytes);

// Moves the file `from` to `to`: over what is there when `replace`, else only while nothing is there
// ("A file of that name appeared meanwhile." otherwise). A rename where both lie on one file system;
// across file systems a copy through a new part file beside `to`, moved into place in one step. `from`
// is gone afterwards, whatever happened; `to` is either the whole file or as it was. Empty, or the reason.
QString move_into_place(const QString &from, const QString &to, bool replace);

// Creates `path` as a new file for writing: never an existing file or a link, readable by its owner
// alone when `owner_only`. Null with `error` set when it cannot be made.
std::unique_ptr<QFile> create_new_file(const QString &path, bool owner_only, QString *error);

// A folder of this user that nobody else may enter, for private pictures fetched to show them: made
// once per run in the shared temporary folder (or, when a folder of that name there is not this
// user's own, in this user's cache folder), emptied of what an earlier run left when it is made, and
// emptied and removed when this object goes.
class PrivateFolder {
public:
    // `parent`: where the folder is made; the shared temporary folder when empty.
    explicit PrivateFolder(QString parent = {});
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;

    // The folder, made on the first call; every call checks that it is still a real folder of this user
    // closed to others. Empty, with `error` set, when no such folder can be had.
    QString path(QString *error);
    // A name for a new file in the folder ("<prefix><random><suffix>"), not yet created; empty with
    // `error` set when there is no folder.
    QString new_file_path(const QString &prefix, const QString &suffix, QString *error);
    // Empties and removes what an earlier run (one that crashed) left where this folder is made: only
    // a real folder of this user, never one of another user or a link; nothing is made. Run at start,
    // before the folder is used.
    void remove_leftovers();

private:
    // Where the folder may be made, in order of preference.
    QStringList places() const;

    QString parent;
    QString made;
};

namespace detail {

// The platform part. The folder name of this user's private pictures folder.
QString private_folder_name();
// Makes `path` (one level) when missing and checks it: a real folder, not a link, of this user,
// narrowed to its owner when others may enter it. Empty or the reason it cannot be used.
QString ensure_private_folder(const QString &path);
// Syncs an open file to disk (best effort where the platform has no cheap way).
bool sync_file(QFile &file);
// Writes all of `data` to a file opened by `create_new_file`; empty, or the system's reason it could
// not ("No space left on device").
QString write_all(QFile &file, const char *data, std::size_t size);

} // namespace detail

} // namespace vexmira
