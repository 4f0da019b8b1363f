/*
 * Fetches pictures over HTTP into memory or onto disk, and looks after the files and the per-user
 * folder that hold them. get_picture does the transfer and turns the client's response into one
 * error text plus flags; its two wrappers differ in the sink they pass. Disk writes share one
 * path: new_part_file claims a free name, write_all fills it, then finish_part syncs, closes and
 * moves it, so the destination name is touched only in the last step. PrivateFolder settles on one
 * place at the first successful path() call and checks it again before later use.
 */
#include "core/private_fetch.h"

#include "core/http_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>

#include <filesystem>
#include <system_error>
#include <utility>

namespace vexmira {

namespace {

constexpr int PART_NAME_TRIES = 100;

bool is_scheme(const QUrl &url, const char *scheme) {
    return url.scheme().compare(QLatin1String(scheme), Qt::CaseInsensitive) == 0;
}

// "localhost", an IPv4 address in 127.0.0.0/8 or the IPv6 loopback (hosts as QUrl gives them).
bool is_loopback_host(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || host == QLatin1String("::1"))
        return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        bool number = false;
        const int value = part.toInt(&number);
        if (!number || value < 0 || value > 255 || part.isEmpty() || part.size() > 3)
            return false;
    }
    return parts.first() == QLatin1String("127");
}

// Rounds down to whole units: 1.5 GiB reads "1 GiB", 50 MiB reads "50 MiB", and anything below 1
// MiB reads "0 MiB".
QString human_size(qint64 bytes) {
    return bytes >= (qint64(1) << 30) ? QStringLiteral("%1 GiB").arg(bytes >> 30)
                                      : QStringLiteral("%1 MiB").arg(bytes >> 20);
}

// Removes every entry of `dir` without following links: a link is removed, not what it points at.
void empty_folder(const QString &dir) {
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // isDir() follows links, so the isSymLink() test keeps a link to a folder out of the
        // recursive removal.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

} // namespace

QString private_address_refusal(const QString &address, const QString &site) {
    const QUrl url(address);
    if (is_scheme(url, "https"))
        return {};
    const QUrl service(site);
    // Both ends must be plain http: an https site on loopback does not permit an http picture
    // address. Only the site's host is tested here, not the picture's.
    if (is_scheme(url, "http") && is_scheme(service, "http") && is_loopback_host(service.host()))
        return {};
    return QStringLiteral("Vexmira Cloud gave an address for this private picture that is not secure "
                          "(https); the picture was not fetched.");
}

PictureResult get_picture(const PictureGet &get, const std::function<bool(const char *, std::size_t)> &sink) {
    PictureResult out;
    // An empty site marks a public address, which skips the https rule. A refusal returns before
    // any request is made, so the status stays 0.
    if (!get.site.isEmpty()) {
        out.error = private_address_refusal(get.address, get.site);
        if (!out.ok())
            return out;
    }
    HttpRequest request = HttpRequest::get(get.address);
    request.connect_timeout_s = get.connect_timeout_s;
    request.read_timeout_s = get.read_timeout_s;
    // The client follows redirects only within the same scheme or from http up to https.
    request.follow_redirects = true;
    request.set_user_agent(get.user_agent);
    request.max_bytes = get.max_bytes;
    request.cancel = get.cancel;
    request.sink = sink;
    const HttpResponse response = HttpClient().perform(request);
    out.status = response.reached ? response.status : 0;
    // The order of these tests decides which message is shown. An error status is tested before
    // complete(), so a 404 is reported as an answer from the server and not as unreachable, which
    // callers may take as a reason to try again.
    if (response.cap_exceeded && response.received > get.max_bytes) {
        out.too_large = true;
        out.error = QStringLiteral("The picture is larger than %1; the download was stopped.").arg(human_size(get.max_bytes));
    } else if (response.sink_stopped) {
        out.error = QStringLiteral("The download was stopped.");
    } else if (response.cancelled) {
        out.error = QStringLiteral("The download was stopped.");
    } else if (response.reached && (response.status < 200 || response.status >= 300)) {
        out.error = QStringLiteral("The server answered HTTP %1.").arg(response.status);
    } else if (!response.complete()) {
        out.unreachable = true;
        out.error = could_not_reach(host_of(get.address), response.error);
    }
    return out;
}

PictureResult get_picture_bytes(const PictureGet &get, QByteArray *bytes) {
    bytes->clear();
    PictureResult out = get_picture(get, [bytes](const char *data, std::size_t size) {
        bytes->append(data, qsizetype(size));
        return true;
    });
    // A transfer that broke off may already have appended part of the body; it is dropped so that
    // no caller sees half a picture.
    if (!out.ok())
        bytes->clear();
    return out;
}

