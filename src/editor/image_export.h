#pragma once

// A finished picture leaving the program without the cloud: on the system clipboard, or in a file
// the user names.

#include <QDateTime>
#include <QImage>
#include <QString>

class QFontMetrics;
class QWidget;

namespace vexmira {

// The save dialog's types, PNG first.
inline const QString SAVE_IMAGE_FILTERS = QStringLiteral("PNG Image (*.png);;JPEG Image (*.jpg *.jpeg)");

// Where a picture is written and how it is encoded.
struct SaveTarget {
    QString path;
    QByteArray format; // "PNG" or "JPEG"
    bool operator==(const SaveTarget &) const = default;
};

// The file a chosen name is written to: trailing dots are dropped first (unless the name is all dots);
// then a name ending in ".png", ".jpg" or ".jpeg" (in any case) keeps it and is encoded as its extension
// says, and any other name gets the extension of the chosen type (`filter`, one of SAVE_IMAGE_FILTERS)
// added.
SaveTarget save_target(const QString &chosen, const QString &filter);

// The name proposed for a screenshot taken at `when`: "Vexmira 2024-05-01 09-05-07.png".
QString proposed_screenshot_name(const QDateTime &when);

// The folder that name is proposed in: the user's Pictures folder, or the home folder when there is none.
QString screenshot_folder();

// Writes `image` to `target` through a new file beside it that is renamed over the final name only once
// all of it is on disk, so an existing file is never spoilt. Empty on success, else the system's reason
// ("No space left on device").
QString write_image(const QImage &image, const SaveTarget &target);

// `path` in native separators, shortened in the middle to at most `width` pixels of `metrics`.
QString fitted_path(const QString &path, const QFontMetrics &metrics, int width);

// The balloon after a save: "Screenshot saved to " and the path, shortened in the middle where the
// balloon would cut it.
QString saved_message(const QString &path);

// Save…: asks for a name with a dialog titled "Save screenshot as" (proposing `proposed_screenshot_name`
// in `screenshot_folder`), asks before replacing the file the picture really goes to (answering No
// goes back to the dialog), and writes the picture. A failed write is told in a message box over
// `parent`. The path written, or empty when the user cancelled or the write failed.
QString save_image_as(QWidget *parent, const QImage &image);

// Puts `image` on the system clipboard, offered as PNG and as the toolkit's own image type. The PNG is
// encoded when a program first asks for it, so offering costs no encoding. The clipboard keeps the
// picture while the program runs (or until something else is copied).
void copy_image_to_clipboard(const QImage &image);

// Run as the program quits. On X11 the desktop's clipboard manager, where one runs, asks the quitting
// program for everything the clipboard offers, and the program waits for it only a few seconds: a
// picture this program still offers is therefore reduced to its PNG bytes, encoded now, so that the
// manager gets them at once instead of waiting while every image type the toolkit can write is made.
// Nothing happens when the clipboard holds anything else or belongs to another program.
void settle_clipboard_for_quit();

} // namespace vexmira
