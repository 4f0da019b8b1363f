// The History window on a long history, on a real display: the time from `show_history` (window made
// and shown) to the first painted table, one keystroke in the search field to the repainted table, the
// thumbnail requests one page of scrolling makes, the longest stall of the GUI thread while three
// thumbnail jobs decode 20-megapixel PNGs, and how long closing the window waits while they decode. The thumbnails come from the stand-in service on loopback.
//
//   bench_history_window [entries=10000] [ocr_bytes=2048]

#include "history/history_store.h"
#include "history/history_window.h"
#include "history/thumbnail_cache.h"
#include "stand_in.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>

using namespace vexmira;
using nlohmann::ordered_json;

namespace {

// The calling thread's time on a processor and time waiting for one, in ms, from the scheduler's own
// account (/proc/thread-self/schedstat); zeros where it is not available.
struct SchedTimes {
    double running = 0;
    double waiting = 0;
};
SchedTimes sched_times() {
    SchedTimes t;
    if (FILE *f = std::fopen("/proc/thread-self/schedstat", "r")) {
        unsigned long long run = 0, wait = 0;
        if (std::fscanf(f, "%llu %llu", &run, &wait) == 2)
            t = {run / 1e6, wait / 1e6};
        std::fclose(f);
    }
    return t;
}

QString ocr_text(std::mt19937 &rng, int bytes) {
    static const char *words[] = {"invoice", "total", "the", "of", "Account", "number:", "2024-05-01", "and",
                                  "Screenshot", "error", "café", "Settings", "OK", "Cancel", "return", "value;",
                                  "1234.56", "naïve", "window", "report", "Monday", "build", "release"};
    std::uniform_int_distribution<int> pick(0, int(std::size(words)) - 1);
    QString text;
    while (text.toUtf8().size() < bytes)
        text += QString::fromUtf8(words[pick(rng)]) + QLatin1Char(pick(rng) % 9 == 0 ? '\n' : ' ');
    return text;
}

// Paints once and waits for the paint of `widget` to be done.
struct PaintWatch : QObject {
    QWidget *target;
    bool painted = false;
    explicit PaintWatch(QWidget *w) : target(w) { w->installEventFilter(this); }
    bool eventFilter(QObject *o, QEvent *e) override {
        if (o == target && e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
    // Runs the event loop until a paint has been handled; returns the milliseconds from `clock`.
    double wait(const QElapsedTimer &clock) {
        painted = false;
        while (!painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents(); // the paint's own event ends
        return clock.nsecsElapsed() / 1e6;
    }
};

// CPU time of the calling (GUI) thread in milliseconds: what the work costs whatever else runs.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QByteArray big_png(int w, int h, int seed) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor::fromHsv(seed * 60 % 360, 200, 230));
    g.setColorAt(1, QColor::fromHsv((seed * 60 + 120) % 360, 180, 120));
    p.fillRect(image.rect(), g);
    p.setPen(Qt::white);
    for (int i = 0; i < 400; ++i)
        p.drawLine(i * w / 400, 0, w - i * w / 400, h);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_DATA_HOME");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vexmira"));
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int ocr_bytes = argc > 2 ? std::atoi(argv[2]) : 2048;

