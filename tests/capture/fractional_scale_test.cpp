// The selection overlay on a screen of a fractional scale (the program runs with QT_SCALE_FACTOR set by
// the test's registration): while a drag grows and shrinks the selection, every device pixel the
// window shows inside the selection is the frozen picture's own, and no old outline is left anywhere.
#include "capture/region_selector.h"

#include <QBackingStore>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QtTest>

#include <cmath>

using namespace vexmira;

namespace {

// A frozen picture whose every device pixel differs from its neighbours, so a pixel out of place or
// painted over shows. No pixel has the outline's colour (its blue channel stays low).
QPixmap pattern(QSize logical, qreal dpr) {
    QImage img((QSizeF(logical) * dpr).toSize(), QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x * 5 + y * 11) % 256, (x + y) % 64));
    QPixmap pm = QPixmap::fromImage(img);
    pm.setDevicePixelRatio(dpr);
    return pm;
}

// Whether a device pixel at logical pixel `p` or next to it has the outline's colour (a line of one
// logical pixel falls across device pixels as the scale has it).
bool shows_outline_at(const QImage &img, const QPoint &p, qreal dpr) {
    for (int y = int(std::floor((p.y() - 1) * dpr)); y < int(std::ceil((p.y() + 2) * dpr)); ++y)
        for (int x = int(std::floor((p.x() - 1) * dpr)); x < int(std::ceil((p.x() + 2) * dpr)); ++x)
            if (img.valid(x, y) && img.pixel(x, y) == ACCENT.rgb())
                return true;
    return false;
}

} // namespace

class FractionalScaleTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void selection_shows_the_picture_data();
    void selection_shows_the_picture();
};

void FractionalScaleTest::initTestCase() {
    const qreal dpr = QGuiApplication::primaryScreen()->devicePixelRatio();
    QVERIFY2(dpr != std::floor(dpr), qPrintable(QStringLiteral("screen ratio %1 is not fractional").arg(dpr)));
}

void FractionalScaleTest::selection_shows_the_picture_data() {
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<QList<QPoint>>("moves");
    QTest::newRow("shrink towards the origin") << QPoint(41, 37) << QList<QPoint>{{301, 231}, {201, 151}};
    QTest::newRow("grow away from the origin") << QPoint(41, 37) << QList<QPoint>{{201, 151}, {301, 231}};
    QTest::newRow("shrink, origin bottom right") << QPoint(301, 231) << QList<QPoint>{{41, 37}, {141, 103}};
    QList<QPoint> steps;
    for (int i = 0; i < 12; ++i)
        steps.append(QPoint(250 - i * 3 + (i % 2), 200 - i * 2));
    QTest::newRow("small steps back and forth") << QPoint(33, 29) << steps;
}

void FractionalScaleTest::selection_shows_the_picture() {
    QFETCH(QPoint, origin);
    QFETCH(QList<QPoint>, moves);
    const qreal dpr = QGuiApplication::primaryScreen()->devicePixelRatio();
    const QRect virt(0, 0, 400, 300);
    const QPixmap bg = pattern(virt.size(), dpr);
    const QImage frozen = bg.toImage().convertToFormat(QImage::Format_RGB32);

    QPointer<RegionSelector> w = new RegionSelector(bg, virt, QStringLiteral("Drag to select"));
    w->start();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCOMPARE(w->devicePixelRatio(), dpr);
    // What the window shows: its backing store, in device pixels, as the painting left it.
    const auto shown = [&] {
        QPaintDevice *device = w->backingStore() ? w->backingStore()->paintDevice() : nullptr;
        if (!device || device->devType() != QInternal::Image)
            return QImage();
        return static_cast<QImage *>(device)->convertToFormat(QImage::Format_RGB32);
    };
    QVERIFY2(!shown().isNull(), "the window's backing store is no picture");
    const QRgb accent = ACCENT.rgb();

    QTest::mousePress(w, Qt::LeftButton, {}, origin);
    for (const QPoint &to : moves) {
        QTest::mouseMove(w, to);
        // Each step is painted and shown before the next: the outline's corner at the pointer shows.
        QVERIFY2(QTest::qWaitFor([&] { return shows_outline_at(shown(), to, dpr); }),
                 qPrintable(QStringLiteral("the outline never reached %1,%2").arg(to.x()).arg(to.y())));
    }
    const QRect sel = *w->selection();
    const QImage img = shown();
    QCOMPARE(img.size(), frozen.size());

    // Inside the selection, one device pixel clear of the outline's pixels, the picture as it is.
    const QRect inner(QPoint(int(std::ceil((sel.left() + 1) * dpr)) + 1, int(std::ceil((sel.top() + 1) * dpr)) + 1),
                      QPoint(int(std::floor(sel.right() * dpr)) - 2, int(std::floor(sel.bottom() * dpr)) - 2));
    QVERIFY(inner.width() > 50 && inner.height() > 50);
    int differing = 0;
    QPoint first_difference;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x)
            if (img.pixel(x, y) != frozen.pixel(x, y) && differing++ == 0)
                first_difference = QPoint(x, y);
    QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1 device pixels inside the selection differ, the first at %2,%3")
                                            .arg(differing)
                                            .arg(first_difference.x())
                                            .arg(first_difference.y())));

    // The outline's colour shows only on the current outline: within its band of 2 device pixels.
    const QRect outer(QPoint(int(std::floor(sel.left() * dpr)) - 2, int(std::floor(sel.top() * dpr)) - 2),
                      QPoint(int(std::ceil((sel.right() + 1) * dpr)) + 1, int(std::ceil((sel.bottom() + 1) * dpr)) + 1));
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == accent && (inner.contains(x, y) || !outer.contains(x, y)))
                QFAIL(qPrintable(QStringLiteral("an old outline's pixel at %1,%2").arg(x).arg(y)));
    delete w.data();
}

QTEST_MAIN(FractionalScaleTest)
#include "fractional_scale_test.moc"
