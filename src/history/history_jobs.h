#pragma once

#include "core/private_fetch.h"
#include "history/history_store.h"

#include <QMetaType>
#include <QObject>
#include <QRunnable>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace vexmira {

// The most bytes one picture download of the History window may write (1 GiB).
constexpr qint64 MAX_IMAGE_DOWNLOAD = MAX_PICTURE_DOWNLOAD;

// What a save job delivers: the files it wrote and, for each URL that failed, "<URL>: <reason>".
struct SaveOutcome {
    QStringList saved;
    QStringList errors;
    bool unauthorized = false; // an object record refused the session token (HTTP 401)
};

// What one download ended with.
struct DownloadResult {
    QString error;             // empty when the picture was saved
    bool unauthorized = false; // the object record answered 401 to the session token
};

// Downloads `url` into `destination` through a part file beside it that is created exclusively,
// streamed to disk and moved over the destination in one step (see `download_picture`). An object URL
// goes through its object record first (with the bearer header), which names the private download
// address; any other URL is downloaded as it stands. The download itself never carries the bearer
// header. A failure leaves no part file behind. `stop` ends a running transfer early (may be null);
// `owner_only` makes the file readable by its owner alone.
DownloadResult download_image(const HistoryConstants &constants, const QString &url, const QString &destination,
                              const QString &token, const std::atomic_bool *stop = nullptr,
                              qint64 max_bytes = MAX_IMAGE_DOWNLOAD, bool owner_only = false);

// The signal carrier of a save job: created on the GUI thread, it hands the outcome over there.
class SaveCarrier : public QObject {
    Q_OBJECT
signals:
    void done(const vexmira::SaveOutcome &outcome);
};

// Downloads each (URL, destination) pair in turn; a failed pair does not stop the others.
class SaveJob : public QRunnable {
public:
    SaveJob(HistoryConstants constants, std::vector<std::pair<QString, QString>> pairs, QString token,
            SaveCarrier *carrier, std::shared_ptr<const std::atomic_bool> stop, bool owner_only = false);
    void run() override;

private:
    const HistoryConstants constants;
    const std::vector<std::pair<QString, QString>> pairs;
    const QString token;
    SaveCarrier *const carrier;
    const std::shared_ptr<const std::atomic_bool> stop;
    const bool owner_only;
};

} // namespace vexmira

Q_DECLARE_METATYPE(vexmira::SaveOutcome)
