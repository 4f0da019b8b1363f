/*
 * Downloads saved pictures, one pair of URL and destination after another, on whatever thread runs
 * the job. Each URL is first turned into a download address: a private Cloud URL costs one request
 * for its object record, other URLs pass through unchanged. Only the address and site go on to the
 * transfer, so the session token ends at the record request. Results are gathered per pair and
 * handed over in a single signal at the end.
 */
#include "history/history_jobs.h"

#include "core/service_call.h"

#include <utility>

namespace vexmira {

namespace {

constexpr int CONNECT_TIMEOUT_S = 10;
constexpr int DOWNLOAD_READ_TIMEOUT_S = 60;

// An empty `address` means refusal, and only then does `refused` hold the reason to show.
struct Address {
    QString address;
    QString site; // set for a private address: it must stay on a secure path
    DownloadResult refused;
};

// The address the picture is downloaded from, or the reason there is none.
Address download_address(const HistoryConstants &c, const QString &url, const QString &token) {
    const auto refuse = [](const QString &why, bool unauthorized = false) {
        return Address{{}, {}, DownloadResult{why, unauthorized}};
    };
    if (!url.startsWith(c.CLOUD_SCREENSHOT_PREFIX))
        return {url, {}, {}};
    if (token.isEmpty())
        return refuse(QStringLiteral("Please sign in to your Vexmira account before saving a private Cloud screenshot."));
    const ServiceReply record = fetch_object_record(url, c.USER_AGENT, token);
    if (!record.reached)
        return refuse(record.failure);
    // Tested before the general check for 400 and above, which would also catch 401 but lose the
    // flag that the session was refused.
    if (record.status == 401)
        return refuse(QStringLiteral("Your Vexmira login session is no longer valid. Please sign in again."), true);
    if (record.status >= 400)
        return refuse(QStringLiteral("The server answered HTTP %1.").arg(record.status));
    if (!record.is_object)
        return refuse(record.failure);
    if (!record.ok())
        return refuse(record.error_or(QStringLiteral("Vexmira Cloud did not authorize screenshot access.")));
    const QString private_url = record.text("private_url");
    if (private_url.isEmpty())
        return refuse(QStringLiteral("Vexmira Cloud did not return a private image URL."));
    return {private_url, c.SITE, {}};
}

} // namespace

DownloadResult download_image(const HistoryConstants &constants, const QString &url, const QString &destination,
                              const QString &token, const std::atomic_bool *stop, qint64 max_bytes, bool owner_only) {
    const Address address = download_address(constants, url, token);
    if (address.address.isEmpty())
        return address.refused;
    PictureGet get;
    get.address = address.address;
    get.site = address.site;
    get.user_agent = constants.USER_AGENT;
    get.connect_timeout_s = CONNECT_TIMEOUT_S;
    get.read_timeout_s = DOWNLOAD_READ_TIMEOUT_S;
    get.max_bytes = max_bytes;
    get.cancel = stop;
    // The flag is false here even if the transfer fails, because it speaks only of the session
    // token, which this request does not carry.
    return {download_picture(get, destination, owner_only).error, false};
}

SaveJob::SaveJob(HistoryConstants constants_, std::vector<std::pair<QString, QString>> pairs_, QString token_,
                 SaveCarrier *carrier_, std::shared_ptr<const std::atomic_bool> stop_, bool owner_only_)
    : constants(std::move(constants_)), pairs(std::move(pairs_)), token(std::move(token_)), carrier(carrier_),
      stop(std::move(stop_)), owner_only(owner_only_) {
    // The thread pool deletes the job after `run`, so a pointer to it must not be used once it has
    // been started.
    setAutoDelete(true);
}

void SaveJob::run() {
    SaveOutcome outcome;
    for (const auto &[url, destination] : pairs) {
        const DownloadResult result =
            download_image(constants, url, destination, token, stop.get(), MAX_IMAGE_DOWNLOAD, owner_only);
        if (result.error.isEmpty())
            outcome.saved << destination;
        else
            outcome.errors << url + QStringLiteral(": ") + result.error;
        // Once one pair has set the flag, later successes do not clear it.
        outcome.unauthorized = outcome.unauthorized || result.unauthorized;
    }
    emit carrier->done(outcome);
}

} // namespace vexmira