namespace {

// A new part file beside `destination`: "<destination>.part", or "<destination>.<n>.part" when that
// name is taken (an existing file or link there is left alone). Null with `error` set when none can be made.
std::unique_ptr<QFile> new_part_file(const QString &destination, bool owner_only, QString *part_path, QString *error) {
    // Tries "x.png.part", then "x.png.1.part" and so on up to "x.png.99.part".
    for (int n = 0; n < PART_NAME_TRIES; ++n) {
        *part_path = n == 0 ? destination + QStringLiteral(".part") : destination + QStringLiteral(".%1.part").arg(n);
        // exists() follows links and is false for one whose target is missing, so isSymLink() is
        // needed for such a name to count as taken.
        if (QFileInfo(*part_path).exists() || QFileInfo(*part_path).isSymLink())
            continue;
        // The test above can be outdated by now; the exclusive creation is what really claims the
        // name. A failure moves on to the next name and keeps its reason in `error`, which a later
        // success clears.
        if (std::unique_ptr<QFile> part = create_new_file(*part_path, owner_only, error)) {
            error->clear();
            return part;
        }
    }
    // Still empty only when every name was taken and no creation was attempted; otherwise the last
    // system reason is returned.
    if (error->isEmpty())
        *error = QStringLiteral("No free name for the part file of %1.").arg(QDir::toNativeSeparators(destination));
    return nullptr;
}

std::filesystem::path fs_path(const QString &path) { return std::filesystem::path(path.toStdU16String()); }

QString code_text(const std::error_code &code) { return QString::fromLocal8Bit(code.message().c_str()); }

// Puts the file `from` at `to` in one step on one file system: a rename over what is there, or when not
// `replace` a second name that fails if `to` exists, then `from` unnamed. `code` says why it failed.
void place(const QString &from, const QString &to, bool replace, std::error_code &code) {
    if (replace) {
        std::filesystem::rename(fs_path(from), fs_path(to), code);
        return;
    }
    // The link creation itself fails when `to` exists, so there is no gap between checking and
    // claiming the name. Until `from` is removed below, both names lead to the same file.
    std::filesystem::create_hard_link(fs_path(from), fs_path(to), code);
    if (code == std::errc::operation_not_permitted || code == std::errc::operation_not_supported) {
        // A file system without second names: a check and a rename, as close as it allows.
        if (QFileInfo(to).exists() || QFileInfo(to).isSymLink()) {
            code = std::make_error_code(std::errc::file_exists);
            return;
        }
        code.clear();
        std::filesystem::rename(fs_path(from), fs_path(to), code);
        return;
    }
    if (!code)
        std::filesystem::remove(fs_path(from), code);
}

QString place_error(const std::error_code &code) {
    return code == std::errc::file_exists ? QStringLiteral("A file of that name appeared meanwhile.") : code_text(code);
}

// Syncs and closes a written part file and moves it to `destination`; on any failure the part file
// goes. Empty, or the reason.
QString finish_part(QFile &part, const QString &part_path, const QString &destination, QString error,
                    bool replace = true) {
    // An error handed in by the caller skips the sync and the move, but the file is still closed
    // and removed, so callers can come here after a failed write too. The sync precedes the move
    // so that the final name is not given to data still waiting to reach the disk.
    if (error.isEmpty() && !detail::sync_file(part))
        error = part.errorString();
    part.close();
    // Closing can itself fail, so the file's error state is read once more before the move.
    if (error.isEmpty() && part.error() != QFileDevice::NoError)
        error = part.errorString();
    if (error.isEmpty()) {
        std::error_code code;
        place(part_path, destination, replace, code);
        if (code)
            error = place_error(code);
    }
    if (!error.isEmpty())
        QFile::remove(part_path);
    return error;
}

} // namespace

PictureResult download_picture(const PictureGet &get, const QString &destination, bool owner_only) {
    PictureResult out;
    QString part_path;
    const std::unique_ptr<QFile> part = new_part_file(destination, owner_only, &part_path, &out.error);
    if (!part)
        return out;
    QString write_error;
    // The sink returns false at the first failed write, which ends the transfer at once instead of
    // downloading the rest for nothing.
    out = get_picture(get, [&](const char *data, std::size_t size) {
        write_error = detail::write_all(*part, data, size);
        return write_error.isEmpty();
    });
    // get_picture knows only that the sink stopped it; the write's own reason, such as a full
    // disk, replaces that general message.
    if (!write_error.isEmpty())
        out.error = write_error;
    // Called after a failed transfer as well, since this is what closes and removes the part file.
    out.error = finish_part(*part, part_path, destination, out.error);
    return out;
}

