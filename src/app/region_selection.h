#pragma once

#include "capture/desktop_grabber.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

namespace vexmira {

class RegionSelector;

// What a region is selected for. The purpose chooses the overlay's hint and whether an open modal
// dialog of the program is captured (screenshots) or refuses the selection (recordings).
enum class RegionPurpose { Screenshot, Recording };

// One request for a region.
struct RegionRequest {
    RegionPurpose purpose = RegionPurpose::Screenshot;
    // A window that stays on screen even when it owns a captured dialog (the screenshot editor that
    // asks for a new region from its own dialog).
    QPointer<QWidget> keep_shown;
};

// A selected region: the desktop snapshot, its virtual desktop rectangle and the chosen rectangle in
// overlay coordinates. `hidden_window` is the owner of a captured dialog, hidden for this request; the
// receiver brings it back (`restore_window`) once it is done with the region.
struct SelectedRegion {
    RegionPurpose purpose = RegionPurpose::Screenshot;
    QPixmap canvas;
    QRect virt;
    QRect rect;
    QPointer<QWidget> hidden_window;
};

// Shows, raises and activates `window` when it still exists.
void restore_window(QWidget *window);

// The way to a selected region: the short deferral that lets the tray menu close, the capture of the
// program's own modal dialog (snapshot with the dialog on screen, then the dialog dismissed and its
// owner hidden) or the refusal while an application-modal dialog is open, and the overlay. Only one
// overlay is open at a time: a request while one is open is ignored, and of requests made within one
// deferral only the first opens an overlay; a request while the picture is being taken is ignored too.
// The overlay window is made once (when the event loop first runs) and kept, hidden, between
// selections; the snapshot is not kept. The picture comes from `grabber`, the way of this session (the
// toolkit's grab when none is given); a grab that fails says why in a notice and opens no overlay.
class RegionSelection : public QObject {
    Q_OBJECT
public:
    explicit RegionSelection(QObject *parent = nullptr, std::unique_ptr<DesktopGrabber> grabber = {});
    ~RegionSelection() override;

    void request(const RegionRequest &request);
    // Tells the user, by a notice, when this session offers no way to capture the screen.
    void check_session();

signals:
    // The user dragged out a region.
    void selected(const vexmira::SelectedRegion &region);
    // A message for the user: a refused selection.
    void notice(const QString &title, const QString &message, bool error);

private:
    void _go(const RegionRequest &request);
    // Captures an open modal dialog (for screenshots) or refuses while an application-modal one is
    // open; true when it did either.
    bool _take_modal_or_refuse(const RegionRequest &request, bool deferred);
    void _capture_modal_now(QWidget *modal, const RegionRequest &request, bool deferred);
    void _refuse_while_modal(QWidget *blocking);
    void _start_selector(const QPixmap &canvas, const QRect &virt, const RegionRequest &request,
                         QPointer<QWidget> hidden);
    // Makes the overlay window (once), holding no desktop picture. The label font is left to the first
    // paint: loading it ahead would cost idle memory (3 MB measured) for one shot's few milliseconds.
    RegionSelector *_overlay();

    std::unique_ptr<DesktopGrabber> grabber;
    // True while the picture is being taken.
    bool grabbing = false;
    std::unique_ptr<RegionSelector> overlay;
    // The selection in progress: what its answer carries.
    std::optional<SelectedRegion> open;
};

} // namespace vexmira

Q_DECLARE_METATYPE(vexmira::SelectedRegion)
