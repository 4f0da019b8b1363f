#pragma once

#include "cloud/cloud_jobs.h"

#include <QByteArray>
#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QRunnable>
#include <QSize>
#include <QString>

namespace vexmira {

// The hover preview of a private file: the picture already scaled to the preview's room, or nothing.
struct PreviewResult {
    bool ok = false;
    QImage image;
    bool unauthorized = false; // the object record was refused with HTTP 401
};

// Decodes image bytes and scales the picture to fit `room`, keeping its aspect ratio, with smooth
// filtering. Null when the bytes are no image.
QImage preview_image(const QByteArray &bytes, QSize room);

// The signal carrier of a preview: created on the GUI thread, it hands the result over there.
class PreviewCarrier : public QObject {
    Q_OBJECT
signals:
    void done(const vexmira::PreviewResult &result);
};

// Fetches a private file and makes its preview on a thread pool: the full-size picture lives only here,
// never on the GUI thread. It reads only what it was given.
class PreviewJob : public QRunnable {
public:
    PreviewJob(ServiceConfig config, QString object_id, QString token, QSize room, PreviewCarrier *carrier);
    void run() override;

private:
    const ServiceConfig config;
    const QString object_id;
    const QString token;
    const QSize room;
    PreviewCarrier *const carrier;
};

} // namespace vexmira

Q_DECLARE_METATYPE(vexmira::PreviewResult)
