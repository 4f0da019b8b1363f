// The hover preview of the Cloud File Manager: the picture is scaled on the pool and only the preview is
// kept; a result that arrives after the pointer went on to another row is dropped. Against the local
// stand-in service, on the offscreen platform.

#include "cloud/cloud_preview.h"
#include "cloud_fixture.h"

#include <QApplication>
#include <QBuffer>
#include <QEvent>
#include <QLabel>

using namespace vexmira;
using namespace vexmira::testing;

namespace {

QByteArray encoded(const QImage &image, const char *format) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

// The colour in the middle of what the preview shows.
QColor shown_colour(QLabel *preview) {
    const QImage image = preview->pixmap().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

class CloudPreviewTest : public QObject {
    Q_OBJECT
    CloudFixture f;

private slots:
    void initTestCase() { QVERIFY2(f.start(), qPrintable(f.service.failure())); }
    void init() { f.fresh(); }

    // The preview fits the room whatever the picture's size and shape; bytes that are no image give none.
    void preview_fits_the_room_data() {
        QTest::addColumn<QSize>("picture"); // empty: bytes that are no image
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QSize>("preview");
        QTest::newRow("screenshot") << QSize(1920, 1080) << QByteArray("PNG") << QSize(314, 176);
        QTest::newRow("tall") << QSize(600, 3000) << QByteArray("PNG") << QSize(43, 219);
        QTest::newRow("small, enlarged") << QSize(157, 50) << QByteArray("PNG") << QSize(314, 100);
        QTest::newRow("JPEG") << QSize(4000, 3000) << QByteArray("JPG") << QSize(292, 219);
        QTest::newRow("not an image") << QSize() << QByteArray() << QSize();
    }
    void preview_fits_the_room() {
        QFETCH(QSize, picture);
        QFETCH(QByteArray, format);
        QFETCH(QSize, preview);
        QByteArray bytes("not an image at all");
        if (picture.isValid()) {
            QImage image(picture, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            bytes = encoded(image, format.constData());
        }
        const QImage made = preview_image(bytes, QSize(314, 219));
        if (!preview.isValid()) {
            QVERIFY(made.isNull());
            return;
        }
        QCOMPARE(made.size(), preview);
        // JPEG shifts a colour by a few steps.
        const QColor middle = made.pixelColor(made.width() / 2, made.height() / 2);
        const QColor cyan(Qt::darkCyan);
        QVERIFY2(qAbs(middle.red() - cyan.red()) <= 6 && qAbs(middle.green() - cyan.green()) <= 6 &&
                     qAbs(middle.blue() - cyan.blue()) <= 6,
                 qPrintable(middle.name()));
    }

    // The pointer rests on A, then goes on to B before A's picture came: B is shown, A's late result is
    // dropped (not cached), so resting on A again fetches it anew.
    void late_result_for_a_row_left_is_dropped() {
        const QString a = f.upload("A.png", png_bytes(Qt::red, QSize(400, 300)));
        const QString b = f.upload("B.png", png_bytes(Qt::blue, QSize(400, 300)));
        auto window = f.listed_window();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTableWidget *table = CloudFixture::table_of(window.get());
        QLabel *preview = table->viewport()->findChild<QLabel *>();
        QVERIFY(preview);
        const auto point = [&](const QString &name) {
            return table->visualRect(table->model()->index(CloudFixture::row_named(table, name), 0)).center();
        };
        // A's record, as the service gives it, answered late.
        const QString a_path = "/v1/cloud/screenshots/" + a;
        HttpRequest q = HttpRequest::get(f.service.site() + a_path);
        q.set_bearer(f.token);
        const Json record = json_object_or_empty(HttpClient().perform(q).body);
        QVERIFY(record.contains("private_url"));
        f.service.script({{"path", a_path.toStdString()}, {"delay_ms", 800}, {"body", record}});
        f.service.clear_log();

        QTest::mouseMove(table->viewport(), point("A.png"));
        QTRY_COMPARE_WITH_TIMEOUT(f.service.requests(a_path, "GET").size(), std::size_t(1), 10000);
        QCOMPARE(preview->text(), QString("Loading preview…"));
        QTest::mouseMove(table->viewport(), point("B.png"));
        QTRY_VERIFY_WITH_TIMEOUT(preview->isVisible() && !preview->pixmap().isNull(), 10000);
        QCOMPARE(shown_colour(preview).name(), QColor(Qt::blue).name());
        // A's answer arrives and is handled: B stays.
        QTRY_VERIFY_WITH_TIMEOUT(window->findChildren<PreviewCarrier *>().isEmpty(), 10000);
        QVERIFY(preview->isVisible());
        QCOMPARE(shown_colour(preview).name(), QColor(Qt::blue).name());

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(table->viewport(), &leave);
        QTest::mouseMove(table->viewport(), point("A.png"));
        QTRY_VERIFY_WITH_TIMEOUT(preview->isVisible() && !preview->pixmap().isNull(), 10000);
        QCOMPARE(shown_colour(preview).name(), QColor(Qt::red).name());
        QCOMPARE(f.service.requests(a_path, "GET").size(), std::size_t(2));
        QCOMPARE(f.service.requests("/v1/cloud/screenshots/" + b, "GET").size(), std::size_t(1));
    }

    // The cache holds previews up to its bytes, dropping the least recently used first.
    void cache_keeps_the_recent_previews_data() {
        QTest::addColumn<QStringList>("steps"); // "+id": insert a 100x100 preview (40,000 bytes); "?id": find
        QTest::addColumn<QStringList>("held");  // the ids found afterwards
        QTest::newRow("within the bound") << QStringList{"+a", "+b", "+c"} << QStringList{"a", "b", "c"};
        QTest::newRow("oldest goes") << QStringList{"+a", "+b", "+c", "+d"} << QStringList{"b", "c", "d"};
        QTest::newRow("a find keeps it") << QStringList{"+a", "+b", "+c", "?a", "+d"} << QStringList{"a", "c", "d"};
        QTest::newRow("again under one id") << QStringList{"+a", "+b", "+a", "+c", "+d"} << QStringList{"a", "c", "d"};
        QTest::newRow("many") << QStringList{"+a", "+b", "+c", "+d", "+e", "+f", "+g"} << QStringList{"e", "f", "g"};
    }
    void cache_keeps_the_recent_previews() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, held);
        PreviewCache cache(3 * 40000);
        QImage image(100, 100, QImage::Format_RGB32);
        for (const QString &step : steps) {
            if (step.startsWith('+'))
                cache.insert(step.mid(1), image);
            else
                cache.find(step.mid(1));
        }
        QStringList found;
        for (const char *id : {"a", "b", "c", "d", "e", "f", "g"})
            if (cache.find(id))
                found << id;
        QCOMPARE(found, held);
        QCOMPARE(cache.bytes(), qsizetype(held.size()) * 40000);
    }

    // A single preview larger than the whole bound is still kept while it is the newest.
    void cache_keeps_an_oversized_newest() {
        PreviewCache cache(1000);
        cache.insert("small", QImage(10, 10, QImage::Format_RGB32));
        cache.insert("large", QImage(100, 100, QImage::Format_RGB32));
        QVERIFY(cache.find("large"));
        QVERIFY(!cache.find("small"));
    }
};

QTEST_MAIN(CloudPreviewTest)
#include "cloud_preview_test.moc"
