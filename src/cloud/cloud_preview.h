#pragma once

#include "cloud/cloud_jobs.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QStringList>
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

// The previews shown lately, by object id, held up to a number of bytes: the least recently used go first
// (the newest is kept even when it alone is larger).
class PreviewCache {
public:
    explicit PreviewCache(qsizetype limit) : max_bytes(limit) {}

    // The preview for an id, now the most recently used; null when it is not held.
    const QImage *find(const QString &id);
    void insert(const QString &id, const QImage &image);
    qsizetype bytes() const { return held_bytes; }

private:
    const qsizetype max_bytes;
    QHash<QString, QImage> images;
    QStringList order; // least recently used first
    qsizetype held_bytes = 0;
};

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
