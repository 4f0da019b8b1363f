#pragma once

#include "history/history_store.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>

class QThreadPool;

namespace vexmira {

namespace detail {

// The signal carrier shared by all thumbnail jobs. Jobs emit from pool threads; the cache receives the
// signals on the GUI thread through queued connections.
class ThumbSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void ready(const QString &url);
    void failed(const QString &url);
};

// What the cache and one job share. `stage` is claimed once: by the job when it starts (RUNNING), or
// by `clear` before that (DROPPED), so a dropped job never runs. `gone` (GUI thread only) says that the
// URL's entry was forgotten while the job ran: its file is deleted when the job reports.
struct ThumbJobState {
    static constexpr int QUEUED = 0, RUNNING = 1, DROPPED = 2;
    std::atomic<int> stage{QUEUED};
    bool gone = false;
};

// What a thumbnail job does with the bytes it fetched: decode, fit into THUMB_W x THUMB_H keeping the
// aspect ratio (smaller pictures are enlarged), flatten onto white and encode as JPEG of THUMB_QUALITY.
// Empty when the bytes are no picture.
QByteArray make_thumbnail(const QByteArray &picture);

} // namespace detail

// Small preview pictures of history entries, fetched in a pool of at most 3 threads, fitted into
// 240 x 150, flattened onto white and kept as JPEG files in "thumbs" inside the application data folder.
// Remembers which URLs failed and does not fetch them again until they are forgotten. GUI thread only;
// answers come by the `ready` and `failed` signals.
class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    static constexpr int MAX_THREADS = 3;

    // Creates the "thumbs" folder inside `base`. `constants` say which addresses may be fetched and with
    // which user agent.
    ThumbnailCache(const QString &base, const HistoryConstants &constants,
                   const std::optional<QString> &session_token = std::nullopt, QObject *parent = nullptr);
    ~ThumbnailCache() override;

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

    bool is_bad(const QString &url) const { return failed_urls.contains(url); }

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

private:
    void on_job_ready(const QString &url);
    void on_job_failed(const QString &url);
    void refuse(const QString &url);

    HistoryConstants cache_addresses;
    std::optional<QString> bearer_token;
    QString thumb_dir;
    QThreadPool *pool = nullptr;
    detail::ThumbSignals *job_signals = nullptr;
    // URL -> the state of its one job. A job that `clear` claims before it starts never runs, and its URL
    // leaves the set; a running job keeps its place, so that no second job for the URL can start.
    QHash<QString, std::shared_ptr<detail::ThumbJobState>> pending_jobs;
    QSet<QString> failed_urls;
    QSet<QString> refused_signed_out; // in the bad set only because no token was there
};

} // namespace vexmira
