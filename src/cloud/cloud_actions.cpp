// The actions of the Cloud File Manager on one cloud file, and the transfers between the two panes.

#include "cloud/cloud_manager.h"

#include "cloud/cloud_names.h"
#include "cloud/local_files.h"
#include "cloud/upload_worker.h"
#include "editor/screenshot_editor.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace vexmira {

namespace {

// The paths of one cloud file; empty for an id that cannot be a path segment (`request` then sends
// nothing).
QString files_path(const QString &object_id, const QString &tail = {}) {
    // The empty path must be returned as a whole: adding the tail to a missing segment would give
    // an address that names no file. With the segment `abc` and the tail `/rename` the result is
    // `/v1/cloud/files/abc/rename`.
    const QString segment = object_id_segment(object_id);
    return segment.isEmpty() ? QString() : QStringLiteral("/v1/cloud/files/") + segment + tail;
}
// Prefers the reported error and falls back to a fixed text, so a warning box never opens without
// a reason.
QString error_or(const QString &error, const char *fallback) {
    return error.isEmpty() ? QString::fromUtf8(fallback) : error;
}

// A 200 whose envelope is not ok counts as failed. `share_selected` makes its own test because it
// accepts 201 as well.
bool succeeded(const ServiceReply &reply) {
    return reply.status == 200 && reply.ok();
}

} // namespace

// Downloads the file into memory and decodes it from `result.bytes`; the two functions that write
// to disk take `result.file` instead.
void CloudFileManagerWindow::open_selected() {
    const std::optional<Json> file = selected_file();
    if (!file)
        return;
    fetch(json_text(*file, "object_id"), [this](const FetchResult &result) {
        if (!result.ok) {
            warn(QStringLiteral("Vexmira Cloud"), error_or(result.error, "Could not open this private file."));
            return;
        }
        QImage image;
        // A download can succeed and still hold bytes that Qt cannot decode. The editor is created
        // only after this test, so a bad file opens no window.
        if (!image.loadFromData(result.bytes)) {
            warn(QStringLiteral("Vexmira Cloud"), QStringLiteral("Vexmira could not read this image."));
            return;
        }
        auto *editor = new ScreenshotEditor(image, nullptr, true);
        track_window(editor, true);
        editor->show_front();
    });
}

void CloudFileManagerWindow::import_selected_into_editor() {
    // The editor this window was to import into may have been closed in the meantime. The flag is
    // cleared and the buttons are updated before the message appears.
    if (!import_target) {
        import_target_set = false;
        update_buttons();
        inform(QStringLiteral("Import Image"), QStringLiteral("The destination editor is closed."));
        return;
    }
    const std::optional<Json> file = selected_file();
    if (!file || !is_screenshot(*file)) {
        inform(QStringLiteral("Import Image"), QStringLiteral("Select a screenshot."));
        return;
    }
    // The QPointer becomes null when the editor is destroyed, which lets the callback notice it.
    // Being a local copy, it also keeps to this editor if `import_target` changes during the
    // download.
    QPointer<ScreenshotEditor> target = import_target;
    fetch(json_text(*file, "object_id"), [this, target](const FetchResult &result) {
        // With the destination gone there is nothing to import into, so the result is dropped
        // without a message, even a failed one.
        if (!target)
            return;
        if (!result.ok) {
            warn(QStringLiteral("Import Image"), error_or(result.error, "Download failed."));
            return;
        }
        QImage image;
        if (!image.loadFromData(result.bytes)) {
            warn(QStringLiteral("Import Image"), QStringLiteral("Downloaded image could not be decoded."));
            return;
        }
        target->import_graphic_pixmap(image);
    });
}

// Downloads first and asks for the destination afterwards, so the save dialog opens only when
// there is a file to put there.
void CloudFileManagerWindow::save_selected() {
    const std::optional<Json> file = selected_file();
    if (!file)
        return;
    // Copied because the callback needs the file name later, when the selection or the list may
    // have changed.
    const Json record = *file;
    // Streamed to disk: a file of any size the service holds (up to 1 GiB) is saved unchanged.
    fetch(json_text(record, "object_id"), [this, record](const FetchResult &result) {
        if (!result.ok) {
            warn(QStringLiteral("Vexmira Cloud"), error_or(result.error, "Download failed."));
            return;
        }
        // The service's name is only a suggestion, and never a path.
        const QString suggested = safe_local_file_name(json_text(record, "original_filename"))
                                      .value_or(QStringLiteral("Vexmira-image.png"));
        // If the service's name cannot be used, the dialog opens with `Vexmira-image.png`. The
        // path the user picks is what counts in the end.
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Save Vexmira Cloud file"), suggested,
            QStringLiteral("Images (*.png *.jpg *.jpeg);;All Files (*)"));
        // An empty path means the user cancelled. The downloaded file has no further use then and
        // would stay on the disk if it were not removed here.
        if (path.isEmpty()) {
            QFile::remove(result.file);
            return;
        }
        // The dialog has asked before an existing file is replaced.
        const QString failure = move_into_place(result.file, path, true);
        // `move_into_place` reports success as an empty string and a failure as the text to show.
        if (!failure.isEmpty())
            warn(QStringLiteral("Vexmira Cloud"), QStringLiteral("Could not save the file:\n") + failure);
    }, true);
}

