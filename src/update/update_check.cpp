/*
 * Compares versions, picks the installer's arguments, fetches the version record and downloads a
 * package. During a download the HTTP client calls two lambdas: one judges the announced length,
 * the other gathers the body into chunks that are written and hashed. They leave their findings in
 * shared local variables, which are read after the transfer to choose the error. The path is
 * returned only once the digest, and with a key the signature, has matched.
 */
#include "update/update_check.h"

#include "core/cloud_reply.h"
#include "core/app_info.h"
#include "core/app_paths.h"
#include "update/ed25519.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStorageInfo>
#include <QUrl>
#include <QUrlQuery>

namespace vexmira {

QString updates_title() {
    return APP_NAME + QStringLiteral(" updates");
}

QString update_title() {
    return APP_NAME + QStringLiteral(" update");
}

QString fingerprint_mismatch_message() {
    return QStringLiteral("the download did not match its published fingerprint (it may be damaged) - "
                          "please try again later");
}

QString signature_mismatch_message() {
    return QStringLiteral("the download is not signed with the publisher's key - it was not installed");
}

QString unsigned_package_message() {
    return QStringLiteral("the update carries no valid publisher signature - nothing was downloaded or installed");
}

std::vector<qint64> version_tuple(const QString &version) {
    std::vector<qint64> out;
    const QStringList parts = version.trimmed().split(QLatin1Char('.'));
    for (const QString &part : parts) {
        qint64 value = 0;
        for (const QChar c : part) {
            // Other characters are skipped, so "2rc3" reads as 23. The bound is tested before
            // multiplying: a value below 2^56 times ten still fits in 64 bits, and further digits
            // of an overlong number are dropped.
            if (c >= u'0' && c <= u'9' && value < (qint64(1) << 56))
                value = value * 10 + (c.unicode() - u'0');
        }
        out.push_back(value);
    }
    return out;
}

// Parts compare as numbers, so 1.10 is newer than 1.9; 1.2.0 is newer than 1.2, because it has one
// part more.
bool version_newer(const QString &candidate, const QString &current) {
    // std::vector compares element by element, a prefix being the smaller.
    return version_tuple(candidate) > version_tuple(current);
}

QString install_kind_for(bool windows, const QString &exe_dir) {
    if (!installed_package_in(exe_dir, windows))
        return {};
    return windows ? INSTALL_WINDOWS : INSTALL_DEB;
}

QString install_kind() {
    if (!installed_package())
        return {};
    return WINDOWS ? INSTALL_WINDOWS : INSTALL_DEB;
}

QStringList windows_installer_arguments(const QString &app_dir, const QProcessEnvironment &env) {
    bool all_users = false;
    for (const char *name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
        const QString folder = env.value(QLatin1String(name));
        // A comparison of text: app_dir must use the same separators as the variables. Unset
        // variables are passed over, since every path starts with an empty text.
        if (!folder.isEmpty() && app_dir.startsWith(folder, Qt::CaseInsensitive))
            all_users = true;
    }
    return {QStringLiteral("/SILENT"),
            QStringLiteral("/SUPPRESSMSGBOXES"),
            QStringLiteral("/NORESTART"),
            QStringLiteral("/RELAUNCH=1"),
            QStringLiteral("/DIR=") + app_dir,
            all_users ? QStringLiteral("/ALLUSERS") : QStringLiteral("/CURRENTUSER")};
}

std::optional<Json> fetch_record(const QString &update_url, const QString &user_agent, qint64 unix_time,
                                 int timeout_s) {
    QUrl url(update_url);
    QUrlQuery query(url);
    // A "t" already in the address is replaced, not doubled, and other parameters stay. A new time
    // makes a new address, so a cache that goes by address holds no old record for it.
    query.removeAllQueryItems(QStringLiteral("t"));
    query.addQueryItem(QStringLiteral("t"), QString::number(unix_time));
    url.setQuery(query);

    HttpRequest request = HttpRequest::get(url.toString(QUrl::FullyEncoded));
    request.set_user_agent(user_agent);
    request.connect_timeout_s = timeout_s;
    request.read_timeout_s = timeout_s;
    request.max_bytes = RECORD_MAX_BYTES;
    const HttpResponse response = HttpClient().perform(request);
    if (!response.complete() || response.status < 200 || response.status >= 300)
        return std::nullopt;
    Json record = parse_reply(response.body);
    if (record.is_discarded() || !record.is_object() || json_text(record, "version").isEmpty())
        return std::nullopt;
    return record;
}

namespace {

QString size_text(qint64 bytes) {
    // Only whole mebibytes are shortened: 536870912 gives "512 MiB", while 536870913 is shown in
    // bytes.
    if (bytes >= (qint64(1) << 20) && bytes % (qint64(1) << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString too_large_message(qint64 max_bytes) {
    return QStringLiteral("the download is larger than %1, more than any package of %2")
        .arg(size_text(max_bytes), APP_NAME);
}

QString no_space_message(const QString &folder, qint64 needed) {
    return QStringLiteral("there is not enough free space in %1 for %2")
        .arg(QDir::toNativeSeparators(folder), size_text(needed));
}

} // namespace

DownloadOutcome download_package(const DownloadJob &job, const std::atomic_bool &cancelled,
                                 const std::function<void(int)> &progress) {
    // Each failing return below goes through here, so the outcome's path is empty then. This
    // includes a cancel before the start, which also removes a file that already lay at the
    // destination.
    const auto fail = [&job](const QString &error) {
        QFile::remove(job.dest);
        return DownloadOutcome{QString(), error};
    };
    if (cancelled.load())
        return fail(QStringLiteral("cancelled"));
    QFile file(job.dest);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("Could not write %1: %2").arg(job.dest, file.errorString()));

    QCryptographicHash digest(QCryptographicHash::Sha256);
    const QString folder = QFileInfo(job.dest).absolutePath();
    qint64 total = 0;
    QString refused; // why the announced length is not taken in
    qint64 written = 0;
    QByteArray chunk;
    chunk.reserve(DOWNLOAD_CHUNK);
    bool was_cancelled = false;
    QString write_error;
    // Writes the gathered chunk; false stops the transfer.
    const auto flush = [&]() {
        if (cancelled.load()) {
            was_cancelled = true;
            return false;
        }
        // A short write counts as a failure too. Only a chunk accepted in full is hashed, which
        // keeps the digest in step with the file.
        if (file.write(chunk) != chunk.size()) {
            write_error = QStringLiteral("Could not write %1: %2").arg(job.dest, file.errorString());
            return false;
        }
        digest.addData(chunk);
        written += chunk.size();
        chunk.clear();
        // With 1000000 bytes announced, the first full chunk of 262144 reports 26. Without a
        // length nothing is reported, and 100 can arrive before the digest and signature are
        // checked.
        if (total > 0 && progress)
            progress(int(written * 100 / total));
        return true;
    };

    HttpRequest request = HttpRequest::get(job.url);
    request.set_user_agent(job.user_agent);
    request.connect_timeout_s = job.connect_timeout_s;
    request.read_timeout_s = job.read_timeout_s;
    request.follow_redirects = true;
    request.cancel = &cancelled;
    request.max_bytes = job.max_bytes;
    request.on_headers = [&](int status, const std::vector<std::pair<QByteArray, QByteArray>> &headers) {
        // Starts afresh at each call, so that a further set of headers, as after a redirect, does
        // not inherit an earlier length or refusal.
        total = 0;
        refused.clear();
        for (const auto &[name, value] : headers) {
            // The names must arrive in lower case. A value that is not a number gives 0, which
            // counts as an unknown length.
            if (name == "content-length")
                total = value.toLongLong();
        }
        // An error status is left for the checks after the transfer, and an unknown length leaves
        // only the limit on the received bytes.
        if (status < 200 || status >= 300 || total <= 0)
            return;
        if (total > job.max_bytes)
            refused = too_large_message(job.max_bytes);
        else if (const QStorageInfo volume(folder); volume.isValid() && volume.bytesAvailable() >= 0 &&
                                                    total > volume.bytesAvailable())
            refused = no_space_message(folder, total);
    };
    request.sink = [&](const char *data, std::size_t size) {
        // A refused length stops the transfer at the first bytes of the body, before anything is
        // written.
        if (!refused.isEmpty())
            return false;
        while (size > 0) {
            // Fills the chunk exactly: with 262000 bytes gathered and 1000 arriving, 144 complete
            // it and 856 start the next. A successful flush empties the chunk, so there is room
            // again on the next pass.
            const std::size_t take = std::min<std::size_t>(size, std::size_t(DOWNLOAD_CHUNK - chunk.size()));
            chunk.append(data, qsizetype(take));
            data += take;
            size -= take;
            if (chunk.size() == DOWNLOAD_CHUNK && !flush())
                return false;
        }
        return true;
    };
    const HttpResponse response = HttpClient().perform(request);
    // The order of these checks matters. A transfer stopped by the lambdas is also incomplete, so
    // their own reasons come before the response's general error, and a cancel comes before them
    // all.
    if (was_cancelled || response.cancelled || cancelled.load())
        return fail(QStringLiteral("cancelled"));
    if (!write_error.isEmpty())
        return fail(write_error);
    if (!refused.isEmpty())
        return fail(refused);
    if (response.cap_exceeded)
        return fail(too_large_message(job.max_bytes));
    if (!response.reached)
        return fail(could_not_reach(host_of(job.url), response.error));
    if (response.status < 200 || response.status >= 300)
        return fail(QStringLiteral("The server answered HTTP %1.").arg(response.status));
    if (!response.complete())
        return fail(response.error);
    // The rest, shorter than a full chunk, is written only after a complete transfer. This flush
    // can fail for either reason, a cancel or a write error.
    if (!chunk.isEmpty() && !flush())
        return fail(was_cancelled ? QStringLiteral("cancelled") : write_error);
    // QFile buffers its writes, so a full disk may show only here. The file must be closed before
    // it is opened again for the signature.
    if (!file.flush()) {
        file.close();
        return fail(QStringLiteral("Could not write %1: %2").arg(job.dest, file.errorString()));
    }
    file.close();
    // The computed digest is lower-case hexadecimal, hence the published text is trimmed and
    // lowered. An empty one never matches.
    if (QString::fromLatin1(digest.result().toHex()) != job.sha256.trimmed().toLower())
        return fail(fingerprint_mismatch_message());
    // Without a key the digest alone decides, and a signature in the job is ignored.
    if (!job.public_key.isEmpty()) {
        // Ed25519 signs the whole message at once: the file is read through a mapping.
        QFile written_file(job.dest);
        bool verified = false;
        if (written_file.open(QIODevice::ReadOnly)) {
            const qint64 size = written_file.size();
            // An empty file cannot be mapped, so it is checked as a null pointer with size 0. If
            // mapping a longer file fails, the download stays unverified and is rejected.
            const uchar *bytes = size > 0 ? written_file.map(0, size) : nullptr;
            if (size == 0 || bytes)
                verified = ed25519_verify(job.public_key.toStdString(), job.signature.toStdString(), bytes,
                                          std::size_t(size));
            written_file.close();
        }
        if (!verified)
            return fail(signature_mismatch_message());
    }
    return {job.dest, QString()};
}

} // namespace vexmira
