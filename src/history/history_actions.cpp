// The History window's actions that reach the network: open, import into an editor, save and share.

#include "history/history_window.h"

#include "core/safe_name.h"
#include "core/service_call.h"
#include "editor/screenshot_editor.h"
#include "history/history_jobs.h"
#include "history/history_store.h"
#include "history/history_table.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>

namespace vexmira {

namespace {

constexpr int API_TIMEOUT_S = 20;

const QString OPEN_TITLE = QStringLiteral("Open private image");
const QString IMPORT_TITLE = QStringLiteral("Import Image");
const QString SAVE_TITLE = QStringLiteral("Save image");
const QString SHARE_TITLE = QStringLiteral("Share selected");

// The extension of a file name with its dot ("" when it has none; a leading dot starts no extension).
QString extension_of(const QString &name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot) : QString();
}

// The URLs in their first order, each once.
QStringList distinct(const QStringList &urls) {
    QStringList out;
    QSet<QString> seen;
    for (const QString &url : urls) {
        if (!seen.contains(url)) {
            seen.insert(url);
            out << url;
        }
    }
    return out;
}

QString plural(int n, const char *one, const char *many) {
    return QString::fromUtf8(n == 1 ? one : many);
}

} // namespace

QString HistoryWindow::_file_name(const QString &url) {
    QString trimmed = url;
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    // An address from an old or edited history may hold "\" or ":": the name is made safe, so that it
    // stays inside the chosen folder on every platform.
    const QString last = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
    return QStringLiteral("vexmira-") + safe_file_name(last).value_or(QStringLiteral("screenshot.png"));
}

bool HistoryWindow::_signed_in() const {
    return bearer_token && !bearer_token->isEmpty();
}

void HistoryWindow::_api(const QByteArray &method, const QString &path, const QString &token,
                         const std::optional<nlohmann::ordered_json> &payload, ApiDone callback) {
    auto *carrier = new RequestCarrier;
    carrier->setParent(this);
    _calls.insert(carrier);
    connect(carrier, &RequestCarrier::done, this,
            [this, carrier, callback = std::move(callback)](const ServiceReply &reply) {
                _calls.remove(carrier);
                carrier->deleteLater();
                callback(reply);
            });
    ServiceCall call;
    call.method = method;
    call.url = store->constants().API_BASE + path;
    call.user_agent = store->constants().USER_AGENT;
    call.token = token;
    call.body = payload;
    call.connect_timeout_s = API_TIMEOUT_S;
    call.read_timeout_s = API_TIMEOUT_S;
    api_pool.start(new RequestJob(std::move(call), carrier));
}

void HistoryWindow::_save(std::vector<std::pair<QString, QString>> pairs, SaveDone done, bool owner_only) {
    auto *carrier = new SaveCarrier;
    carrier->setParent(this);
    _calls.insert(carrier);
    const QString token = bearer_token.value_or(QString());
    connect(carrier, &SaveCarrier::done, this,
            [this, carrier, token, done = std::move(done)](const SaveOutcome &outcome) {
                _calls.remove(carrier);
                carrier->deleteLater();
                if (outcome.unauthorized)
                    _session_refused(token);
                done(outcome);
            });
    api_pool.start(new SaveJob(store->constants(), std::move(pairs), token, carrier, stopping, owner_only));
}

void HistoryWindow::_session_refused(const QString &used) {
    // A token that was replaced meanwhile (a new sign-in) stays; one sent without a token proves nothing.
    if (used.isEmpty() || bearer_token.value_or(QString()) != used)
        return;
    set_session_token(std::nullopt);
    _update_buttons();
    emit session_rejected();
}