    testing::StandIn service;
    if (!service.start()) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(service.failure()));
        return 1;
    }
    const ServiceConfig config = service.config();

    // Three pictures of 20 megapixels on the legacy host, then a history of legacy entries (unknown names
    // answer 404, so every visible row ends as "Preview unavailable" after one request each).
    std::printf("preparing %d entries with %d bytes of text and three 5000x4000 PNGs...\n", entries, ocr_bytes);
    std::fflush(stdout);
    QStringList big;
    for (int i = 0; i < 3; ++i) {
        HttpRequest q;
        q.method = "PUT";
        q.url = service.site() + QStringLiteral("/_control/legacy/big%1.png").arg(i);
        q.body = big_png(5000, 4000, i);
        q.set_header("Content-Type", "application/octet-stream");
        q.read_timeout_s = 60;
        HttpClient().perform(q);
        big << config.legacy_file_host_prefix + QStringLiteral("big%1.png").arg(i);
        std::printf("  big%d.png: %.1f MB\n", i, q.body->size() / 1e6);
    }
    std::mt19937 rng(7);
    ordered_json list = ordered_json::array();
    for (int i = 0; i < entries; ++i) {
        ordered_json e = ordered_json::object();
        e["time"] = QDateTime::fromSecsSinceEpoch(1767225600 - i * 600).toString(Qt::ISODate).replace('T', ' ').toStdString();
        e["url"] = (config.legacy_file_host_prefix + QStringLiteral("row%1.png").arg(i)).toStdString();
        e["ocr_text"] = ocr_text(rng, ocr_bytes).toStdString();
        e["created_at"] = QDateTime::fromSecsSinceEpoch(1767225600 - i * 600, Qt::UTC).toString(Qt::ISODate).toStdString();
        e["expires_at"] = QDateTime::fromSecsSinceEpoch(1767225600 + 86400 * 30 - i * 600, Qt::UTC).toString(Qt::ISODate).toStdString();
        e["plan"] = "Free";
        list.push_back(e);
    }
    const QString dir = QDir(home.path()).filePath(QStringLiteral(".local/share/Vexmira"));
    QDir().mkpath(dir);
    {
        QFile f(QDir(dir).filePath(QStringLiteral("history.json")));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(list.dump(1, ' ', true)));
    }
    list = ordered_json();
    HistoryStore store(config);

    // 1. show_history: the window made and shown, to the first painted table.
    QTest::qWait(3000); // the store lays out its entries while idle after loading
    QElapsedTimer clock;
    clock.start();
    double cpu = cpu_ms();
    auto *window = new HistoryWindow(&store, QIcon());
    auto *table = window->findChild<QTableView *>(QStringLiteral("table"));
    PaintWatch watch(table->viewport());
    window->show_front();
    const double shown = watch.wait(clock);
    std::printf("show_history to painted table: %.1f ms wall, %.1f ms GUI-thread CPU (%d entries)\n", shown,
                cpu_ms() - cpu, entries);
    QTest::qWait(1500); // the first load pass and the idle preparation of the search texts

    // 2. Keystrokes: type a word letter by letter, then take it back.
    auto *search = window->findChild<QLineEdit *>(QStringLiteral("search"));
    std::vector<double> narrowing, widening, narrowing_cpu, widening_cpu;
    const QString word = QStringLiteral("invoice total");
    for (int round = 0; round < 5; ++round) {
        for (QChar c : word) {
            clock.restart();
            cpu = cpu_ms();
            QTest::keyClick(search, c.toLatin1());
            narrowing.push_back(watch.wait(clock));
            narrowing_cpu.push_back(cpu_ms() - cpu);
        }
        for (int i = 0; i < word.size(); ++i) {
            clock.restart();
            cpu = cpu_ms();
            QTest::keyClick(search, Qt::Key_Backspace);
            widening.push_back(watch.wait(clock));
            widening_cpu.push_back(cpu_ms() - cpu);
        }
    }
    std::printf("keystroke to repainted table, typing (%zu keys): wall median %.1f ms, max %.1f ms; CPU median %.1f ms, "
                "max %.1f ms\n",
                narrowing.size(), median(narrowing), *std::max_element(narrowing.begin(), narrowing.end()),
                median(narrowing_cpu), *std::max_element(narrowing_cpu.begin(), narrowing_cpu.end()));
    std::printf("keystroke to repainted table, backspace (%zu keys): wall median %.1f ms, max %.1f ms; CPU median "
                "%.1f ms, max %.1f ms\n",
                widening.size(), median(widening), *std::max_element(widening.begin(), widening.end()),
                median(widening_cpu), *std::max_element(widening_cpu.begin(), widening_cpu.end()));

    // 3. Pages of scrolling: the requests each makes, against the rows on screen after it.
    QTest::qWait(300);
    QScrollBar *bar = table->verticalScrollBar();
    for (int page = 0; page < 5; ++page) {
        service.clear_log();
        bar->setValue(bar->value() + bar->pageStep());
        QTest::qWait(300);
        const int first = table->rowAt(0), last = table->rowAt(table->viewport()->height() - 1);
        QStringList rows;
        bool outside = false;
        for (const Json &e : service.log()) {
            const QString path = QString::fromStdString(e.value("path", std::string()));
            const int row = path.section(QStringLiteral("row"), 1).section(QLatin1Char('.'), 0, 0).toInt();
            outside = outside || row < first - 2 || row > last + 3;
            rows << QString::number(row);
        }
        std::printf("page %d: rows %d..%d on screen; %d requests, rows %s%s\n", page + 1, first, last,
                    int(rows.size()), qPrintable(rows.join(QLatin1Char(','))),
                    outside ? " (SOME OUTSIDE THE VIEW AND ITS MARGIN)" : "");
    }

    // 4. The GUI thread while three jobs decode 20-megapixel pictures: the longest gap between ticks of
    // a 1 ms timer, and the repaints keep coming (the table scrolls a little on every tick).
    // The longest gap is split by the scheduler's account into the GUI thread's own work, its wait for a
    // processor, and the rest, in which it was blocked (sleeping in the event loop's poll or on a lock).
    QElapsedTimer tick;
    double worst = 0;
    SchedTimes worst_split, last_times;
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const double gap = tick.nsecsElapsed() / 1e6;
        const SchedTimes now = sched_times();
        if (ticks > 0 && gap > worst) {
            worst = gap;
            worst_split = {now.running - last_times.running, now.waiting - last_times.waiting};
        }
        last_times = now;
        ++ticks;
        tick.restart();
        bar->setValue(bar->value() + (ticks % 2 ? 1 : -1));
    });
    // The same timer with no thumbnail work first: what the machine's load alone does to it.
    {
        QElapsedTimer quiet;
        quiet.start();
        tick.start();
        timer.start();
        while (quiet.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        timer.stop();
        std::printf("without thumbnail jobs, 3 s: %d ticks, longest gap %.1f ms (running %.1f, waiting for a "
                    "processor %.1f, blocked %.1f)\n",
                    ticks, worst, worst_split.running, worst_split.waiting,
                    worst - worst_split.running - worst_split.waiting);
        ticks = 0;
        worst = 0;
    }
    int done = 0;
    QObject::connect(window->thumbs(), &ThumbnailCache::ready, [&](const QString &url) { done += big.contains(url); });
    QObject::connect(window->thumbs(), &ThumbnailCache::failed, [&](const QString &url) { done += big.contains(url); });
    clock.restart();
    tick.start();
    timer.start();
    for (const QString &url : big)
        window->thumbs()->request(url);
    while (done < 3)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    timer.stop();
    const double jobs = clock.nsecsElapsed() / 1e6;
    bool all_ready = true;
    for (const QString &url : big)
        all_ready = all_ready && QFile::exists(window->thumbs()->path_for(url));
    std::printf("three 20-megapixel thumbnails: %.0f ms (%s); GUI thread: %d ticks, longest gap %.1f ms (running "
                "%.1f, waiting for a processor %.1f, blocked %.1f)\n",
                jobs, all_ready ? "all made" : "SOME FAILED", ticks, worst, worst_split.running, worst_split.waiting,
                worst - worst_split.running - worst_split.waiting);

    // 5. Quitting while three thumbnail jobs decode: the window (and its cache) goes, and the time that
    // takes is what quitting waits; the jobs end on their own afterwards.
    window->thumbs()->forget(big);
    service.clear_log();
    for (const QString &url : big)
        window->thumbs()->request(url);
    const auto served = [&] {
        int n = 0;
        for (const Json &e : service.log())
            n += QString::fromStdString(e.value("path", std::string())).startsWith(QStringLiteral("/legacy/big"));
        return n;
    };
    while (served() < 3)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The pictures are on loopback: a moment later every job is decoding.
    QTest::qWait(300);
    const int decoding = ThumbnailCache::running_jobs();
    clock.restart();
    delete window;
    const double closed = clock.nsecsElapsed() / 1e6;
    ThumbnailCache::wait_for_jobs(-1);
    const double finished = clock.nsecsElapsed() / 1e6;
    std::printf("closing the window with %d thumbnail jobs decoding: %.1f ms; the jobs ended %.0f ms after it "
                "began\n",
                decoding, closed, finished);
    return 0;
}