void CloudFileManagerWindow::share_selected() {
    const std::optional<Json> file = selected_file();
    if (!file)
        return;
    request("POST", share_link_path(json_text(*file, "object_id")), std::nullopt, [this](const ServiceReply &reply) {
        // Creating a link may answer 201 as well as 200, so `succeeded`, which takes 200 only,
        // does not fit here.
        if ((reply.status != 200 && reply.status != 201) || !reply.ok()) {
            warn(QStringLiteral("Vexmira Share"), error_or(reply.error(), "Could not create the share link."));
            return;
        }
        // Only a link under the service's share prefix goes to the clipboard.
        const QString url = reply.text("share_url").trimmed();
        if (!url.startsWith(config.share_prefix)) {
            warn(QStringLiteral("Vexmira Share"), QStringLiteral("Vexmira Cloud did not return a valid sharing link."));
        } else {
            QApplication::clipboard()->setText(url);
            inform(QStringLiteral("Vexmira Share"),
                   QStringLiteral("Public share link created and copied to the clipboard."));
        }
        // Also reached when the link was turned down above: the service has reported success, so
        // its record of the file may have changed either way.
        refresh();
    });
}

void CloudFileManagerWindow::revoke_selected() {
    const std::optional<Json> file = selected_file();
    if (!file)
        return;
    // The id is fixed before the question is put, so the answer applies to the file the user was
    // asked about.
    const QString id = json_text(*file, "object_id");
    if (!ask(QStringLiteral("Revoke public sharing"),
             QStringLiteral("Revoke all active public share links for this file?")))
        return;
    // Uses the same path as creating a link; the DELETE method is what makes it a revocation.
    request("DELETE", share_link_path(id), std::nullopt, [this](const ServiceReply &reply) {
        if (!succeeded(reply)) {
            warn(QStringLiteral("Vexmira Share"), error_or(reply.error(), "Could not revoke sharing."));
            return;
        }
        inform(QStringLiteral("Vexmira Share"), QStringLiteral("Public sharing has been revoked."));
        refresh();
    });
}

// Lets the user edit only the part before the extension and puts the extension back afterwards.
// For `shot.png` the dialog offers `shot`, and the answer `beach` is sent as `beach.png`. The
// checks run from cheap to costly, so nothing is sent for a name that can be ruled out here.
void CloudFileManagerWindow::rename_selected() {
    const std::optional<Json> file = selected_file();
    if (!file || !is_screenshot(*file))
        return;
    const QString title = QStringLiteral("Rename Screenshot");
    // A record without a name is treated as `Screenshot.png`, which gives the dialog a stem to
    // offer and an extension that passes the test below.
    QString old_name = json_text(*file, "original_filename");
    if (old_name.isEmpty())
        old_name = QStringLiteral("Screenshot.png");
    const QString extension = name_extension(old_name);
    if (extension != QLatin1String(".png") && extension != QLatin1String(".jpg") &&
        extension != QLatin1String(".jpeg")) {
        warn(title, QStringLiteral("Unsupported image filename extension."));
        return;
    }
    bool ok = false;
    const QString answer = QInputDialog::getText(
        this, title, QStringLiteral("New filename (the %1 extension is preserved):").arg(extension),
        QLineEdit::Normal, old_name.chopped(extension.size()), &ok);
    // `ok` tells a cancelled dialog from an empty answer; the empty answer goes on to the validity
    // check and gets its warning.
    if (!ok)
        return;
    const QString stem = answer.trimmed();
    if (!valid_cloud_rename(stem)) {
        warn(title, QStringLiteral("Enter a valid filename without path separators."));
        return;
    }
    const QString new_name = stem + extension;
    // An unchanged name needs no request. This comparison is exact, so a change of case alone
    // still goes through.
    if (new_name == old_name)
        return;
    const QString id = json_text(*file, "object_id");
    // The file itself is skipped by its id, so `Shot.png` may become `shot.png`, while a different
    // file called `SHOT.png` blocks that name. Only the records held in `files` are compared; the
    // service still has the last word in its reply.
    for (const Json &other : files) {
        if (json_text(other, "object_id") != id &&
            same_name_ignoring_case(json_text(other, "original_filename"), new_name)) {
            warn(title, QStringLiteral("A Cloud file already has that name."));
            return;
        }
    }
    // Disabled before the request so that a second click cannot start another rename while the
    // first is under way. Both failure paths below therefore have to call `update_buttons`.
    rename_button->setEnabled(false);
    const bool sent = request("PATCH", files_path(id, QStringLiteral("/rename")), Json{{"filename", new_name.toStdString()}},
            [this, title](const ServiceReply &reply) {
                if (!succeeded(reply)) {
                    warn(title, error_or(reply.error(), "Cloud rename failed."));
                    update_buttons();
                    return;
                }
                refresh();
            });
    // Nothing was sent (no session, or an id that cannot be used): the button comes back at once.
    if (!sent)
        update_buttons();
}

