/*
 * Fetches a private picture on a pool thread, scales it to the preview's room and hands the result
 * over by signal, while a separate cache keeps finished previews within a byte limit. The job
 * never touches the cache, so storing a result is up to the receiver.
 */
#include "cloud/cloud_preview.h"

#include <utility>

namespace vexmira {

QImage preview_image(const QByteArray &bytes, QSize room) {
    QImage full;
    if (!full.loadFromData(bytes))
        return QImage();
    return full.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The pointer leads into the hash: use it before the next insert, which may move or evict the
// image.
const QImage *PreviewCache::find(const QString &id) {
    const auto it = images.constFind(id);
    if (it == images.constEnd())
        return nullptr;
    order.removeOne(id);
    order.append(id);
    return &*it;
}

void PreviewCache::insert(const QString &id, const QImage &image) {
    if (const auto old = images.constFind(id); old != images.constEnd()) {
        held_bytes -= old->sizeInBytes();
        order.removeOne(id);
    }
    images.insert(id, image);
    order.append(id);
    held_bytes += image.sizeInBytes();
    // With a limit of 10, images of 4 and 4 and a new 5 make 13; dropping the first leaves 9.
    while (held_bytes > max_bytes && order.size() > 1) {
        const QString oldest = order.takeFirst();
        held_bytes -= images.take(oldest).sizeInBytes();
    }
}

PreviewJob::PreviewJob(ServiceConfig config_, QString object_id_, QString token_, QSize room_,
                       PreviewCarrier *carrier_)
    : config(std::move(config_)), object_id(std::move(object_id_)), token(std::move(token_)), room(room_),
      carrier(carrier_) {
    setAutoDelete(true);
}

void PreviewJob::run() {
    PreviewResult result;
    {
        // The inner scope frees the fetched bytes before the result is emitted.
        const FetchResult fetched = fetch_private_image(config, object_id, token);
        result.unauthorized = fetched.unauthorized;
        if (fetched.ok)
            result.image = preview_image(fetched.bytes, room);
    }
    result.ok = !result.image.isNull();
    emit carrier->done(result);
}

} // namespace vexmira
