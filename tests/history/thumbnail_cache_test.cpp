// The thumbnail cache against the stand-in service on loopback: what it fetches, with which headers,
// what it writes, and what it refuses.

#include "test_files.h"
#include "core/cloud_reply.h"
#include "history/thumbnail_cache.h"
#include "stand_in.h"
#include "wait.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace vexmira;
using vexmira::test::data_dir;
using vexmira::test::png;
using vexmira::test::read_file;
using vexmira::test::eventually;
using vexmira::testing::StandIn;

class ThumbnailCacheTest : public QObject {
    Q_OBJECT

    StandIn service;
    HistoryConstants constants;
    QTemporaryDir base;
    int serial = 0;

    // Puts `bytes` on the legacy file host under a new name; returns its address.
    QString legacy(const QByteArray &bytes) {
        const QString name = QStringLiteral("pic%1.png").arg(++serial);
        HttpRequest q;
        q.method = "PUT";
        q.url = service.site() + QStringLiteral("/_control/legacy/") + name;
        q.body = bytes;
        q.set_header("Content-Type", "application/octet-stream");
        q.read_timeout_s = 60;
        const HttpResponse r = HttpClient().perform(q);
        if (r.status != 200)
            qWarning() << "legacy upload failed" << r.status << r.body.left(200);
        return service.legacy_prefix() + name;
    }

    // Uploads a picture for the demo account; returns its object URL.
    QString upload(const QString &token, const QByteArray &bytes) {
        HttpRequest q;
        q.method = "POST";
        q.url = service.site() + QStringLiteral("/v1/cloud/screenshots");
        q.set_bearer(token);
        q.parts.push_back(HttpPart{"file", "shot.png", "image/png", bytes});
        const HttpResponse r = HttpClient().perform(q);
        const Json reply = json_object_or_empty(r.body);
        return service.config().object_url(json_text(reply, "object_id"));
    }

    static QString path_of(const QString &url) { return QUrl(url).path(); }

    // Requests `url` and waits for the answer; true for `ready`.
    static bool fetch(ThumbnailCache &cache, const QString &url) {
        QSignalSpy ready(&cache, &ThumbnailCache::ready);
        QSignalSpy failed(&cache, &ThumbnailCache::failed);
        cache.request(url);
        if (!eventually([&] { return ready.count() + failed.count() > 0; }, 300000))
            return false;
        return ready.count() == 1 && ready.at(0).at(0).toString() == url;
    }

private slots:
    void initTestCase() {
        QVERIFY2(service.start(), qPrintable(service.failure()));
        constants = HistoryConstants::from(service.config());
        QVERIFY(base.isValid());
    }

    void init() {
        service.control("DELETE", QStringLiteral("script"));
        service.clear_log();
    }

    // Jobs outlive their cache: each test ends with none left to touch the next one's files.
    void cleanup() { QVERIFY(ThumbnailCache::wait_for_jobs(300000)); }

    void folder_and_file_names() {
        ThumbnailCache cache(base.path(), constants);
        QVERIFY(QFileInfo(QDir(base.path()).filePath(QStringLiteral("thumbs"))).isDir());
        // SHA-1 of "abc" is a9993e364706816aba3e25717850c26c9cd0d89d.
        QCOMPARE(cache.path_for(QStringLiteral("abc")),
                 QDir(base.path()).filePath(QStringLiteral("thumbs/a9993e364706816aba3e.jpg")));
    }