void CloudFileManagerWindow::delete_selected() {
    const std::optional<Json> file = selected_file();
    if (!file)
        return;
    const QString name = json_text(*file, "original_filename");
    const QString title = QStringLiteral("Delete from Vexmira Cloud");
    QMessageBox box(QMessageBox::Warning, title,
                    QStringLiteral("Permanently delete:\n\n%1\n\nThis removes the Cloud file and revokes its public "
                                   "share links. This cannot be undone.")
                        .arg(name.isEmpty() ? QStringLiteral("this file") : name),
                    QMessageBox::Yes | QMessageBox::Cancel, this);
    // The question contains the file's name from the cloud record, so plain text keeps any markup
    // in it from being rendered.
    box.setTextFormat(Qt::PlainText);
    // With Cancel as the default, pressing Enter straight away deletes nothing.
    box.setDefaultButton(QMessageBox::Cancel);
    if (box.exec() != QMessageBox::Yes)
        return;
    request("DELETE", files_path(json_text(*file, "object_id")), std::nullopt,
            [this, title](const ServiceReply &reply) {
                if (!succeeded(reply)) {
                    warn(title, error_or(reply.error(), "The Cloud file could not be deleted."));
                    return;
                }
                // The size is optional in the reply: without it the deletion is still reported,
                // and `human_bytes` is given a null value.
                const Json *freed = reply.find("freed_bytes");
                inform(QStringLiteral("Vexmira Cloud"),
                       QStringLiteral("Cloud file deleted.\n\nStorage freed: ") + human_bytes(freed ? *freed : Json()));
                refresh();
            });
}

// Transfers ----------------------------------------------------------------------------------------------

void CloudFileManagerWindow::upload_local_files(const QStringList &paths) {
    // Sorts the paths first and then gives each accepted file a worker of its own. A file that
    // cannot be uploaded is reported and skipped, and the loop goes on with the next.
    const QString title = QStringLiteral("Upload to Vexmira Cloud");
    if (!session_token || session_token->isEmpty()) {
        warn(title, QStringLiteral("Please sign in before uploading files."));
        return;
    }
    QStringList accepted, rejected;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        // A path with a trailing slash has no file name: `/home/pics/` yields an empty one, so the
        // whole path is shown instead.
        const QString name = info.fileName().isEmpty() ? path : info.fileName();
        const QString extension = name_extension(info.fileName());
        // Tested before the extension, so a folder called `album.png` or a path that does not
        // exist is turned down too.
        if (!info.isFile())
            rejected << name;
        else if (extension != QLatin1String(".png") && extension != QLatin1String(".jpg") &&
                 extension != QLatin1String(".jpeg"))
            rejected << name;
        else
            accepted << path;
    }
    // Lists at most ten names to keep the box small: with 14 rejected files the first 10 appear.
    // The accepted files are uploaded all the same.
    if (!rejected.isEmpty()) {
        inform(QStringLiteral("Vexmira Cloud"),
               QStringLiteral("This first drag-and-drop checkpoint accepts PNG and JPEG images only.\n\n"
                              "Not uploaded:\n") +
                   rejected.mid(0, 10).join(QLatin1Char('\n')));
    }
    // Copied once, so every upload of this batch uses the same token even if `session_token`
    // changes while the loop runs.
    const QString token = *session_token;
    for (const QString &path : accepted) {
        // The size comes first: a file the upload would refuse is not read at all.
        if (const qint64 size = QFileInfo(path).size(); size > UPLOAD_MAX_BYTES) {
            warn(title, QStringLiteral("Could not upload %1:\n\n%2")
                            .arg(QFileInfo(path).fileName(),
                                 QStringLiteral("The file is larger than %1, the most one upload takes.")
                                     .arg(human_bytes(UPLOAD_MAX_BYTES))));
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            warn(title, QStringLiteral("Could not read:\n%1\n\n%2").arg(path, file.errorString()));
            continue;
        }
        const QByteArray bytes = file.readAll();
        // `readAll` has no way to report a failure itself and may return only part of the file, so
        // the error state is checked before anything is uploaded.
        if (file.error() != QFileDevice::NoError) {
            warn(title, QStringLiteral("Could not read:\n%1\n\n%2").arg(path, file.errorString()));
            continue;
        }
        const QString name = QFileInfo(path).fileName();
        const QString extension = name_extension(name);
        // Only `.png`, `.jpg` and `.jpeg` get past the sorting above, so whatever is not PNG here
        // is JPEG.
        const QString type = extension == QLatin1String(".png") ? QStringLiteral("image/png")
                                                                : QStringLiteral("image/jpeg");
        auto *worker = new UploadWorker(config, bytes, name, token, this, type);
        upload_workers.insert(worker);
        // Hands over the token this upload was started with, not whatever `session_token` holds by
        // the time the refusal arrives.
        connect(worker, &UploadWorker::session_rejected, this, [this, token] { token_refused(token); });
        connect(worker, &UploadWorker::done, this, [this, worker, name](const UploadResult &) {
            // Taken out before the message and the refresh, so both already see this upload as
            // over.
            upload_workers.remove(worker);
            inform(QStringLiteral("Vexmira Cloud"), QStringLiteral("Uploaded successfully:\n\n") + name);
            refresh();
        });
        connect(worker, &UploadWorker::error, this, [this, worker, name, title](const QString &message) {
            upload_workers.remove(worker);
            warn(title, QStringLiteral("Could not upload %1:\n\n%2").arg(name, message));
        });
        // The worker is deleted only here because a QThread object must not be destroyed while its
        // thread is running. Removing it from the set again covers a run that ends with neither
        // `done` nor `error`.
        connect(worker, &QThread::finished, this, [this, worker] {
            upload_workers.remove(worker);
            worker->deleteLater();
        });
        // Started last, so no signal can be sent before its handler is connected.
        worker->start();
    }
}

