#include "history/thumbnail_cache.h"

#include "core/thread_priority.h"
#include "core/cloud_reply.h"
#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/http_client.h"
#include "core/private_fetch.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRunnable>
#include <QThreadPool>

namespace vexmira {

namespace {

constexpr int CONNECT_TIMEOUT_S = 10;
constexpr int READ_TIMEOUT_S = 30;

// One thumbnail: fetch, decode, fit, flatten, encode, store. Works only on the copies it was made with.
class ThumbJob : public QRunnable {
public:
    ThumbJob(QString url_, QString path_, detail::ThumbSignals *carrier_, std::optional<QString> token_,
             bool object_url_, QString user_agent_, QString site_, std::shared_ptr<detail::ThumbJobState> state_)
        : url(std::move(url_)), path(std::move(path_)), carrier(carrier_), token(std::move(token_)),
          object_url(object_url_), user_agent(std::move(user_agent_)), site(std::move(site_)),
          state(std::move(state_)) {}

    void run() override {
        int queued = detail::ThumbJobState::QUEUED;
        if (!state->stage.compare_exchange_strong(queued, detail::ThumbJobState::RUNNING))
            return; // dropped by `clear` before it started: it answers nothing
        lower_this_thread_priority();
        if (work())
            emit carrier->ready(url);
        else
            emit carrier->failed(url);
    }

private:
    bool work() const {
        const HttpClient http;
        QString image_url = url;
        if (object_url) {
            HttpRequest record = HttpRequest::get(url);
            record.set_user_agent(user_agent);
            if (token && !token->isEmpty())
                record.set_bearer(*token);
            record.connect_timeout_s = CONNECT_TIMEOUT_S;
            record.read_timeout_s = READ_TIMEOUT_S;
            record.follow_redirects = true;
            const HttpResponse reply = http.perform(record);
            if (!reply.complete() || reply.status >= 400)
                return false;
            const Json data = parse_reply(reply.body);
            if (!data.is_object())
                return false;
            const auto ok = data.find("ok");
            if (ok == data.end() || !ok->is_boolean() || !ok->get<bool>())
                return false;
            image_url = json_text(data, "private_url");
            if (image_url.isEmpty())
                return false;
        }

        // The picture itself goes with the user agent alone, never the session token; a private address
        // must stay on a secure path.
        PictureGet get;
        get.address = image_url;
        get.site = object_url ? site : QString();
        get.user_agent = user_agent;
        get.connect_timeout_s = CONNECT_TIMEOUT_S;
        get.read_timeout_s = READ_TIMEOUT_S;
        get.max_bytes = MAX_DOWNLOAD;
        QByteArray bytes;
        if (!get_picture_bytes(get, &bytes).ok())
            return false;

        const QByteArray jpeg = detail::make_thumbnail(bytes);
        bytes.clear();
        if (jpeg.isEmpty())
            return false;
        QString tmp = path;
        tmp.replace(tmp.size() - 4, 4, QStringLiteral(".tmp"));
        return replace_file(path, tmp, std::string_view(jpeg.constData(), std::size_t(jpeg.size())),
                            true)
                   .isEmpty();
    }

