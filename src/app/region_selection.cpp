#include "app/region_selection.h"

#include "capture/desktop_grabber.h"
#include "capture/region_selector.h"
#include "core/app_info.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <utility>

namespace vexmira {

namespace {

// How long a selection waits before it grabs the desktop, so the tray menu that started it is gone.
constexpr int DEFERRAL_MS = 200;

// Hides the balloons the toolkit draws as windows of this program (where no notification service shows
// them), so a message of ours never ends up in the user's snapshot. True when one was showing.
bool hide_own_balloons() {
    bool hidden = false;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("QBalloonTip")) {
            w->hide();
            hidden = true;
        }
    return hidden;
}

QWidget *active_modal_widget() {
    return QApplication::activeModalWidget();
}

// The active modal widget when it blocks the whole application.
QWidget *blocking_modal_widget() {
    QWidget *modal = active_modal_widget();
    return modal && modal->windowModality() == Qt::ApplicationModal ? modal : nullptr;
}

void dismiss_modal_after_snapshot(QWidget *modal) {
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
    else
        modal->close();
}

// Hides the window that owns `modal` unless it is `keep_shown`; the hidden window, or null.
QWidget *hide_capture_owner(QWidget *modal, const QWidget *keep_shown) {
    QWidget *owner = modal->parentWidget();
    if (!owner)
        return nullptr;
    owner = owner->window();
    if (owner == keep_shown)
        return nullptr;
    owner->hide();
    return owner;
}

// The overlay hint of each purpose.
QString selection_hint(RegionPurpose purpose) {
    return purpose == RegionPurpose::Recording ? QStringLiteral("Drag to record  •  Esc to cancel")
                                               : QStringLiteral("Drag to capture  •  Esc to cancel");
}

} // namespace

void restore_window(QWidget *window) {
    if (!window)
        return;
    window->show();
    window->raise();
    window->activateWindow();
}

RegionSelection::RegionSelection(QObject *parent, std::unique_ptr<DesktopGrabber> grabber_)
    : QObject(parent), grabber(std::move(grabber_)) {
    if (!grabber)
        grabber = std::make_unique<ScreenGrabber>();
    // Made once the event loop runs: off the way to the tray icon, and ahead of the first shot.
    QTimer::singleShot(0, this, [this] { _overlay(); });
}

RegionSelection::~RegionSelection() = default;

RegionSelector *RegionSelection::_overlay() {
    if (overlay)
        return overlay.get();
    overlay = std::make_unique<RegionSelector>(QPixmap(), QRect(), QString());
    RegionSelector *sel = overlay.get();
    sel->setAttribute(Qt::WA_DeleteOnClose, false);
    sel->set_per_screen(grabber->overlay_per_screen());
    // The native window is made now; its backing store comes with the first paint and then stays.
    sel->winId();
    connect(sel, &RegionSelector::selected, this, [this](const QRect &rect) {
        if (!open)
            return;
        SelectedRegion region = *std::exchange(open, std::nullopt);
        region.rect = rect;
        emit selected(region);
    });
    connect(sel, &RegionSelector::cancelled, this, [this] {
        if (!open)
            return;
        const QPointer<QWidget> hidden = open->hidden_window;
        open.reset();
        restore_window(hidden);
    });
    return sel;
}

void RegionSelection::check_session() {
    grabber->check([this](bool available) {
        if (!available)
            emit notice(QString::fromLatin1(SESSION_WARNING_TITLE), QString::fromLatin1(SESSION_WARNING_MESSAGE),
                        true);
    });
}

void RegionSelection::request(const RegionRequest &request) {
    if (open || grabbing)
        return;
    // A session known to offer no way to capture says so at once.
    if (grabber->known_available() == false) {
        emit notice(QString::fromLatin1(SESSION_WARNING_TITLE), QString::fromLatin1(SESSION_WARNING_MESSAGE), true);
        return;
    }
    hide_own_balloons();
    if (_take_modal_or_refuse(request, true))
        return;
    QTimer::singleShot(DEFERRAL_MS, this, [this, request] { _go(request); });
}

void RegionSelection::_go(const RegionRequest &request) {
    // A modal may have opened, or a selection started, during the deferral.
    if (open || grabbing)
        return;
    if (_take_modal_or_refuse(request, false))
        return;
    // A balloon that came up during the deferral goes first, and the desktop gets time to redraw.
    if (hide_own_balloons()) {
        QTimer::singleShot(DEFERRAL_MS / 2, this, [this, request] { _go(request); });
        return;
    }
    grabbing = true;
    grabber->grab([this, request](const GrabResult &result) {
        grabbing = false;
        if (!result.snapshot) {
            emit notice(result.title, result.message, true);
            return;
        }
        _start_selector(result.snapshot->image, result.snapshot->virt, request, nullptr);
    });
}

bool RegionSelection::_take_modal_or_refuse(const RegionRequest &request, bool deferred) {
    if (request.purpose == RegionPurpose::Screenshot) {
        if (QWidget *modal = active_modal_widget()) {
            _capture_modal_now(modal, request, deferred);
            return true;
        }
    }
    if (QWidget *blocking = blocking_modal_widget()) {
        _refuse_while_modal(blocking);
        return true;
    }
    return false;
}

void RegionSelection::_capture_modal_now(QWidget *modal, const RegionRequest &request, bool deferred) {
    // The snapshot is taken while the dialog is still on screen, so the dialog is in the picture.
    grabbing = true;
    const QPointer<QWidget> dialog(modal);
    grabber->grab([this, dialog, request, deferred](const GrabResult &result) {
        grabbing = false;
        if (!result.snapshot) {
            emit notice(result.title, result.message, true);
            return;
        }
        const DesktopSnapshot snap = *result.snapshot;
        QPointer<QWidget> hidden;
        if (dialog) {
            dismiss_modal_after_snapshot(dialog);
            hidden = hide_capture_owner(dialog, request.keep_shown);
        }
        if (deferred)
            QTimer::singleShot(0, this, [this, snap, request, hidden] {
                _start_selector(snap.image, snap.virt, request, hidden);
            });
        else
            _start_selector(snap.image, snap.virt, request, hidden);
    });
}

void RegionSelection::_refuse_while_modal(QWidget *blocking) {
    blocking->show();
    blocking->raise();
    blocking->activateWindow();
    emit notice(APP_NAME, QStringLiteral("Close the open Vexmira dialog before starting a recording."), true);
}

void RegionSelection::_start_selector(const QPixmap &canvas, const QRect &virt, const RegionRequest &request,
                                      QPointer<QWidget> hidden) {
    if (open) {
        // Another overlay won the race: this request ends here, and its hidden window comes back.
        restore_window(hidden);
        return;
    }
    RegionSelector *sel = _overlay();
    open = SelectedRegion{request.purpose, canvas, virt, QRect(), hidden};
    sel->restart(canvas, virt, selection_hint(request.purpose));
    sel->start();
}

} // namespace vexmira
