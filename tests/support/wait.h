#pragma once

// Waiting for a condition while the event loop runs, for tests of asynchronous behaviour.

#include <QElapsedTimer>
#include <QTest>

namespace vexmira::test {

// Polls `cond` while running the event loop until it holds or `ms` pass.
template <typename F> bool eventually(F cond, int ms = 20000, int step_ms = 20) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (cond())
            return true;
        QTest::qWait(step_ms);
    }
    return cond();
}

} // namespace vexmira::test
