#include "editor/image_export.h"

#include "core/atomic_file.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QStandardPaths>

#include <algorithm>
#include <string_view>

namespace vexmira {

namespace {

const QString SAVE_TITLE = QStringLiteral("Save screenshot as");
const QString PNG_MIME = QStringLiteral("image/png");
const QString QT_IMAGE_MIME = QStringLiteral("application/x-qt-image");
constexpr int NOTICE_PATH_WIDTH = 400;

// A picture on the clipboard. Its PNG bytes are made on the first request and kept for the next.
class ImageMimeData : public QMimeData {
public:
    explicit ImageMimeData(QImage image) : picture(std::move(image)) {}

    QStringList formats() const override { return {PNG_MIME, QT_IMAGE_MIME}; }
    bool hasFormat(const QString &mimetype) const override {
        return mimetype == PNG_MIME || mimetype == QT_IMAGE_MIME;
    }

protected:
    QVariant retrieveData(const QString &mimetype, QMetaType type) const override {
        if (mimetype == QT_IMAGE_MIME)
            return QVariant(picture);
        if (mimetype != PNG_MIME)
            return QVariant();
        if (png.isEmpty()) {
            QBuffer buffer(&png);
            if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
                png.clear();
        }
        Q_UNUSED(type);
        return QVariant(png);
    }

private:
    QImage picture;
    mutable QByteArray png;
};

// The widest a path or name in `box` may be: a message box grows to half its screen's width (at most
// 500 pixels) before it wraps, and cuts a word longer than its text's width. A long path is shortened in
// the middle to fit, keeping the end that tells the file.
int box_text_width(const QWidget *box) {
    const QScreen *screen = box->screen() ? box->screen() : QGuiApplication::primaryScreen();
    const int screen_width = screen ? screen->availableGeometry().width() : 1024;
    return std::max(200, std::min(screen_width / 2, 500) - 110);
}

} // namespace

SaveTarget save_target(const QString &chosen, const QString &filter) {
    // Trailing dots end no extension: "trail.png." is "trail.png". A name of dots alone keeps them.
    QString path = chosen;
    const qsizetype name_start = path.lastIndexOf(QLatin1Char('/')) + 1;
    qsizetype end = path.size();
    while (end > name_start && path.at(end - 1) == QLatin1Char('.'))
        --end;
    if (end > name_start)
        path.truncate(end);
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return {path, "PNG"};
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return {path, "JPEG"};
    if (filter.startsWith(QLatin1String("JPEG")))
        return {path + QStringLiteral(".jpg"), "JPEG"};
    return {path + QStringLiteral(".png"), "PNG"};
}

QString proposed_screenshot_name(const QDateTime &when) {
    return QStringLiteral("Vexmira ") + when.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")) +
           QStringLiteral(".png");
}

QString screenshot_folder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

QString write_image(const QImage &image, const SaveTarget &target) {
    QImage picture = image;
    if (target.format == "JPEG" && picture.hasAlphaChannel()) {
        // JPEG has no transparency: lay the picture on white rather than let clear pixels turn black.
        QImage flat(picture.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, picture);
        painter.end();
        picture = flat;
    }
    // Encoded whole first, so that the file is written in checked steps and the fate of every byte is
    // known before the new file takes the name.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) ||
        !picture.save(&buffer, target.format.constData(), target.format == "JPEG" ? 90 : -1))
        return QStringLiteral("The picture could not be encoded.");
    buffer.close();
    return write_whole_file(target.path, std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

QString fitted_path(const QString &path, const QFontMetrics &metrics, int width) {
    return metrics.elidedText(QDir::toNativeSeparators(path), Qt::ElideMiddle, width);
}

QString saved_message(const QString &path) {
    // Balloons and desktop notifications are narrow and a few lines tall at most, and cut what does
    // not fit at its end: a long path is shortened in the middle so that the file's name stays in sight.
    return QStringLiteral("Screenshot saved to ") +
           fitted_path(path, QFontMetrics(QGuiApplication::font()), NOTICE_PATH_WIDTH);
}

QString save_image_as(QWidget *parent, const QImage &image) {
    QString start = QDir(screenshot_folder()).filePath(proposed_screenshot_name(QDateTime::currentDateTime()));
    QString filter = SAVE_IMAGE_FILTERS.section(QStringLiteral(";;"), 0, 0);
    for (;;) {
        QFileDialog dialog(parent, SAVE_TITLE, QString(), SAVE_IMAGE_FILTERS);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The question about an existing file is asked below, about the name really written.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.selectNameFilter(filter);
        dialog.selectFile(start);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        const QString chosen = dialog.selectedFiles().constFirst();
        if (chosen.isEmpty() || QFileInfo(chosen).fileName().isEmpty())
            return QString();
        filter = dialog.selectedNameFilter();
        const SaveTarget target = save_target(chosen, filter);
        if (QFileInfo::exists(target.path)) {
            QMessageBox question(QMessageBox::Warning, SAVE_TITLE, QString(), QMessageBox::Yes | QMessageBox::No,
                                 parent);
            question.setText(QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                 .arg(fitted_path(QFileInfo(target.path).fileName(), question.fontMetrics(),
                                                  box_text_width(&question))));
            question.setTextFormat(Qt::PlainText);
            question.setDefaultButton(QMessageBox::No);
            if (question.exec() != QMessageBox::Yes) {
                start = target.path; // back to the dialog, at the name in question
                continue;
            }
        }
        const QString error = write_image(image, target);
        if (error.isEmpty())
            return target.path;
        QMessageBox failed(QMessageBox::Warning, QStringLiteral("Vexmira"), QString(), QMessageBox::Ok, parent);
        failed.setText(QStringLiteral("Vexmira could not save the screenshot as %1:\n%2")
                           .arg(fitted_path(target.path, failed.fontMetrics(), box_text_width(&failed)), error));
        failed.setTextFormat(Qt::PlainText);
        failed.exec();
        return QString();
    }
}

void copy_image_to_clipboard(const QImage &image) {
    QGuiApplication::clipboard()->setMimeData(new ImageMimeData(image));
}

void settle_clipboard_for_quit() {
    // Elsewhere the system keeps what the clipboard offers in its own way (Windows renders every format
    // as the program ends), and the full offer is worth keeping.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard())
        return;
    const auto *offered = dynamic_cast<const ImageMimeData *>(clipboard->mimeData());
    if (!offered)
        return;
    const QByteArray png = offered->data(PNG_MIME);
    if (png.isEmpty())
        return;
    auto *settled = new QMimeData;
    settled->setData(PNG_MIME, png);
    clipboard->setMimeData(settled);
}

} // namespace vexmira
