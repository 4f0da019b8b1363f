#include "history/history_jobs.h"

#include "core/service_call.h"

#include <QFile>

#include <filesystem>
#include <system_error>

namespace vexmira {

namespace {

constexpr int CONNECT_TIMEOUT_S = 10;
constexpr int DOWNLOAD_READ_TIMEOUT_S = 60;

// The address the picture is downloaded from, or the reason there is none.
std::pair<QString, QString> download_address(const HistoryConstants &c, const QString &url, const QString &token) {
    if (!url.startsWith(c.CLOUD_SCREENSHOT_PREFIX))
        return {url, {}};
    if (token.isEmpty())
        return {{}, QStringLiteral("Please sign in to your Vexmira account before saving a private Cloud screenshot.")};
    const ServiceReply record = fetch_object_record(url, c.USER_AGENT, token);
    if (!record.reached)
        return {{}, record.failure};
    if (record.status == 401)
        return {{}, QStringLiteral("Your Vexmira login session is no longer valid. Please sign in again.")};
    if (record.status >= 400)
        return {{}, QStringLiteral("The server answered HTTP %1.").arg(record.status)};
    if (!record.is_object)
        return {{}, record.failure};
    if (!record.ok())
        return {{}, record.error_or(QStringLiteral("Vexmira Cloud did not authorize screenshot access."))};
    const QString private_url = record.text("private_url");
    if (private_url.isEmpty())
        return {{}, QStringLiteral("Vexmira Cloud did not return a private image URL.")};
    return {private_url, {}};
}

QString human_size(qint64 bytes) {
    return bytes >= (qint64(1) << 30) ? QStringLiteral("%1 GiB").arg(bytes >> 30)
                                      : QStringLiteral("%1 MiB").arg(bytes >> 20);
}

QString stream_to(const QString &address, const QString &part_path, const QString &user_agent,
                  const std::atomic_bool *stop, qint64 max_bytes) {
    QFile part(part_path);
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return part.errorString();
    HttpRequest request = HttpRequest::get(address);
    request.connect_timeout_s = CONNECT_TIMEOUT_S;
    request.read_timeout_s = DOWNLOAD_READ_TIMEOUT_S;
    request.follow_redirects = true;
    request.set_user_agent(user_agent);
    request.max_bytes = max_bytes;
    request.cancel = stop;
    QString write_error;
    request.sink = [&](const char *data, std::size_t size) {
        if (part.write(data, qint64(size)) != qint64(size)) {
            write_error = part.errorString();
            return false;
        }
        return true;
    };
    const HttpResponse response = HttpClient().perform(request);
    if (!write_error.isEmpty())
        return write_error;
    if (response.cap_exceeded)
        return QStringLiteral("The picture is larger than %1; the download was stopped.").arg(human_size(max_bytes));
    if (response.cancelled)
        return QStringLiteral("The download was stopped.");
    if (!response.complete())
        return could_not_reach(host_of(address), response.error);
    if (response.status < 200 || response.status >= 300)
        return QStringLiteral("The server answered HTTP %1.").arg(response.status);
    if (!part.flush()) // closing below writes nothing more
        return part.errorString();
    part.close();
    if (part.error() != QFileDevice::NoError)
        return part.errorString();
    return {};
}

} // namespace

QString download_image(const HistoryConstants &constants, const QString &url, const QString &destination,
                       const QString &token, const std::atomic_bool *stop, qint64 max_bytes) {
    const QString part_path = destination + QStringLiteral(".part");
    const auto [address, refused] = download_address(constants, url, token);
    QString error = refused;
    if (error.isEmpty())
        error = stream_to(address, part_path, constants.USER_AGENT, stop, max_bytes);
    if (error.isEmpty()) {
        // One step, replacing an existing file (the user agreed to that in the save dialog).
        std::error_code code;
        std::filesystem::rename(std::filesystem::path(part_path.toStdU16String()),
                                std::filesystem::path(destination.toStdU16String()), code);
        if (code)
            error = QString::fromLocal8Bit(code.message().c_str());
    }
    if (!error.isEmpty())
        QFile::remove(part_path);
    return error;
}

SaveJob::SaveJob(HistoryConstants constants_, std::vector<std::pair<QString, QString>> pairs_, QString token_,
                 SaveCarrier *carrier_, std::shared_ptr<const std::atomic_bool> stop_)
    : constants(std::move(constants_)), pairs(std::move(pairs_)), token(std::move(token_)), carrier(carrier_),
      stop(std::move(stop_)) {
    setAutoDelete(true);
}

void SaveJob::run() {
    SaveOutcome outcome;
    for (const auto &[url, destination] : pairs) {
        const QString error = download_image(constants, url, destination, token, stop.get());
        if (error.isEmpty())
            outcome.saved << destination;
        else
            outcome.errors << url + QStringLiteral(": ") + error;
    }
    emit carrier->done(outcome);
}

} // namespace vexmira
