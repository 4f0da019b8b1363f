#pragma once

// Small helpers for the controller flow tests: drag on the open overlay and wait for conditions.

#include "capture/region_selector.h"

#include <QElapsedTimer>
#include <QTest>

namespace vexmira::test {

// Polls `cond` while running the event loop until it holds or `ms` pass.
template <typename F> bool eventually(F cond, int ms = 15000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (cond())
            return true;
        QTest::qWait(20);
    }
    return cond();
}

// Drags from `from` to `to` (overlay coordinates) on `selector` with the left button. Neither may be
// (0, 0): QTest takes a null point for the centre of the widget.
inline void drag(RegionSelector *selector, QPoint from, QPoint to) {
    QTest::mousePress(selector, Qt::LeftButton, {}, from);
    QTest::mouseMove(selector, (from + to) / 2);
    QTest::mouseMove(selector, to);
    QTest::mouseRelease(selector, Qt::LeftButton, {}, to);
}

} // namespace vexmira::test