    const QString url;
    const QString path;
    detail::ThumbSignals *const carrier;
    const std::optional<QString> token;
    const bool object_url;
    const QString user_agent;
    const QString site;
    const std::shared_ptr<detail::ThumbJobState> state;
};

} // namespace

namespace detail {

QByteArray make_thumbnail(const QByteArray &picture) {
    QImage image;
    if (!image.loadFromData(picture) || image.isNull())
        return {};
    // Smooth scaling of a palette picture (1-bit ones above all) averages palette indexes, not colours:
    // scale the true colours.
    if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB ||
        image.format() == QImage::Format_Indexed8)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QImage scaled = image.scaled(THUMB_W, THUMB_H, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image = QImage();
    if (scaled.isNull())
        return {};
    if (scaled.hasAlphaChannel()) {
        QImage flat(scaled.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, scaled);
        painter.end();
        scaled = flat;
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!scaled.save(&buffer, "JPG", THUMB_QUALITY))
        return {};
    return jpeg;
}

} // namespace detail

ThumbnailCache::ThumbnailCache(const QString &base, const HistoryConstants &constants,
                               const std::optional<QString> &session_token, QObject *parent)
    : QObject(parent), cache_addresses(constants), bearer_token(session_token),
      thumb_dir(QDir(base).filePath(QStringLiteral("thumbs"))) {
    make_private_folder(thumb_dir);
    pool = new QThreadPool(this);
    pool->setMaxThreadCount(MAX_THREADS);
    // Decoding large pictures must not take the processor from the GUI thread: each job lowers its thread's
    // priority within the normal class. Not the idle class: there a machine kept busy by other programs
    // starves the jobs until their fetches time out and good pictures are marked bad.
    job_signals = new detail::ThumbSignals(this);
    connect(job_signals, &detail::ThumbSignals::ready, this, &ThumbnailCache::on_job_ready, Qt::QueuedConnection);
    connect(job_signals, &detail::ThumbSignals::failed, this, &ThumbnailCache::on_job_failed, Qt::QueuedConnection);
}

ThumbnailCache::~ThumbnailCache() {
    // The running jobs emit on the carrier: they end before it goes.
    pool->clear();
    pool->waitForDone();
    delete pool;
    pool = nullptr;
}

QString ThumbnailCache::path_for(const QString &url) const {
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QDir(thumb_dir).filePath(QString::fromLatin1(digest.left(20)) + QStringLiteral(".jpg"));
}

void ThumbnailCache::refuse(const QString &url) {
    failed_urls.insert(url);
    emit failed(url);
}

void ThumbnailCache::request(const QString &url) {
    if (const auto it = pending_jobs.constFind(url); it != pending_jobs.constEnd()) {
        // Asked for again while its job runs: what the job writes is wanted after all.
        it.value()->gone = false;
        return;
    }
    if (failed_urls.contains(url))
        return;
    const bool object_url = url.startsWith(cache_addresses.CLOUD_SCREENSHOT_PREFIX);
    if (!object_url && !url.startsWith(cache_addresses.LEGACY_FILE_HOST_PREFIX))
        return refuse(url);
    if (object_url && (!bearer_token || bearer_token->isEmpty())) {
        // Refused only for want of a token: asked again once one comes.
        refused_signed_out.insert(url);
        return refuse(url);
    }
    auto state = std::make_shared<detail::ThumbJobState>();
    pending_jobs.insert(url, state);
    pool->start(new ThumbJob(url, path_for(url), job_signals, bearer_token, object_url, cache_addresses.USER_AGENT,
                             cache_addresses.SITE, state));
}

QStringList ThumbnailCache::set_session_token(const std::optional<QString> &token) {
    bearer_token = token;
    if (!token || token->isEmpty())
        return {};
    QStringList released;
    for (const QString &url : std::as_const(refused_signed_out)) {
        if (failed_urls.remove(url))
            released << url;
    }
    refused_signed_out.clear();
    return released;
}

void ThumbnailCache::forget(const QStringList &urls) {
    for (const QString &url : urls) {
        QFile::remove(path_for(url));
        failed_urls.remove(url);
        refused_signed_out.remove(url);
        if (const auto it = pending_jobs.constFind(url); it != pending_jobs.constEnd())
            it.value()->gone = true;
    }
}

void ThumbnailCache::clear() {
    pool->clear();
    // A job claimed here never runs and never answers: its URL may be asked for again. One that already
    // runs keeps its place, and what it writes goes when it reports.
    for (auto it = pending_jobs.begin(); it != pending_jobs.end();) {
        int queued = detail::ThumbJobState::QUEUED;
        if (it.value()->stage.compare_exchange_strong(queued, detail::ThumbJobState::DROPPED)) {
            it = pending_jobs.erase(it);
        } else {
            it.value()->gone = true;
            ++it;
        }
    }
    QDir(thumb_dir).removeRecursively();
    make_private_folder(thumb_dir);
    failed_urls.clear();
    refused_signed_out.clear();
}

void ThumbnailCache::on_job_ready(const QString &url) {
    const auto state = pending_jobs.take(url);
    if (state && state->gone) {
        // The entry went while its job ran: nothing of it stays.
        QFile::remove(path_for(url));
        return;
    }
    emit ready(url);
}

void ThumbnailCache::on_job_failed(const QString &url) {
    const auto state = pending_jobs.take(url);
    if (state && state->gone)
        return;
    failed_urls.insert(url);
    emit failed(url);
}

} // namespace vexmira