QString replace_with_bytes(const QString &path, const QByteArray &bytes) {
    QString part_path, error;
    const std::unique_ptr<QFile> part = new_part_file(path, false, &part_path, &error);
    if (!part)
        return error;
    // The write runs first and its result becomes the `error` argument, so a failed write leads
    // straight to removal of the part file.
    return finish_part(*part, part_path, path, detail::write_all(*part, bytes.constData(), std::size_t(bytes.size())));
}

QString move_into_place(const QString &from, const QString &to, bool replace) {
    std::error_code code;
    place(from, to, replace, code);
    // Any outcome but a cross-device one is final. After a successful move `from` no longer exists
    // and the removal does nothing; after a failure it discards the file.
    if (code != std::errc::cross_device_link) {
        QFile::remove(from);
        return code ? place_error(code) : QString();
    }
    QString part_path, error;
    const std::unique_ptr<QFile> part = new_part_file(to, false, &part_path, &error);
    QFile source(from);
    if (part && !source.open(QIODevice::ReadOnly))
        error = source.errorString();
    if (part && error.isEmpty()) {
        QByteArray chunk;
        // Copies 1 MiB at a time: a 2.5 MiB file gives chunks of 1, 1 and 0.5 MiB, then an empty
        // one. An empty chunk means either the end or a read error, so source.error() is asked
        // afterwards.
        while (error.isEmpty() && !(chunk = source.read(qint64(1) << 20)).isEmpty())
            error = detail::write_all(*part, chunk.constData(), std::size_t(chunk.size()));
        if (error.isEmpty() && source.error() != QFileDevice::NoError)
            error = source.errorString();
    }
    source.close();
    QFile::remove(from);
    if (!part)
        return error;
    // A copy error from above is passed on, so an incomplete copy is removed and never reaches
    // `to`.
    return finish_part(*part, part_path, to, error, replace);
}

PrivateFolder::PrivateFolder(QString parent_) : parent(std::move(parent_)) {}

PrivateFolder::~PrivateFolder() {
    // An empty `made` means path() never succeeded, so there is nothing to clear. The check comes
    // before the emptying because the name could by now lead to a link or another user's folder.
    if (made.isEmpty() || !detail::ensure_private_folder(made).isEmpty())
        return;
    empty_folder(made);
    QDir().rmdir(made);
}

QStringList PrivateFolder::places() const {
    QStringList out;
    out << QDir(parent.isEmpty() ? QDir::tempPath() : parent).filePath(detail::private_folder_name());
    if (parent.isEmpty()) {
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        // The cache folder's own parents are made here because ensure_private_folder makes one
        // level only.
        if (!cache.isEmpty() && QDir().mkpath(cache))
            out << QDir(cache).filePath(QStringLiteral("private-pictures"));
    }
    return out;
}

void PrivateFolder::remove_leftovers() {
    for (const QString &place : places()) {
        // The folder in use by this object is skipped, or its current pictures would go.
        if (place == made)
            continue;
        const QFileInfo info(place);
        // Only a folder of this user is touched; a missing one is not made.
        if ((!info.exists() && !info.isSymLink()) || !detail::ensure_private_folder(place).isEmpty())
            continue;
        empty_folder(place);
        QDir().rmdir(place);
    }
}

QString PrivateFolder::path(QString *error) {
    // Once chosen, the place does not change: if it fails the check later, the call fails rather
    // than moving to another folder, where earlier paths would not lead.
    if (!made.isEmpty()) {
        const QString problem = detail::ensure_private_folder(made);
        if (problem.isEmpty())
            return made;
        *error = problem;
        return {};
    }
    QStringList problems;
    for (const QString &place : places()) {
        const QString problem = detail::ensure_private_folder(place);
        if (problem.isEmpty()) {
            // What an earlier run left (after a crash) goes now.
            empty_folder(place);
            made = place;
            return made;
        }
        // Each refused place adds its reason, so the final message explains all of them.
        problems << problem;
    }
    *error = QStringLiteral("Vexmira could not make a private folder for the picture: ") +
             problems.join(QStringLiteral("; "));
    return {};
}

QString PrivateFolder::new_file_path(const QString &prefix, const QString &suffix, QString *error) {
    const QString folder = path(error);
    if (folder.isEmpty())
        return {};
    QString name;
    do {
        // A random 64-bit number in base 36 takes at most 13 characters. The loop draws again if
        // the name is taken, even by a link without a target.
        name = QDir(folder).filePath(prefix + QString::number(QRandomGenerator::global()->generate64(), 36) + suffix);
    } while (QFileInfo(name).exists() || QFileInfo(name).isSymLink());
    return name;
}

} // namespace vexmira