// Settles everything that needs an answer from the user before the download begins: the record,
// the file type, the name and whether a file may be replaced. The callback then only has to move
// the finished file into place.
void CloudFileManagerWindow::download_cloud_file(const QString &object_id, const QString &file_name,
                                                 const QString &folder) {
    // Points into `files`, so it is valid only while that list stays unchanged. It is last used
    // before the question about replacing, and the callback does not capture it.
    const Json *record = nullptr;
    for (const Json &r : files) {
        if (json_text(r, "object_id") == object_id) {
            record = &r;
            break;
        }
    }
    if (!record) {
        warn(QStringLiteral("Vexmira Cloud"), QStringLiteral("Vexmira could not identify the Cloud file."));
        return;
    }
    if (!is_screenshot(*record)) {
        inform(QStringLiteral("Vexmira Cloud"),
               QStringLiteral("Cloud-to-computer drag-and-drop is currently available for image files. "
                              "General-file download support is the next Cloud API upgrade."));
        return;
    }
    // The name comes from outside: only a plain name inside the destination folder is used.
    const std::optional<QString> name = safe_local_file_name(file_name);
    if (!name) {
        warn(QStringLiteral("Vexmira Cloud"),
             QStringLiteral("Vexmira cannot save a Cloud file under this name:\n\n") + file_name);
        return;
    }
    const QString target = QDir(folder).filePath(*name);
    // Becomes true only when the user agrees, and is passed along with the download. A file that
    // turns up at the target in the meantime has not been agreed to, so the flag is still false
    // for it.
    bool replace = false;
    if (path_exists(target)) {
        if (!ask(QStringLiteral("File already exists"),
                 QStringLiteral("%1 already exists in:\n\n%2\n\nReplace it?").arg(*name, folder)))
            return;
        replace = true;
    }
    fetch(object_id, [this, target, replace](const FetchResult &result) {
        if (!result.ok) {
            warn(QStringLiteral("Vexmira Cloud"), error_or(result.error, "Could not download the Cloud file."));
            return;
        }
        const QString failure = move_into_place(result.file, target, replace);
        if (!failure.isEmpty()) {
            warn(QStringLiteral("Vexmira Cloud"),
                 QStringLiteral("Vexmira could not save the file to:\n\n%1\n\n%2").arg(target, failure));
            return;
        }
        // No refresh follows, because copying a file to the computer changes nothing in the cloud
        // list.
        inform(QStringLiteral("Vexmira Cloud"), QStringLiteral("Copied from My Vexmira Cloud to My Computer:\n\n") + target);
    }, true);
}

} // namespace vexmira
