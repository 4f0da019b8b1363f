#pragma once

// Small helpers for the controller flow tests: drag on the open overlay and wait for conditions.

#include "capture/region_selector.h"
#include "wait.h"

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

} // namespace vexmira::test
