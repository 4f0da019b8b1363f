#pragma once

#include "core/http_client.h"
#include "core/service_config.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QThread>

namespace vexmira {

// Time-out of an upload, for connecting and again for the reply.
inline constexpr int UPLOAD_TIMEOUT_SECONDS = 60;

// The largest file one upload takes (1 GiB): the whole file is held in memory while it is sent, and a
// file of that size can still be downloaded to disk again.
inline constexpr qint64 UPLOAD_MAX_BYTES = qint64(1) << 30;

// What a successful upload reports: the object URL and the reply's values as received (null when the
// reply lacks them).
struct UploadResult {
    QString url;
    Json plan;
    Json created_at;
    Json expires_at;
};

// Sends one image to the user's private cloud space on a thread of its own. The caller starts it,
// keeps it until `finished` and then deletes it later. Exactly one of `done` and `error` is sent per
// run; the worker reads only what it was given at construction.
class UploadWorker : public QThread {
    Q_OBJECT
public:
    UploadWorker(ServiceConfig config, QByteArray data, QString filename, QString session_token,
                 QObject *parent = nullptr, QString content_type = QStringLiteral("image/png"),
                 int timeout_seconds = UPLOAD_TIMEOUT_SECONDS);

    const QByteArray &data() const { return bytes; }
    const QString &filename() const { return file_name; }
    const QString &content_type() const { return type; }

signals:
    void done(const vexmira::UploadResult &result);
    void error(const QString &message);
    // The service refused the session token (HTTP 401); sent just before `error`.
    void session_rejected();

protected:
    void run() override;

private:
    // The outcome of one upload: a result, or the message for the user.
    struct Outcome {
        bool ok = false;
        UploadResult result;
        QString message;
        bool unauthorized = false;
    };
    Outcome upload() const;

    const ServiceConfig config;
    const QByteArray bytes;
    const QString file_name;
    const QString token;
    const QString type;
    const int timeout;
};

} // namespace vexmira

Q_DECLARE_METATYPE(vexmira::UploadResult)
