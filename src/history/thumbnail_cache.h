#pragma once

#include "history/history_store.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>

namespace vexmira {

class ThumbnailCache;

namespace detail {

// What a cache and its jobs share. The cache lets go of it when it is destroyed: jobs still running then
// finish on their own, and what they answer goes nowhere. Nobody waits for a job, so quitting never
// waits on a decode (its transfers are ended by quitting itself).
struct ThumbBridge {
    QMutex mutex;
    ThumbnailCache *cache = nullptr; // null once the cache is gone (guarded by `mutex`)
};

// What the cache and one job share. `stage` is claimed once: by the job when it starts (RUNNING), or
// by `clear` or the destructor before that (DROPPED), so a dropped job never runs. `gone` says that the
// URL's entry was forgotten while the job ran: the job writes no file, and one written just before is
// deleted when the job reports.
struct ThumbJobState {
    static constexpr int QUEUED = 0, RUNNING = 1, DROPPED = 2;
    std::atomic<int> stage{QUEUED};
    std::atomic_bool gone{false};
};

// How a job ended: a thumbnail file; a definite failure (the service refused, the bytes are no
// picture); no whole answer from the network, which may come another time; or nothing written because
// the entry was gone when the thumbnail was made.
enum class ThumbOutcome { Ready, Bad, Unreachable, Skipped };

// What a thumbnail job does with the bytes it fetched: decode, fit into THUMB_W x THUMB_H keeping the
// aspect ratio (smaller pictures are enlarged), flatten onto white and encode as JPEG of THUMB_QUALITY.
// Empty when the bytes are no picture.
QByteArray make_thumbnail(const QByteArray &picture);

} // namespace detail

// Small preview pictures of history entries, fetched in a pool of at most 3 threads, fitted into
// 240 x 150, flattened onto white and kept as JPEG files in "thumbs" inside the application data folder.
// Remembers which URLs failed and does not fetch them again until they are forgotten; an address that
// gave no whole answer (a connection that failed or fell silent, as on a machine too busy to serve the
// job) is only rested for `retry_after_ms`, never marked bad for good. GUI thread only; answers come by
// the `ready` and `failed` signals.
class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    static constexpr int MAX_THREADS = 3;
    static constexpr int RETRY_AFTER_MS = 30000;

    // Creates the "thumbs" folder inside `base`. `constants` say which addresses may be fetched and with
    // which user agent.
    ThumbnailCache(const QString &base, const HistoryConstants &constants,
                   const std::optional<QString> &session_token = std::nullopt, QObject *parent = nullptr);
    // Does not wait for running jobs: they finish on their own and what they answer goes nowhere.
    ~ThumbnailCache() override;

    // Jobs of every cache of the process that are still running (also those of caches already gone).
    static int running_jobs();
    // Waits up to `ms` until no job of the process is queued or running; false when some still are.
    static bool wait_for_jobs(int ms);

    // The service moved to another server: jobs started afterwards use these addresses.
    void set_addresses(const HistoryConstants &addresses) { cache_addresses = addresses; }

    // How long an address that gave no whole answer rests before `request` fetches it again.
    void set_retry_after_ms(int ms) { retry_after_ms = ms; }

    // The token used for object URLs. A new token affects jobs started afterwards. A token that is
    // present and not empty takes the URLs refused only for want of one out of the bad set; they are
    // returned, so that they can be asked for again.
    const std::optional<QString> &session_token() const { return bearer_token; }
    QStringList set_session_token(const std::optional<QString> &token);

    const QString &dir() const { return thumb_dir; }

    // The thumbnail file of `url`, whether or not it exists.
    QString path_for(const QString &url) const;

    // Starts fetching the thumbnail of `url` unless it is pending or known bad. An address outside the
    // legacy file host and the cloud screenshots, or an object URL while signed out, fails at once
    // (inside the call). Does not look for an existing file.
    void request(const QString &url);

    // Known bad, or resting after no whole answer came.
    bool is_bad(const QString &url) const;

    // Deletes the thumbnail files of `urls` and takes them out of the bad set. A job still running for one
    // of them writes nothing that stays: its file is deleted when it reports, and no signal follows.
    void forget(const QStringList &urls);

    // Drops the queued jobs, empties the folder and the bad set. Running jobs finish, but what they write
    // is deleted when they report, and no signal follows.
    void clear();

signals:
    // The thumbnail file of `url` now exists.
    void ready(const QString &url);
    // `url` has no thumbnail and is now in the bad set.
    void failed(const QString &url);
    // `url`, which gave no whole answer, has rested: `request` fetches it again.
    void rest_over(const QString &url);

public:
    // A job's answer (GUI thread; jobs post it).
    void on_job_done(const QString &url, detail::ThumbOutcome outcome);

private:
    void refuse(const QString &url);

    HistoryConstants cache_addresses;
    std::optional<QString> bearer_token;
    QString thumb_dir;
    std::shared_ptr<detail::ThumbBridge> bridge;
    int retry_after_ms = RETRY_AFTER_MS;
    // URL -> the state of its one job. A job that `clear` claims before it starts never runs, and its URL
    // leaves the set; a running job keeps its place, so that no second job for the URL can start.
    QHash<QString, std::shared_ptr<detail::ThumbJobState>> pending_jobs;
    QSet<QString> failed_urls;
    QSet<QString> refused_signed_out; // in the bad set only because no token was there
    QHash<QString, QDeadlineTimer> resting; // no whole answer came: not fetched again before the timer ends
};

} // namespace vexmira
