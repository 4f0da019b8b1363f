#include "cloud/upload_worker.h"

#include <exception>

namespace vexmira {

namespace {

// The reply's `error` text, or the fall-back when it has none.
QString error_or(const Json &data, const QString &fallback) {
    const QString text = json_text(data, "error");
    return text.isEmpty() ? fallback : text;
}

Json member(const Json &data, const char *key) {
    const auto it = data.find(key);
    return it == data.end() ? Json() : *it;
}

// The object id as text: a non-empty string, or a whole number; empty otherwise.
QString object_id_of(const Json &data) {
    const auto it = data.find("object_id");
    if (it == data.end())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer())
        return QString::fromStdString(it->dump());
    return {};
}

} // namespace

UploadWorker::UploadWorker(ServiceConfig config_, QByteArray data, QString filename, QString session_token,
                           QObject *parent, QString content_type, int timeout_seconds)
    : QThread(parent), config(std::move(config_)), bytes(std::move(data)), file_name(std::move(filename)),
      token(std::move(session_token)), type(std::move(content_type)), timeout(timeout_seconds) {
    qRegisterMetaType<UploadResult>();
}

void UploadWorker::run() {
    Outcome outcome;
    try {
        outcome = upload();
    } catch (const std::exception &e) {
        outcome =
            Outcome{false, {}, QStringLiteral("Vexmira Cloud upload failed: ") + QString::fromUtf8(e.what())};
    }
    if (outcome.ok)
        emit done(outcome.result);
    else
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
    q.connect_timeout_s = timeout;
    q.read_timeout_s = timeout;
    const HttpResponse r = HttpClient().perform(q);
    if (!r.complete())
        return failed(could_not_reach(QStringLiteral("Vexmira Cloud"), r.error));

    const Json data = json_object_or_empty(r.body);
    if (r.status == 401)
        return failed(QStringLiteral("Your Vexmira login session is no longer valid. Please log in again."));
    if (r.status == 413)
        return failed(error_or(data, QStringLiteral("Vexmira Cloud storage quota exceeded.")));
    if (r.status >= 400)
        return failed(error_or(data, QStringLiteral("Vexmira Cloud upload failed (HTTP %1).").arg(r.status)));
    const auto ok = data.find("ok");
    if (ok == data.end() || !ok->is_boolean() || !ok->get<bool>())
        return failed(error_or(data, QStringLiteral("Vexmira Cloud did not confirm the upload.")));
    const QString object_id = object_id_of(data);
    if (object_id.isEmpty())
        return failed(QStringLiteral("Vexmira Cloud did not return an object ID."));

    Outcome outcome;
    outcome.ok = true;
    outcome.result = UploadResult{config.object_url(object_id), member(data, "plan"),
                                  member(data, "created_at"), member(data, "expires_at")};
    return outcome;
}

} // namespace vexmira
