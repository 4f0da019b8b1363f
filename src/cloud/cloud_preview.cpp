#include "cloud/cloud_preview.h"

#include <utility>

namespace vexmira {

QImage preview_image(const QByteArray &bytes, QSize room) {
    QImage full;
    if (!full.loadFromData(bytes))
        return QImage();
    return full.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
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
        const FetchResult fetched = fetch_private_image(config, object_id, token);
        result.unauthorized = fetched.unauthorized;
        if (fetched.ok)
            result.image = preview_image(fetched.bytes, room);
    }
    result.ok = !result.image.isNull();
    emit carrier->done(result);
}

} // namespace vexmira
