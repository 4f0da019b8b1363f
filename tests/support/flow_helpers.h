#pragma once

// Small helpers for the controller flow tests: drag on the open overlay, find the windows a flow
// opened and wait for conditions.

#include "capture/region_selector.h"
#include "wait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

namespace vexmira::test {

// Drags from `from` to `to` (overlay coordinates) on `selector` with the left button. Neither may be
// (0, 0): QTest takes a null point for the centre of the widget.
inline void drag(RegionSelector *selector, QPoint from, QPoint to) {
    QTest::mousePress(selector, Qt::LeftButton, {}, from);
    QTest::mouseMove(selector, (from + to) / 2);
    QTest::mouseMove(selector, to);
    QTest::mouseRelease(selector, Qt::LeftButton, {}, to);
}

// The top-level windows of type W that exist now (shown or not), in no particular order.
template <typename W> QList<W *> windows_of_type() {
    QList<W *> found;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *typed = dynamic_cast<W *>(w))
            found.append(typed);
    return found;
}

// The one top-level window of type W, or null when there is none (or more than one).
template <typename W> W *window_of_type() {
    const QList<W *> found = windows_of_type<W>();
    return found.size() == 1 ? found.first() : nullptr;
}

// The selection overlays on screen. A kept overlay stays made, hidden, between selections, so the
// overlay that exists is not always one the user sees.
inline QList<RegionSelector *> overlays_on_screen() {
    QList<RegionSelector *> shown;
    for (RegionSelector *w : windows_of_type<RegionSelector>())
        if (w->isVisible())
            shown.append(w);
    return shown;
}

// The one selection overlay on screen, or null when there is none (or more than one).
inline RegionSelector *overlay_on_screen() {
    const QList<RegionSelector *> shown = overlays_on_screen();
    return shown.size() == 1 ? shown.first() : nullptr;
}

} // namespace vexmira::test
