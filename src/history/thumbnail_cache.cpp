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
#include <QTimer>

#include <cstdlib>

namespace vexmira {

namespace {

constexpr int CONNECT_TIMEOUT_S = 10;
constexpr int READ_TIMEOUT_S = 30;

std::atomic_int jobs_running{0};

// The pool all thumbnail jobs of the process run in. It outlives every cache, so that a cache can go
// without waiting for its running jobs. It is never destroyed: a process that returns from main waits
// for the jobs before the libraries' exit code runs (the program itself ends earlier, without waiting).
QThreadPool *job_pool() {
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(ThumbnailCache::MAX_THREADS);
        std::atexit([] { ThumbnailCache::wait_for_jobs(-1); });
        return made;
    }();
    return pool;
}

// One thumbnail: fetch, decode, fit, flatten, encode, store. Works only on the copies it was made with.
class ThumbJob : public QRunnable {
public:
    ThumbJob(QString url_, QString path_, std::shared_ptr<detail::ThumbBridge> bridge_, std::optional<QString> token_,
             bool object_url_, QString user_agent_, QString site_, std::shared_ptr<detail::ThumbJobState> state_)
        : url(std::move(url_)), path(std::move(path_)), bridge(std::move(bridge_)), token(std::move(token_)),
          object_url(object_url_), user_agent(std::move(user_agent_)), site(std::move(site_)),
          state(std::move(state_)) {}

    void run() override {
        int queued = detail::ThumbJobState::QUEUED;
        if (!state->stage.compare_exchange_strong(queued, detail::ThumbJobState::RUNNING))
            return; // dropped before it started: it answers nothing
        ++jobs_running;
        // Decoding large pictures must not take the processor from the GUI thread: the job lowers its
        // thread's priority within the normal class. Not the idle class: there a machine kept busy by
        // other programs starves the job altogether.
        lower_this_thread_priority();
        const detail::ThumbOutcome outcome = work();
        {
            QMutexLocker lock(&bridge->mutex);
            // Posted while the cache cannot go; a cache destroyed before the answer is handled drops it.
            if (ThumbnailCache *cache = bridge->cache) {
                QMetaObject::invokeMethod(
                    cache, [cache, url = url, outcome] { cache->on_job_done(url, outcome); }, Qt::QueuedConnection);
            }
        }
        --jobs_running;
    }

private:
    using Outcome = detail::ThumbOutcome;

    Outcome fetch_record(QString *image_url) const {
        HttpRequest record = HttpRequest::get(url);
        record.set_user_agent(user_agent);
        if (token && !token->isEmpty())
            record.set_bearer(*token);
        record.connect_timeout_s = CONNECT_TIMEOUT_S;
        record.read_timeout_s = READ_TIMEOUT_S;
        record.follow_redirects = true;
        const HttpResponse reply = HttpClient().perform(record);
        if (reply.reached && reply.status >= 400)
            return Outcome::Bad;
        if (!reply.complete())
            return Outcome::Unreachable;
        const Json data = parse_reply(reply.body);
        if (!data.is_object())
            return Outcome::Bad;
        const auto ok = data.find("ok");
        if (ok == data.end() || !ok->is_boolean() || !ok->get<bool>())
            return Outcome::Bad;
        *image_url = json_text(data, "private_url");
        return image_url->isEmpty() ? Outcome::Bad : Outcome::Ready;
    }

    Outcome work() const {
        // The time-outs count the network's silence alone: the time a job waits in the queue or for the
        // processor never makes a good picture bad.
        QString image_url = url;
        if (object_url) {
            const Outcome record = fetch_record(&image_url);
            if (record != Outcome::Ready)
                return record;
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
        if (const PictureResult got = get_picture_bytes(get, &bytes); !got.ok())
            return got.unreachable ? Outcome::Unreachable : Outcome::Bad;

        const QByteArray jpeg = detail::make_thumbnail(bytes);
        bytes.clear();
        if (jpeg.isEmpty())
            return Outcome::Bad;
        if (state->gone)
            return Outcome::Skipped;
        QString tmp = path;
        tmp.replace(tmp.size() - 4, 4, QStringLiteral(".tmp"));
        return replace_file(path, tmp, std::string_view(jpeg.constData(), std::size_t(jpeg.size())), true).isEmpty()
                   ? Outcome::Ready
                   : Outcome::Bad;
    }

    const QString url;
    const QString path;
    const std::shared_ptr<detail::ThumbBridge> bridge;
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
      thumb_dir(QDir(base).filePath(QStringLiteral("thumbs"))), bridge(std::make_shared<detail::ThumbBridge>()) {
    make_private_folder(thumb_dir);
    // A program that ended while a job wrote leaves its part file behind.
    for (const QString &left : QDir(thumb_dir).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden))
        QFile::remove(QDir(thumb_dir).filePath(left));
    bridge->cache = this;
}

ThumbnailCache::~ThumbnailCache() {
    for (const auto &state : std::as_const(pending_jobs)) {
        int queued = detail::ThumbJobState::QUEUED;
        state->stage.compare_exchange_strong(queued, detail::ThumbJobState::DROPPED);
    }
    QMutexLocker lock(&bridge->mutex);
    bridge->cache = nullptr;
}

int ThumbnailCache::running_jobs() { return jobs_running; }

bool ThumbnailCache::wait_for_jobs(int ms) { return job_pool()->waitForDone(ms); }

bool ThumbnailCache::is_bad(const QString &url) const {
    if (failed_urls.contains(url))
        return true;
    const auto rest = resting.constFind(url);
    return rest != resting.constEnd() && !rest->hasExpired();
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
    if (is_bad(url))
        return;
    resting.remove(url);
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
    job_pool()->start(new ThumbJob(url, path_for(url), bridge, bearer_token, object_url, cache_addresses.USER_AGENT,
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
        resting.remove(url);
        if (const auto it = pending_jobs.constFind(url); it != pending_jobs.constEnd())
            it.value()->gone = true;
    }
}

void ThumbnailCache::clear() {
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
    resting.clear();
}

void ThumbnailCache::on_job_done(const QString &url, detail::ThumbOutcome outcome) {
    const auto state = pending_jobs.take(url);
    if (state && state->gone) {
        // The entry went while its job ran: nothing of it stays.
        if (outcome == detail::ThumbOutcome::Ready)
            QFile::remove(path_for(url));
        return;
    }
    switch (outcome) {
    case detail::ThumbOutcome::Skipped:
        // Asked for again after the job had dropped its picture: a new job makes it.
        request(url);
        return;
    case detail::ThumbOutcome::Ready:
        emit ready(url);
        return;
    case detail::ThumbOutcome::Bad:
        failed_urls.insert(url);
        break;
    case detail::ThumbOutcome::Unreachable: {
        const QDeadlineTimer rest(retry_after_ms);
        resting.insert(url, rest);
        // Told when the rest is over, unless the address was asked for, forgotten or rested anew since.
        QTimer::singleShot(retry_after_ms, this, [this, url, rest] {
            const auto it = resting.constFind(url);
            if (it == resting.constEnd() || it->deadline() != rest.deadline())
                return;
            resting.erase(it);
            emit rest_over(url);
        });
        break;
    }
    }
    emit failed(url);
}

} // namespace vexmira