void HistoryWindow::open_selected() {
    const QString prefix = store->constants().CLOUD_SCREENSHOT_PREFIX;
    for (const QString &url : _selected_urls()) {
        if (!url.startsWith(prefix)) {
            // Only web addresses go to the desktop: a file, share or custom-handler address from an
            // edited history.json could start anything.
            const QUrl address(url, QUrl::StrictMode);
            const QString scheme = address.scheme().toLower();
            if (address.isValid() && !address.host().isEmpty() &&
                (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
                QDesktopServices::openUrl(address);
            else
                _warn(QStringLiteral("Open"),
                      QStringLiteral("Vexmira opens only web addresses (http or https):\n") + url);
        } else if (!_signed_in())
            _warn(OPEN_TITLE,
                  QStringLiteral("Please sign in to your Vexmira account before opening a private Cloud image."));
        else
            _open_private(url);
    }
}

void HistoryWindow::_open_private(const QString &url) {
    QString error;
    const QString path = private_files->new_file_path(QStringLiteral("vexmira-private-"), QStringLiteral(".img"), &error);
    if (path.isEmpty()) {
        _warn(OPEN_TITLE, error);
        return;
    }
    _save({{url, path}}, [this, path](const SaveOutcome &outcome) {
        if (!outcome.errors.isEmpty() || outcome.saved.isEmpty()) {
            QFile::remove(path);
            _warn(OPEN_TITLE, outcome.errors.value(0, QStringLiteral("Vexmira could not open the image.")));
            return;
        }
        QPixmap pixmap;
        if (!pixmap.load(path) || pixmap.isNull()) {
            QFile::remove(path);
            _warn(OPEN_TITLE, QStringLiteral("Vexmira could not read the downloaded image."));
            return;
        }
        // A document editor with its own default title and no import hooks.
        auto *editor = new ScreenshotEditor(pixmap, this, true);
        _editors.insert(editor, path);
        connect(editor, &QObject::destroyed, this, [this, editor] {
            QFile::remove(_editors.take(editor));
        });
        editor->show_front();
    }, true);
}

void HistoryWindow::set_graphic_import_target(ScreenshotEditor *editor) {
    _graphic_import_target = editor;
    btn_import_graphic->setEnabled(true);
    show_front();
}

void HistoryWindow::import_selected_into_editor() {
    if (!_graphic_import_target) {
        _graphic_import_target = nullptr;
        btn_import_graphic->setEnabled(false);
        _inform(IMPORT_TITLE, QStringLiteral("The destination editor is closed."));
        return;
    }
    const QStringList urls = _selected_urls();
    if (urls.size() != 1) {
        _inform(IMPORT_TITLE, QStringLiteral("Select one screenshot to import."));
        return;
    }
    const QString url = urls.first();
    if (!url.startsWith(store->constants().CLOUD_SCREENSHOT_PREFIX)) {
        _warn(IMPORT_TITLE, QStringLiteral("Select a private Vexmira screenshot."));
        return;
    }
    if (!_signed_in()) {
        _warn(IMPORT_TITLE, QStringLiteral("Sign in to access this screenshot."));
        return;
    }
    QString error;
    const QString path = private_files->new_file_path(QStringLiteral("vexmira-import-"), QStringLiteral(".img"), &error);
    if (path.isEmpty()) {
        _warn(IMPORT_TITLE, error);
        return;
    }
    const QPointer<ScreenshotEditor> target = _graphic_import_target;
    _save({{url, path}}, [this, path, target](const SaveOutcome &outcome) {
        QPixmap pixmap;
        const bool loaded = outcome.errors.isEmpty() && !outcome.saved.isEmpty() && pixmap.load(path) &&
                            !pixmap.isNull();
        QFile::remove(path);
        if (!target)
            return;
        if (!outcome.errors.isEmpty() || outcome.saved.isEmpty())
            _warn(IMPORT_TITLE, outcome.errors.value(0, QStringLiteral("Download failed.")));
        else if (!loaded)
            _warn(IMPORT_TITLE, QStringLiteral("Downloaded image could not be decoded."));
        else
            target->import_graphic_pixmap(pixmap);
    }, true);
}

void HistoryWindow::save_images() {
    const QStringList urls = _selected_urls();
    if (urls.isEmpty() || !_save_busy.isEmpty())
        return;
    QString start = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (start.isEmpty())
        start = QDir::homePath();
    std::vector<std::pair<QString, QString>> pairs;
    if (urls.size() == 1) {
        const QString name = _file_name(urls.first());
        QString ext = extension_of(name).toLower();
        if (ext.isEmpty())
            ext = QStringLiteral(".png");
        QFileDialog dialog(this, SAVE_TITLE, QDir(start).filePath(name),
                           QStringLiteral("Image (*") + ext + QStringLiteral(");;All files (*)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The extension is added inside the dialog, so that its question about replacing a file is
        // asked about the name that is written.
        dialog.setDefaultSuffix(ext.mid(1));
        dialog.setDirectory(start);
        dialog.selectFile(name);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        QString path = dialog.selectedFiles().first();
        if (path.isEmpty())
            return;
        if (extension_of(QFileInfo(path).fileName()).isEmpty())
            path += ext;
        pairs.emplace_back(urls.first(), path);
    } else {
        const QString folder = QFileDialog::getExistingDirectory(
            this, QStringLiteral("Choose a folder for %1 images").arg(urls.size()), start);
        if (folder.isEmpty())
            return;
        // Existing files are never replaced, nor is a name given twice in one batch.
        QSet<QString> taken;
        const QDir dir(folder);
        for (const QString &url : urls) {
            const QString name = _file_name(url);
            const QString ext = extension_of(name);
            const QString stem = name.left(name.size() - ext.size());
            QString path = dir.filePath(name);
            for (int n = 1; QFileInfo::exists(path) || taken.contains(path); ++n)
                path = dir.filePath(stem + QLatin1Char('-') + QString::number(n) + ext);
            taken.insert(path);
            pairs.emplace_back(url, path);
        }
    }
    _save_busy = QStringLiteral("Saving…");
    _update_buttons();
    const int total = int(pairs.size());
    _save(std::move(pairs), [this, total](const SaveOutcome &outcome) {
        _save_busy.clear();
        btn_save->setText(QStringLiteral("Save image…"));
        _update_buttons();
        if (!outcome.errors.isEmpty()) {
            _warn(SAVE_TITLE, QStringLiteral("Saved %1 of %2.\n\n").arg(outcome.saved.size()).arg(total) +
                                  outcome.errors.mid(0, 5).join(QLatin1Char('\n')));
        } else if (outcome.saved.size() == 1) {
            _inform(SAVE_TITLE, QStringLiteral("Saved:\n") + QDir::toNativeSeparators(outcome.saved.first()));
        } else {
            _inform(SAVE_TITLE,
                    QStringLiteral("Saved %1 images to:\n").arg(outcome.saved.size()) +
                        QDir::toNativeSeparators(QFileInfo(outcome.saved.value(0)).absolutePath()));
        }
    });
}

void HistoryWindow::share_selected() {
    // A URL that stands in several selected rows is one picture: one link, counted once.
    const QStringList urls = distinct(_selected_urls());
    if (urls.isEmpty() || !_share_busy.isEmpty())
        return;
    const HistoryConstants &c = store->constants();
    int missing = 0;
    for (const QString &url : urls) {
        if (url.startsWith(c.CLOUD_SCREENSHOT_PREFIX)) {
            if (store->share_url_for(url).isEmpty())
                ++missing;
        } else if (!url.startsWith(c.VEXMIRA_SHARE_PREFIX)) {
            _inform(SHARE_TITLE, QStringLiteral("Share Selected works with Vexmira Cloud screenshots only."));
            return;
        }
    }
    if (missing > 0 && !_signed_in()) {
        _warn(SHARE_TITLE,
              QStringLiteral("Please sign in to your Vexmira account before creating public sharing links."));
        return;
    }
    const int reused = int(urls.size()) - missing;
    const auto run = [this, urls, missing] {
        _share_busy = QStringLiteral("Sharing…");
        _update_buttons();
        _prepare_share_urls(urls, {}, [this, missing](const QStringList &share_urls, const QString &error) {
            _share_busy.clear();
            btn_share->setText(QStringLiteral("Share selected"));
            _update_buttons();
            if (!error.isEmpty()) {
                _warn(SHARE_TITLE, error);
                return;
            }
            QGuiApplication::clipboard()->setText(share_urls.join(QLatin1Char('\n')));
            const int total = int(share_urls.size());
            QStringList lines;
            lines << QStringLiteral("%1 public share %2 copied to your clipboard.")
                         .arg(total)
                         .arg(plural(total, "link", "links"));
            if (missing != 0)
                lines << QStringLiteral("%1 new %2 created.").arg(missing).arg(plural(missing, "link was", "links were"));
            if (total - missing != 0)
                lines << QStringLiteral("%1 existing %2 reused.")
                             .arg(total - missing)
                             .arg(plural(total - missing, "link was", "links were"));
            _inform(SHARE_TITLE, lines.join(QLatin1Char('\n')));
        });
    };
    if (missing == 0) {
        run();
        return;
    }
    QString text = QStringLiteral("Create public sharing links for %1 private %2?\n\n"
                                  "Anyone who receives these links will be able to view those screenshots.")
                       .arg(missing)
                       .arg(plural(missing, "screenshot", "screenshots"));
    if (reused != 0)
        text += QStringLiteral("\n\n%1 selected %2 already shared and will be reused.")
                    .arg(reused)
                    .arg(plural(reused, "link is", "links are"));
    _ask(SHARE_TITLE, text, run);
}

void HistoryWindow::_prepare_share_urls(QStringList pending, QStringList ready, SharesDone done) {
    const HistoryConstants &c = store->constants();
    while (!pending.isEmpty()) {
        const QString url = pending.takeFirst();
        if (url.startsWith(c.VEXMIRA_SHARE_PREFIX)) {
            ready << url;
            continue;
        }
        const QString stored = store->share_url_for(url);
        if (!stored.isEmpty()) {
            ready << stored;
            continue;
        }
        QString id = url.startsWith(c.CLOUD_SCREENSHOT_PREFIX) ? url.mid(c.CLOUD_SCREENSHOT_PREFIX.size()) : QString();
        while (id.startsWith(QLatin1Char('/')))
            id.remove(0, 1);
        while (id.endsWith(QLatin1Char('/')))
            id.chop(1);
        // The stored address holds the id percent-encoded; the share path encodes it again as one segment.
        id = QUrl::fromPercentEncoding(id.toUtf8());
        if (share_link_path(id).isEmpty()) {
            done({}, QStringLiteral("Vexmira could not identify one of the selected screenshots."));
            return;
        }
        const QString token = bearer_token.value_or(QString());
        _api("POST", share_link_path(id), token, nlohmann::ordered_json::object(),
             [this, url, token, pending, ready, done](const ServiceReply &reply) mutable {
                 if (reply.status == 401)
                     _session_refused(token);
                 if ((reply.status != 200 && reply.status != 201) || !reply.ok()) {
                     QString error = reply.error();
                     if (error.isEmpty())
                         error = QStringLiteral("Vexmira could not create a sharing link (HTTP %1).").arg(reply.status);
                     done({}, error);
                     return;
                 }
                 const QString share_url = reply.text("share_url").trimmed();
                 if (!share_url.startsWith(store->constants().VEXMIRA_SHARE_PREFIX)) {
                     done({}, QStringLiteral("Vexmira Cloud did not return a valid sharing link."));
                     return;
                 }
                 const QString saved = store->set_share_url(url, share_url).error;
                 // The entry's search text now holds its link.
                 model->search_text_changed(url);
                 _store_result(saved);
                 ready << share_url;
                 _prepare_share_urls(std::move(pending), std::move(ready), std::move(done));
             });
        return;
    }
    done(ready, {});
}

} // namespace vexmira
