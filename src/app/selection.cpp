// The region selection shared by the screenshot and recording flows, with the capture of the
// program's own modal dialogs.
#include "app/vexmira_app.h"

#include "capture/desktop_grab.h"
#include "capture/region_selector.h"
#include "core/app_info.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

namespace vexmira {

QWidget *VexmiraApp::_active_modal_widget() const {
    return QApplication::activeModalWidget();
}

// A window-modal dialog gives null here, so it doesn't stop a selection that leaves dialogs out of
// the picture.
QWidget *VexmiraApp::_blocking_modal_widget() const {
    QWidget *modal = _active_modal_widget();
    return modal && modal->windowModality() == Qt::ApplicationModal ? modal : nullptr;
}

// Rejecting a QDialog lets a caller waiting in exec() return with a refusal; other widgets have no
// such result and are closed.
void VexmiraApp::_dismiss_modal_after_snapshot(QWidget *modal) {
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
    else
        modal->close();
}

void VexmiraApp::_hide_capture_owner(QWidget *modal) {
    QWidget *owner = modal->parentWidget();
    if (!owner)
        return;
    // The parent may be a widget inside a window, so this climbs to the top-level window, the one
    // to hide.
    owner = owner->window();
    if (owner == current_editor_window())
        return;
    // Remembered so that _restore_capture_owner can bring it back; without an owner, or with the
    // editor as owner, nothing is recorded.
    _capture_hidden_window = owner;
    owner->hide();
}

void VexmiraApp::_restore_capture_owner() {
    // The member is cleared before the window is shown, so a second call finds nothing to restore.
    // The guarded copy is null if the window was destroyed meanwhile.
    QPointer<QWidget> window = _capture_hidden_window;
    _capture_hidden_window.clear();
    if (window) {
        window->show();
        window->raise();
        window->activateWindow();
    }
}

void VexmiraApp::_refuse_while_modal(QWidget *blocking) {
    blocking->show();
    blocking->raise();
    blocking->activateWindow();
    notify(APP_NAME, QStringLiteral("Close the open Vexmira dialog before starting a recording."), true);
}

void VexmiraApp::_capture_modal_now(QWidget *modal, const QString &hint, OnSelected on_selected,
                                    bool deferred) {
    // The snapshot is taken while the dialog is still on screen, so the dialog is in the picture.
    const DesktopSnapshot snap = grab_virtual_desktop();
    _dismiss_modal_after_snapshot(modal);
    _hide_capture_owner(modal);
    // A deferred start lets the current event handler return before the overlay opens; _go already
    // runs from a timer and starts it directly.
    if (deferred)
        QTimer::singleShot(0, this, [this, snap, hint, on_selected] {
            _start_selector(snap.image, snap.virt, hint, on_selected);
        });
    else
        _start_selector(snap.image, snap.virt, hint, on_selected);
}

// True means the request is dealt with and the caller must stop. With `capture_modal` set,
// whichever modal is active gets captured, so the refusal serves requests without it.
bool VexmiraApp::_take_modal_or_refuse(const QString &hint, OnSelected on_selected, bool capture_modal,
                                       bool deferred) {
    if (capture_modal) {
        if (QWidget *modal = _active_modal_widget()) {
            _capture_modal_now(modal, hint, on_selected, deferred);
            return true;
        }
    }
    if (QWidget *blocking = _blocking_modal_widget()) {
        _refuse_while_modal(blocking);
        return true;
    }
    return false;
}

void VexmiraApp::_select(const QString &hint, OnSelected on_selected, bool capture_modal) {
    if (selector)
        return;
    if (_take_modal_or_refuse(hint, on_selected, capture_modal, true))
        return;
    // Two requests within these 200 ms both reach _go; the first to open an overlay sets
    // `selector`, and the second then returns.
    QTimer::singleShot(200, this,
                       [this, hint, on_selected, capture_modal] { _go(hint, on_selected, capture_modal); });
}

void VexmiraApp::_go(const QString &hint, OnSelected on_selected, bool capture_modal) {
    // A modal may have opened, or a selection started, during the deferral.
    if (selector)
        return;
    if (_take_modal_or_refuse(hint, on_selected, capture_modal, false))
        return;
    const DesktopSnapshot snap = grab_virtual_desktop();
    _start_selector(snap.image, snap.virt, hint, on_selected);
}

void VexmiraApp::_start_selector(const QPixmap &canvas, const QRect &virt, const QString &hint,
                                 OnSelected on_selected) {
    // Checked again because a start deferred by _capture_modal_now arrives here without passing
    // the check in _go.
    if (selector)
        return;
    auto *sel = new RegionSelector(canvas, virt, hint);
    selector = sel;
    // The lambda holds its own copies of the picture and rectangle, so they outlast this call.
    connect(sel, &RegionSelector::selected, this, [this, canvas, virt, on_selected](const QRect &rect) {
        (this->*on_selected)(canvas, virt, rect);
    });
    // Only cancelling restores the hidden owner here; after a selection it stays recorded in
    // `_capture_hidden_window`.
    connect(sel, &RegionSelector::cancelled, this, &VexmiraApp::_restore_capture_owner);
    // `selector` is a guarded pointer: it clears itself when the overlay is destroyed.
    sel->start();
}

} // namespace vexmira
