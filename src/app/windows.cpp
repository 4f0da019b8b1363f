// The tool windows the controller opens from the tray: the Account dialog and document editors.
#include "app/vexmira_app.h"

#include "cloud/account_dialog.h"
#include "core/app_info.h"
#include "editor/screenshot_editor.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace vexmira {

ScreenshotEditor *VexmiraApp::current_editor() const {
    return editor;
}
// Gives null before the dialog is first opened and again once it has been destroyed, because the
// guarded pointer clears itself.
AccountDialog *VexmiraApp::account_dialog() const {
    return account_win;
}

// The dialog is built on the first call and reused while it lives, so it keeps the `config` it was
// given at creation and its signal is connected only once.
void VexmiraApp::show_account() {
    if (!account_win) {
        account_win = new AccountDialog(config);
        account_win->setWindowIcon(icon_idle);
        connect(account_win, &AccountDialog::authenticated, this, &VexmiraApp::_account_authenticated);
        // The dialog's way to the cloud files leads nowhere until the Cloud File Manager exists: it
        // stays hidden rather than offer a button that does nothing.
        account_win->cloud_button()->hide();
        // `account_win` is a guarded pointer: it clears itself when the dialog is destroyed.
    }
    account_win->show();
    // A dialog that is already open gets nothing from show(), so it is also raised and given the
    // focus.
    account_win->raise();
    account_win->activateWindow();
}

void VexmiraApp::_account_authenticated(const QString &token, const QVariant &expires_at) {
    Q_UNUSED(expires_at);
    session_token = token;
    notify(APP_NAME, QStringLiteral("Signed in to your private Vexmira Cloud."));
}

// The editor has no parent: closing it deletes it, and `_document_editors` holds a plain pointer
// to it until then. Both document commands end here.
void VexmiraApp::_show_document_editor(const QPixmap &pixmap, const QString &title) {
    auto *ed = new ScreenshotEditor(pixmap, nullptr, true, QString(), title);
    ed->setAttribute(Qt::WA_DeleteOnClose);
    _document_editors.insert(ed);
    // By the time `destroyed` fires the editor part of the object is gone, so the lambda uses `ed`
    // only as a key and must not call into it.
    connect(ed, &QObject::destroyed, this, [this, ed] { _document_editors.remove(ed); });
    ed->show();
    ed->raise();
    ed->activateWindow();
}

// Cancelling either prompt leaves without a page. The limits keep both sides from 1 to 16384, so
// the size is never empty; the largest page takes 1 GiB at 32 bits a pixel.
void VexmiraApp::new_document() {
    bool ok = false;
    const int width = QInputDialog::getInt(nullptr, QStringLiteral("New Document"), QStringLiteral("Width:"),
                                           1920, 1, 16384, 1, &ok);
    if (!ok)
        return;
    const int height = QInputDialog::getInt(nullptr, QStringLiteral("New Document"),
                                            QStringLiteral("Height:"), 1080, 1, 16384, 1, &ok);
    if (!ok)
        return;
    QPixmap page(width, height);
    // A new pixmap's pixels are uninitialised until they are filled.
    page.fill(Qt::white);
    _show_document_editor(page, QStringLiteral("Vexmira — Untitled Document"));
}

void VexmiraApp::open_advanced_editor() {
    new_document();
}

void VexmiraApp::open_editor_file() {
    const QString path =
        QFileDialog::getOpenFileName(nullptr, QStringLiteral("Open Image"), QString(),
                                     QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.bmp)"));
    if (path.isEmpty())
        return;
    QImageReader reader(path);
    // Applies the orientation stored in the file, without which many camera photos would open
    // sideways. It has to be set before read().
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    // The dialog filters by file name only, so a damaged or mislabelled file can still get this
    // far and fail to decode.
    if (image.isNull()) {
        QMessageBox::warning(nullptr, QStringLiteral("Vexmira"), QStringLiteral("Unable to open image."));
        return;
    }
    _show_document_editor(QPixmap::fromImage(image),
                          QStringLiteral("Vexmira — ") + QFileInfo(path).fileName());
}

} // namespace vexmira