    // Previews show what the user captured: the folder and every file in it are the user's alone, and a
    // folder left with wider rights is narrowed when the cache starts.
    void folder_and_files_are_private() {
        const QString dir = QDir(base.path()).filePath(QStringLiteral("thumbs"));
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                               QFileDevice::ReadOther | QFileDevice::ExeOther));
        ThumbnailCache cache(base.path(), constants);
        const auto others = [](const QString &path) {
            return QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                               QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                               QFileDevice::WriteOther | QFileDevice::ExeOther);
        };
        QCOMPARE(others(dir), QFileDevice::Permissions());
        const QString url = legacy(png(64, 40, QColor(0x29, 0xb6, 0xf6)));
        QVERIFY(fetch(cache, url));
        QCOMPARE(others(cache.path_for(url)), QFileDevice::Permissions());
        cache.clear();
        QCOMPARE(others(dir), QFileDevice::Permissions());
    }

    void fits_the_box_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("thumb");
        QTest::newRow("small picture enlarged") << QSize(100, 50) << QSize(240, 120);
        QTest::newRow("wide picture") << QSize(4000, 1000) << QSize(240, 60);
        QTest::newRow("tall picture") << QSize(300, 900) << QSize(50, 150);
        QTest::newRow("the box itself") << QSize(240, 150) << QSize(240, 150);
    }
    void fits_the_box() {
        QFETCH(QSize, source);
        QFETCH(QSize, thumb);
        ThumbnailCache cache(base.path(), constants);
        const QString url = legacy(png(source.width(), source.height(), QColor(0x29, 0xb6, 0xf6)));
        QVERIFY(fetch(cache, url));
        QImage image;
        QVERIFY(image.load(cache.path_for(url), "JPG"));
        QCOMPARE(image.size(), thumb);
        QVERIFY(!QFile::exists(cache.path_for(url).replace(QStringLiteral(".jpg"), QStringLiteral(".tmp"))));
        // The colour survives the JPEG round trip.
        const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
        QVERIFY2(qAbs(c.red() - 0x29) < 12 && qAbs(c.green() - 0xb6) < 12 && qAbs(c.blue() - 0xf6) < 12,
                 qPrintable(c.name()));
    }

    void transparent_areas_become_white() {
        QImage source(200, 100, QImage::Format_ARGB32);
        source.fill(Qt::transparent);
        QPainter p(&source);
        p.fillRect(0, 0, 100, 100, QColor(0, 0, 200));
        p.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        source.save(&buffer, "PNG");
        ThumbnailCache cache(base.path(), constants);
        const QString url = legacy(bytes);
        QVERIFY(fetch(cache, url));
        QImage image(cache.path_for(url));
        QCOMPARE(image.size(), QSize(240, 120));
        const QColor right = image.pixelColor(200, 60);
        QVERIFY2(right.red() > 245 && right.green() > 245 && right.blue() > 245, qPrintable(right.name()));
        const QColor left = image.pixelColor(40, 60);
        QVERIFY2(left.blue() > 170 && left.red() < 40, qPrintable(left.name()));
    }

    // The 50 MiB cap: a picture padded to exactly the cap is read; one byte more is refused.
    void download_cap_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exactly 52428800 bytes") << qint64(52428800) << true;
        QTest::newRow("one byte more") << qint64(52428801) << false;
    }
    void download_cap() {
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        QByteArray bytes = png(64, 32, Qt::red);
        bytes.append(QByteArray(size - bytes.size(), '\0'));
        QCOMPARE(qint64(bytes.size()), size);
        ThumbnailCache cache(base.path(), constants);
        const QString url = legacy(bytes);
        QCOMPARE(fetch(cache, url), accepted);
        QCOMPARE(cache.is_bad(url), !accepted);
        QCOMPARE(QFile::exists(cache.path_for(url)), accepted);
    }

    // Addresses outside the two allowed prefixes, and object URLs while signed out, fail inside the call
    // and are never fetched.
    void refused_at_once_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("share link") << service.site() + QStringLiteral("/s/abcdef");
        QTest::newRow("other address") << QStringLiteral("http://127.0.0.1:1/picture.png");
        QTest::newRow("file host outside the legacy prefix") << service.files() + QStringLiteral("/private/x");
        QTest::newRow("object URL, signed out") << service.config().object_url(QStringLiteral("obj00001"));
    }
    void refused_at_once() {
        QFETCH(QString, url);
        ThumbnailCache cache(base.path(), constants);
        QSignalSpy failed(&cache, &ThumbnailCache::failed);
        cache.request(url);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), url);
        QVERIFY(cache.is_bad(url));
        // Asked again: nothing more.
        cache.request(url);
        QTest::qWait(200);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(int(service.log().size()), 0);
    }

    // Object URLs: the record with the bearer token, the private file with the user agent alone.
    void object_url_headers() {
        const QString token = service.session();
        const QString url = upload(token, png(320, 200, Qt::darkGreen));
        service.clear_log();
        ThumbnailCache cache(base.path(), constants, token);
        QVERIFY(fetch(cache, url));
        const Json log = service.log();
        QCOMPARE(int(log.size()), 2);
        QCOMPARE(QString::fromStdString(log[0]["path"].get<std::string>()), path_of(url));
        QCOMPARE(QString::fromStdString(log[0]["headers"].value("authorization", std::string())),
                 QStringLiteral("Bearer ") + token);
        QCOMPARE(QString::fromStdString(log[0]["headers"].value("user-agent", std::string())),
                 constants.USER_AGENT);
        QCOMPARE(QString::fromStdString(log[1]["server"].get<std::string>()), QStringLiteral("files"));
        QVERIFY(!log[1]["headers"].contains("authorization"));
        QCOMPARE(QString::fromStdString(log[1]["headers"].value("user-agent", std::string())),
                 constants.USER_AGENT);
        QCOMPARE(QImage(cache.path_for(url)).size(), QSize(240, 150));
    }

    void legacy_host_gets_no_token() {
        ThumbnailCache cache(base.path(), constants, service.session());
        const QString url = legacy(png(50, 50, Qt::yellow));
        service.clear_log();
        QVERIFY(fetch(cache, url));
        const auto requests = service.requests(path_of(url));
        QCOMPARE(int(requests.size()), 1);
        QVERIFY(!requests[0]["headers"].contains("authorization"));
        QCOMPARE(QString::fromStdString(requests[0]["headers"].value("user-agent", std::string())),
                 constants.USER_AGENT);
    }

    // Every refusal of the object record or the picture ends in `failed` and the bad set.
    void failed_fetches_data() {
        QTest::addColumn<QString>("record_status");
        QTest::addColumn<QString>("record_body");
        QTest::addColumn<QString>("file_status");
        QTest::addColumn<QString>("file_body");
        QTest::newRow("record: ok false") << "200" << R"({"ok": false, "error": "No."})" << "" << "";
        QTest::newRow("record: no private_url") << "200" << R"({"ok": true})" << "" << "";
        QTest::newRow("record: empty private_url") << "200" << R"({"ok": true, "private_url": ""})" << "" << "";
        QTest::newRow("record: 401") << "401" << R"({"ok": true, "private_url": "x"})" << "" << "";
        QTest::newRow("record: not JSON") << "200" << "<html>hello</html>" << "" << "";
        QTest::newRow("record: JSON array") << "200" << "[1, 2]" << "" << "";
        QTest::newRow("picture: 404") << "" << "" << "404" << "gone";
        QTest::newRow("picture: not a picture") << "" << "" << "200" << "this is text, not a PNG";
    }
    void failed_fetches() {
        QFETCH(QString, record_status);
        QFETCH(QString, record_body);
        QFETCH(QString, file_status);
        QFETCH(QString, file_body);
        const QString token = service.session();
        const QString url = upload(token, png(80, 60, Qt::blue));
        if (!record_status.isEmpty())
            service.script({{"path", path_of(url).toStdString()},
                            {"status", record_status.toInt()},
                            {"body", record_body.toStdString()}});
        ThumbnailCache cache(base.path(), constants, token);
        if (!file_status.isEmpty()) {
            // Learn the private address the service hands out, then make that file answer badly.
            HttpRequest q = HttpRequest::get(url);
            q.set_bearer(token);
            const QString private_url = json_text(json_object_or_empty(HttpClient().perform(q).body), "private_url");
            service.script({{"path", path_of(private_url).toStdString()},
                            {"status", file_status.toInt()},
                            {"body", file_body.toStdString()},
                            {"content_type", "image/png"},
                            {"times", 0}});
            // Every record names a new private address: answer the record with the scripted one.
            service.script({{"path", path_of(url).toStdString()},
                            {"status", 200},
                            {"body", Json{{"ok", true}, {"private_url", private_url.toStdString()}}.dump()}});
        }
        QSignalSpy failed(&cache, &ThumbnailCache::failed);
        QVERIFY(!fetch(cache, url));
        QCOMPARE(failed.count(), 1);
        QVERIFY(cache.is_bad(url));
        QVERIFY(!QFile::exists(cache.path_for(url)));
        service.control("DELETE", QStringLiteral("script"));
    }

    // Signed out, an object URL fails at once; a token revives it (and only it): a URL that failed for
    // another reason stays bad until it is forgotten.
    void bad_until_signed_in_or_forgotten() {
        const QString token = service.session();
        const QString url = upload(token, png(64, 64, Qt::magenta));
        const QString missing = service.legacy_prefix() + QStringLiteral("missing-%1.png").arg(++serial);
        ThumbnailCache cache(base.path(), constants);
        QVERIFY(!fetch(cache, url));
        QVERIFY(!fetch(cache, missing));
        QCOMPARE(int(service.requests(path_of(url)).size()), 0);
        QCOMPARE(cache.set_session_token(token), QStringList{url});
        QVERIFY(!cache.is_bad(url));
        QVERIFY(cache.is_bad(missing));
        QVERIFY(fetch(cache, url));
        // A second token revives nothing more.
        QCOMPARE(cache.set_session_token(token), QStringList());
        QSignalSpy answers(&cache, &ThumbnailCache::failed);
        cache.request(missing);
        QCOMPARE(answers.count(), 0);
        cache.forget({missing});
        QVERIFY(!cache.is_bad(missing));
    }

    // A palette picture (1-bit above all) shrunk to a quarter keeps its colours.
    void palette_pictures_keep_colours_data() {
        QTest::addColumn<int>("format_number");
        QTest::addColumn<QColor>("first");
        QTest::addColumn<QColor>("second");
        QTest::newRow("1-bit yellow and red") << int(QImage::Format_Mono) << QColor(Qt::yellow) << QColor(Qt::red);
        QTest::newRow("1-bit blue and white") << int(QImage::Format_Mono) << QColor(Qt::blue) << QColor(Qt::white);
        QTest::newRow("8-bit palette") << int(QImage::Format_Indexed8) << QColor(Qt::darkGreen) << QColor(Qt::magenta);
        QTest::newRow("true colour") << int(QImage::Format_RGB32) << QColor(Qt::cyan) << QColor(Qt::darkRed);
    }
    void palette_pictures_keep_colours() {
        QFETCH(int, format_number);
        QFETCH(QColor, first);
        QFETCH(QColor, second);
        const auto format = QImage::Format(format_number);
        // Left half the first colour, right half the second, at 4 times the box.
        QImage source(THUMB_W * 4, THUMB_H * 4, format);
        if (format == QImage::Format_RGB32) {
            source.fill(first);
            QPainter p(&source);
            p.fillRect(source.width() / 2, 0, source.width() / 2, source.height(), second);
        } else {
            source.setColorTable({first.rgb(), second.rgb()});
            for (int y = 0; y < source.height(); ++y)
                for (int x = 0; x < source.width(); ++x)
                    source.setPixel(x, y, x < source.width() / 2 ? 0 : 1);
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(source.save(&buffer, "PNG"));
        QImage check;
        QVERIFY(check.loadFromData(bytes));
        QCOMPARE(check.format() == QImage::Format_Mono || check.format() == QImage::Format_MonoLSB,
                 format == QImage::Format_Mono);
        QImage thumb;
        QVERIFY(thumb.loadFromData(detail::make_thumbnail(bytes), "JPG"));
        QCOMPARE(thumb.size(), QSize(THUMB_W, THUMB_H));
        const auto near = [](QColor a, QColor b) {
            return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24 && qAbs(a.blue() - b.blue()) < 24;
        };
        for (const auto &[x, want] : {std::pair{THUMB_W / 4, first}, std::pair{THUMB_W * 3 / 4, second}}) {
            for (int y : {THUMB_H / 4, THUMB_H / 2, THUMB_H * 3 / 4}) {
                const QColor got = thumb.pixelColor(x, y);
                QVERIFY2(near(got, want), qPrintable(QStringLiteral("%1,%2: %3, not %4").arg(x).arg(y).arg(got.name(), want.name())));
            }
        }
    }

    // A fetch that got no whole answer (a connection closed at once, as a machine too busy to serve the
    // job would leave it) rests for a while and is then fetched again, never bad for good.
    void no_answer_rests_then_fetches_again() {
        const QByteArray picture = png(60, 40, Qt::darkCyan);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        int connections = 0;
        connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // The first two connections are closed unanswered; later ones get the picture once their
                // request is in.
                if (++connections <= 2) {
                    socket->abort();
                    continue;
                }
                connect(socket, &QTcpSocket::readyRead, socket, [socket, picture] {
                    if (!socket->peek(socket->bytesAvailable()).contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n"
                                  "Content-Length: " + QByteArray::number(picture.size()) + "\r\n\r\n" + picture);
                    socket->disconnectFromHost();
                });
            }
        });
        HistoryConstants here = constants;
        here.LEGACY_FILE_HOST_PREFIX = QStringLiteral("http://127.0.0.1:%1/legacy/").arg(server.serverPort());
        const QString url = here.LEGACY_FILE_HOST_PREFIX + QStringLiteral("pic.png");

        // With the usual rest: known bad for now, as the window shows it.
        ThumbnailCache resting(base.path(), here);
        QSignalSpy failed(&resting, &ThumbnailCache::failed);
        QVERIFY(!fetch(resting, url));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(connections, 1);
        QVERIFY(resting.is_bad(url));

        // With a rest that is over at once: the next request fetches again, and this time it comes.
        ThumbnailCache rested(base.path(), here);
        rested.set_retry_after_ms(0);
        QVERIFY(!fetch(rested, url));
        QCOMPARE(connections, 2);
        QVERIFY(!rested.is_bad(url));
        QVERIFY(fetch(rested, url));
        QCOMPARE(connections, 3);
        QCOMPARE(QImage(rested.path_for(url)).size(), QSize(225, 150));
    }

    // Quitting never waits for a preview: the cache goes while its job still waits for the picture, and
    // the job finishes on its own afterwards (its thumbnail stays for the next run).
    void destroyed_cache_does_not_wait_for_its_jobs() {
        const QString url = legacy(png(40, 40, Qt::cyan));
        service.script({{"path", path_of(url).toStdString()}, {"status", 0}, {"delay_ms", 15000}});
        service.clear_log();
        auto cache = std::make_unique<ThumbnailCache>(base.path(), constants);
        const QString file = cache->path_for(url);
        cache->request(url);
        QVERIFY(eventually([&] { return service.requests(path_of(url)).size() == 1; }));
        cache.reset();
        QCOMPARE(ThumbnailCache::running_jobs(), 1);
        QVERIFY(eventually([] { return ThumbnailCache::running_jobs() == 0; }, 300000));
        QVERIFY(QFile::exists(file));
    }

    // A second request while the first is under way does nothing: one fetch, one answer.
    void pending_url_fetched_once() {
        const QString url = legacy(png(30, 30, Qt::cyan));
        service.script({{"path", path_of(url).toStdString()}, {"status", 0}, {"delay_ms", 800}});
        ThumbnailCache cache(base.path(), constants);
        QSignalSpy ready(&cache, &ThumbnailCache::ready);
        cache.request(url);
        QTest::qWait(100);
        cache.request(url);
        QVERIFY(eventually([&] { return ready.count() == 1; }));
        QTest::qWait(300);
        QCOMPARE(ready.count(), 1);
        QCOMPARE(int(service.requests(path_of(url)).size()), 1);
    }

    void forget_deletes_the_file() {
        ThumbnailCache cache(base.path(), constants);
        const QString url = legacy(png(30, 30, Qt::gray));
        QVERIFY(fetch(cache, url));
        QVERIFY(QFile::exists(cache.path_for(url)));
        cache.forget({url, QStringLiteral("http://never.example/x.png")});
        QVERIFY(!QFile::exists(cache.path_for(url)));
    }

    // Waits until no job runs, then delivers what they reported.
    static void finish_jobs() {
        QVERIFY(ThumbnailCache::wait_for_jobs(300000));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // At most three jobs run at once. Clear empties the folder and the bad set and drops the jobs that
    // had not started (their URLs may be asked for again and are fetched then); what the running ones
    // write goes when they report, and they announce nothing.
    void clear_empties_and_drops_queued_jobs() {
        ThumbnailCache cache(base.path(), constants);
        const QString done = legacy(png(20, 20, Qt::red));
        QVERIFY(fetch(cache, done));
        const QString refused = QStringLiteral("http://elsewhere.example/a.png");
        cache.request(refused);
        QStringList slow;
        for (int i = 0; i < 5; ++i) {
            slow << legacy(png(20, 20, Qt::green));
            service.script({{"path", path_of(slow.last()).toStdString()}, {"status", 0}, {"delay_ms", 1500}});
        }
        service.clear_log();
        QSignalSpy ready(&cache, &ThumbnailCache::ready);
        QSignalSpy failed(&cache, &ThumbnailCache::failed);
        for (const QString &url : slow)
            cache.request(url);
        const auto asked = [&] {
            int n = 0;
            for (const QString &url : slow)
                n += int(service.requests(path_of(url)).size());
            return n;
        };
        // Three run and wait for their answers; the other two wait for a thread.
        QVERIFY(eventually([&] { return asked() == 3; }));
        QCOMPARE(asked(), 3);
        cache.clear();
        QVERIFY(QFileInfo(cache.dir()).isDir());
        QCOMPARE(QDir(cache.dir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        QVERIFY(!cache.is_bad(refused));
        // The two dropped ones are asked for again and fetched now; a running one asked for again is
        // not fetched twice.
        cache.request(slow[3]);
        cache.request(slow[4]);
        finish_jobs();
        QCOMPARE(ready.count(), 2);
        QCOMPARE(failed.count(), 0);
        for (const QString &url : slow)
            QCOMPARE(int(service.requests(path_of(url)).size()), 1);
        QStringList files = QDir(cache.dir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        QStringList expected{QFileInfo(cache.path_for(slow[3])).fileName(), QFileInfo(cache.path_for(slow[4])).fileName()};
        files.sort();
        expected.sort();
        QCOMPARE(files, expected);
    }

    // An entry deleted while its preview job runs leaves no file behind, and its job announces nothing;
    // asked for again meanwhile, the job's file is kept and announced.
    void forget_while_running_data() {
        QTest::addColumn<bool>("asked_again");
        QTest::newRow("forgotten") << false;
        QTest::newRow("forgotten, then asked for again") << true;
    }
    void forget_while_running() {
        QFETCH(bool, asked_again);
        ThumbnailCache cache(base.path(), constants);
        const QString url = legacy(png(30, 30, Qt::darkBlue));
        service.script({{"path", path_of(url).toStdString()}, {"status", 0}, {"delay_ms", 800}});
        QSignalSpy ready(&cache, &ThumbnailCache::ready);
        QSignalSpy failed(&cache, &ThumbnailCache::failed);
        cache.request(url);
        QVERIFY(eventually([&] { return !service.requests(path_of(url)).empty(); }));
        cache.forget({url});
        if (asked_again)
            cache.request(url);
        finish_jobs();
        QCOMPARE(ready.count(), asked_again ? 1 : 0);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(QFile::exists(cache.path_for(url)), asked_again);
        QCOMPARE(int(service.requests(path_of(url)).size()), 1);
    }
};

QTEST_MAIN(ThumbnailCacheTest)
#include "thumbnail_cache_test.moc"
