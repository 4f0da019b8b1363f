// The real grab of the whole virtual desktop on the offscreen platform with several screens laid out
// by a screen file (VEXMIRA_SCREENS_FILE, the same file the platform was given).
#include "capture/desktop_grab.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <QtTest>
#include <memory>
#include <vector>

using namespace vexmira;

namespace {

struct Configured {
    QString name;
    QRect geometry;
};

QList<Configured> configured_screens() {
    QFile file(qEnvironmentVariable("VEXMIRA_SCREENS_FILE"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Configured> rects;
    for (const QJsonValue v : QJsonDocument::fromJson(file.readAll()).object().value("screens").toArray()) {
        const QJsonObject o = v.toObject();
        rects.append(
            {o.value("name").toString(), QRect(o.value("x").toInt(), o.value("y").toInt(),
                                               o.value("width").toInt(), o.value("height").toInt())});
    }
    return rects;
}

// A picture whose pixel (x, y) has red x % 256, green y % 256 and blue 90 + x / 256 + 4 * (y / 256),
// so any part of it tells where it was cut from.
QPixmap coded(QSize size) {
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            img.setPixel(x, y, qRgb(x % 256, y % 256, 90 + x / 256 + 4 * (y / 256)));
    return QPixmap::fromImage(img);
}

// A borderless window showing `picture`.
std::unique_ptr<QWidget> window_at(const QRect &geometry, const QPixmap &picture) {
    auto w = std::make_unique<QLabel>(nullptr, Qt::FramelessWindowHint);
    w->setPixmap(picture);
    w->setGeometry(geometry);
    w->show();
    return w;
}

} // namespace

class ScreensTest : public QObject {
    Q_OBJECT
private slots:
    void grab_puts_every_screen_in_its_place();
};

void ScreensTest::grab_puts_every_screen_in_its_place() {
    const QList<Configured> configured = configured_screens();
    QVERIFY2(configured.size() >= 2, "VEXMIRA_SCREENS_FILE lists the screens");
    const QList<QScreen *> screens = QGuiApplication::screens();
    QCOMPARE(screens.size(), configured.size());
    QList<QRect> expected;
    QRect bounds;
    for (const Configured &c : configured) {
        const auto it =
            std::find_if(screens.begin(), screens.end(), [&](QScreen *s) { return s->name() == c.name; });
        QVERIFY2(it != screens.end(), qPrintable(c.name));
        QCOMPARE((*it)->geometry(), c.geometry);
        expected.append(c.geometry);
        bounds |= c.geometry;
    }

    // The offscreen platform grabs a screen from the windows under the global rectangle at (0, 0) of
    // the screen's size (wherever the screen lies), on an undefined background: one window there,
    // as large as the largest screen, gives every screen a defined picture of its own size.
    QSize largest;
    for (const QRect &r : expected)
        largest = largest.expandedTo(r.size());
    const auto window = window_at(QRect(QPoint(0, 0), largest), coded(largest));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    const DesktopSnapshot snap = grab_virtual_desktop();
    QCOMPARE(snap.virt, bounds);
    QCOMPARE(snap.image.devicePixelRatio(), 1.0);
    QCOMPARE(snap.image.size(), bounds.size());
    const QImage img = snap.image.toImage().convertToFormat(QImage::Format_RGB32);
    // Each screen's own picture sits at the screen's place.
    for (int i = 0; i < expected.size(); ++i) {
        QScreen *screen = *std::find_if(screens.begin(), screens.end(),
                                        [&](QScreen *s) { return s->geometry() == expected[i]; });
        const QImage own = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(own.size(), expected[i].size());
        const QRect place = expected[i].translated(-bounds.topLeft());
        QVERIFY2(img.copy(place) == own, qPrintable(screen->name()));
        QCOMPARE(img.pixel(place.bottomRight()),
                 qRgb((place.width() - 1) % 256, (place.height() - 1) % 256,
                      90 + (place.width() - 1) / 256 + 4 * ((place.height() - 1) / 256)));
    }
    // Every pixel that no screen covers is black.
    QRegion covered;
    for (const QRect &r : expected)
        covered += r.translated(-bounds.topLeft());
    const QRegion uncovered = QRegion(img.rect()) - covered;
    int checked = 0;
    for (const QRect &r : uncovered) {
        for (int y = r.top(); y <= r.bottom(); y += 7)
            for (int x = r.left(); x <= r.right(); x += 7, ++checked)
                QCOMPARE(img.pixel(x, y), qRgb(0, 0, 0));
    }
    if (expected.size() > 2)
        QVERIFY(checked > 0);
}

QTEST_MAIN(ScreensTest)
#include "screens_test.moc"
