/*
 * Sends one file to the cloud service on its own thread and reports how it went by signals. run()
 * calls upload(), which turns each outcome into a value instead of emitting, and then emits either
 * done or error. A rejected session adds session_rejected just before error.
 */
#include "cloud/upload_worker.h"

#include "core/cloud_reply.h"

#include <exception>

namespace vexmira {

namespace {

// The object id as text: a non-empty string, or a whole number; empty otherwise.
QString object_id_of(const ServiceReply &reply) {
    const Json *id = reply.find("object_id");
    // A whole number such as 42 becomes "42"; a fraction, a boolean or null counts as no id.
    if (id && id->is_string())
        return QString::fromStdString(id->get<std::string>());
    if (id && id->is_number_integer())
        return QString::fromStdString(id->dump());
    return {};
}

} // namespace

UploadWorker::UploadWorker(ServiceConfig config_, QByteArray data, QString filename, QString session_token,
                           QObject *parent, QString content_type, int timeout_seconds)
    : QThread(parent), config(std::move(config_)), bytes(std::move(data)), file_name(std::move(filename)),
      token(std::move(session_token)), type(std::move(content_type)), timeout(timeout_seconds) {
    // Needed so that done can carry its result through a queued connection to a receiver in
    // another thread.
    qRegisterMetaType<UploadResult>();
}

void UploadWorker::run() {
    Outcome outcome;
    // An exception leaving a thread's run() would end the whole program, so it becomes an ordinary
    // failure message.
    try {
        outcome = upload();
    } catch (const std::exception &e) {
        outcome =
            Outcome{false, {}, QStringLiteral("Vexmira Cloud upload failed: ") + QString::fromUtf8(e.what())};
    }
    if (outcome.ok) {
        emit done(outcome.result);
        return;
    }
    if (outcome.unauthorized)
        emit session_rejected();
    emit error(outcome.message);
}

UploadWorker::Outcome UploadWorker::upload() const {
    const auto failed = [](const QString &message) { return Outcome{false, {}, message}; };
    if (token.isEmpty())
        return failed(QStringLiteral("Please log in to your Vexmira account before uploading."));

    HttpRequest q;
    q.method = "POST";
    q.url = config.site + QStringLiteral("/v1/cloud/screenshots");
    q.parts.push_back({"file", file_name.toUtf8(), type.toUtf8(), bytes});
    q.set_bearer(token);
    // The same number of seconds limits connecting and reading separately, so it is not a limit on
    // the whole upload.
    q.connect_timeout_s = timeout;
    q.read_timeout_s = timeout;
    const ServiceReply reply = read_envelope(HttpClient().perform(q), q.url);
    // The order of checks matters: a status means something only once the service was reached, and
    // 401 and 413 must come before the general test for 400 and above, which would swallow them. A
    // lower status still fails if the reply itself does not say ok.
    if (!reply.reached)
        return failed(could_not_reach(QStringLiteral("Vexmira Cloud"), reply.client_error));
    if (reply.status == 401) {
        Outcome rejected = failed(QStringLiteral("Your Vexmira login session is no longer valid. Please log in again."));
        rejected.unauthorized = true;
        return rejected;
    }
    if (reply.status == 413)
        return failed(reply.error_or(QStringLiteral("Vexmira Cloud storage quota exceeded.")));
    if (reply.status >= 400)
        return failed(reply.error_or(QStringLiteral("Vexmira Cloud upload failed (HTTP %1).").arg(reply.status)));
    if (!reply.ok())
        return failed(reply.error_or(QStringLiteral("Vexmira Cloud did not confirm the upload.")));
    // An id that cannot be one segment of the object URL (blank, control characters, a dot segment)
    // is no id: the stored link, "Copy last link" and the balloon must name this upload alone.
    const QString url = config.object_url(object_id_of(reply));
    if (url.isEmpty())
        return failed(QStringLiteral("Vexmira Cloud did not return an object ID."));

    Outcome outcome;
    outcome.ok = true;
    outcome.result = UploadResult{url, reply.value("plan"), reply.value("created_at"),
                                  reply.value("expires_at")};
    return outcome;
}

} // namespace vexmira
