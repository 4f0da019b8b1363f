// The Cloud File Manager with 2,000 cloud files at the local stand-in service:
// - listing: the files reply handed to the window until the table is filled, searched and painted;
// - search: one keystroke in the search field until the table is painted again;
// - hover: previews of 40 screenshots hovered twice: requests per file, and the longest stall of the GUI
//   thread meanwhile (the fetches run on the window's pool);
// - hover memory: the process's resident memory after hovering 500 distinct 1920x1080 screenshots in a
//   fresh window, above what it was once that window was listed.

#include "cloud/cloud_jobs.h"
#include "cloud/cloud_manager.h"
#include "cloud/cloud_table.h"
#include "stand_in.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

using namespace vexmira;
using namespace vexmira::testing;

namespace {

// The upload loop numbers its files 0 to FILES - 1 and makes every tenth a PDF, so 2,000 gives
// 1,800 screenshots and 200 PDFs. The search figure prints "2000 rows" as fixed text, so the two
// have to change together.
constexpr int FILES = 2000;

// CPU time of the calling thread, in milliseconds: barely moved by other processes on the machine.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Takes a copy, so the caller's samples stay in the order they were measured. An even count gives
// the upper of the two middle values: the ten refresh runs yield the sixth fastest. No samples
// give 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One flat colour per index. 37 shares no factor with 360, so the hue repeats only after 360
// files: files 0 and 360 have the same one.
QByteArray png(int i) {
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(i * 37 % 360, 160, 200));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// The process's resident memory (VmRSS), in MiB.
double resident_mib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmRSS:   204800 kB" loses its six-character label and its padding, then is
    // cut at the space. The 204800 left over is in KiB and gives 200.0 MiB.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

} // namespace

// The order of the parts matters: the large screenshots are uploaded only after the listing,
// search and hover figures are taken, so those see the small files alone. The service is declared
// before the windows and therefore outlives them.
int main(int argc, char **argv) {
    QApplication app(argc, argv);
    StandIn service;
    if (!service.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(service.failure()));
        return 1;
    }
    // Raised to 2^40 bytes before the first upload, to leave room for both batches of files. The
    // cast is needed because shifting a plain int by 40 bits is undefined.
    service.control("POST", QStringLiteral("quota"), Json{{"quota_bytes", std::uint64_t(1) << 40}});
    const QString token = service.session();
    const ServiceConfig config = service.config();
    for (int i = 0; i < FILES; ++i) {
        HttpRequest q;
        q.method = "POST";
        q.url = config.site + QStringLiteral("/v1/cloud/screenshots");
        q.set_bearer(token);
        const bool pdf = i % 10 == 9;
        // File 1234 becomes vexmira_2026-12-03_01234.png: 1234 % 28 + 1 is 3, and the day never
        // passes 28. The five-digit index keeps the names unique, and the search below relies on
        // this pattern.
        q.parts.push_back({"file",
                           QStringLiteral("vexmira_2026-12-%1_%2.%3")
                               .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                               .arg(i, 5, 10, QLatin1Char('0'))
                               .arg(pdf ? "pdf" : "png")
                               .toUtf8(),
                           pdf ? "application/pdf" : "image/png", pdf ? QByteArray(5000, 'p') : png(i)});
        HttpClient().perform(q);
    }

    // The listing reply as the window receives it, for the part that runs on the GUI thread.
    const ServiceReply reply = cloud_request(config, "GET", QStringLiteral("/v1/cloud/files"), token);
    // Kept for all the fill runs, so each starts from the same parsed data and neither the network
    // nor the JSON parser enters the timing.
    const Json files = reply.data["files"];
    std::printf("files listed by the service: %zu (reply %lld bytes)\n", files.size(),
                qlonglong(QByteArray::fromStdString(reply.data.dump()).size()));

    CloudFileManagerWindow window(config, QIcon(), token);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "the window was not exposed\n");
    auto *table = window.findChild<CloudTableWidget *>();
    QLineEdit *search = nullptr;
    // The field is recognised by its placeholder alone. If that wording changes in the window,
    // this prefix must follow, as the pointer is used below without a check.
    for (QLineEdit *e : window.findChildren<QLineEdit *>())
        if (e->placeholderText().startsWith(QLatin1String("Search My")))
            search = e;

    // Listing: the table filled from the reply, searched and painted (GUI thread).
    std::vector<double> fill_ms, fill_cpu;
    for (int run = 0; run < 15; ++run) {
        // Emptied before the clock starts, so every run builds its rows from nothing.
        table->fill(Json::array());
        QElapsedTimer clock;
        clock.start();
        const double cpu = thread_cpu_ms();
        table->fill(files);
        table->apply_search(search->text());
        // repaint() paints before it returns, where update() would only queue the paint and leave
        // it outside the measured time.
        table->repaint();
        fill_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        fill_cpu.push_back(thread_cpu_ms() - cpu);
    }
    // The whole refresh: request, reply, parse on the pool, then the GUI part, until files_listed.
    std::vector<double> refresh_ms;
    for (int run = 0; run < 10; ++run) {
        // Connected before refresh() so that the signal cannot slip by unseen. The result of the
        // wait is not looked at: a run that times out enters the samples at about 30,000 ms.
        QSignalSpy listed(&window, &CloudFileManagerWindow::files_listed);
        QElapsedTimer clock;
        clock.start();
        window.refresh();
        listed.wait(30000);
        table->repaint();
        refresh_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("listing reply -> filled, painted table (%d rows): median %.1f ms, max %.1f ms; GUI-thread CPU "
                "median %.1f ms\n",
                table->rowCount(), median(fill_ms), *std::max_element(fill_ms.begin(), fill_ms.end()),
                median(fill_cpu));
    std::printf("whole refresh incl. HTTP and JSON on the pool: median %.1f ms\n", median(refresh_ms));

    // Search: each keystroke until the table has been painted.
    std::vector<double> key_ms, key_cpu;
    // Of the generated names, 36 begin with this text: indices 1014, 1042 and so on to 1994, which
    // start with 01 and leave 6 when divided by 28.
    const QString typed = QStringLiteral("vexmira_2026-12-07_01");
    for (int round = 0; round < 3; ++round) {
        // Clearing brings the rows back outside the clock, and the events it causes are handled
        // before the first timed key.
        search->clear();
        QApplication::processEvents();
        for (QChar c : typed) {
            QElapsedTimer clock;
            clock.start();
            const double cpu = thread_cpu_ms();
            QTest::keyClick(search, c.toLatin1());
            table->repaint();
            key_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
            key_cpu.push_back(thread_cpu_ms() - cpu);
        }
        if (round == 0) {
            int matched = 0;
            for (int row = 0; row < table->rowCount(); ++row)
                matched += table->isRowHidden(row) ? 0 : 1;
            std::printf("\"%s\" leaves %d of %d rows visible\n", qPrintable(typed), matched, table->rowCount());
        }
        // Six deletions shorten the text to "vexmira_2026-12", which starts every generated name,
        // so this times rows coming back. These samples join the wall times only: 81 keys there,
        // against 63 in the typing CPU figure.
        for (int i = 0; i < 6; ++i) {
            QElapsedTimer clock;
            clock.start();
            QTest::keyClick(search, Qt::Key_Backspace);
            table->repaint();
            key_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
    }
    std::printf("search keystroke until painted (%zu keys, 2000 rows): median %.2f ms, max %.2f ms; typing CPU "
                "median %.2f ms\n",
                key_ms.size(), median(key_ms), *std::max_element(key_ms.begin(), key_ms.end()), median(key_cpu));
    search->clear();
    QApplication::processEvents();

    // Hover: 40 screenshot rows, rested on 400 ms each, twice; a 5 ms ticker measures GUI stalls.
    service.clear_log();
    QElapsedTimer ticker_clock;
    ticker_clock.start();
    qint64 last_tick = 0, worst_gap = 0;
    QTimer ticker;
    // The timer fires on the GUI thread, so a blocked event loop shows up as a late tick. Ticks at
    // 100, 105 and 180 ms make the worst gap 75 ms, and an idle loop stays near 5.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = ticker_clock.elapsed();
        worst_gap = std::max(worst_gap, now - last_tick);
        last_tick = now;
    });
    QLabel *preview = table->viewport()->findChild<QLabel *>();
    int shown = 0;
    std::vector<int> rows;
    // Only rows whose lower edge lies above the viewport's bottom are taken, since the mouse is
    // moved there without scrolling. A short window therefore yields fewer than 40, and the
    // printed count tells how many.
    for (int row = 0; row < table->rowCount() && rows.size() < 40; ++row)
        if (table->item(row, CloudTableWidget::TYPE)->text() == QLatin1String("SCREENSHOT") &&
            table->visualRect(table->model()->index(row, 0)).bottom() < table->viewport()->height())
            rows.push_back(row);
    table->scrollToTop();
    for (int pass = 0; pass < 2; ++pass) {
        for (int row : rows) {
            QTest::mouseMove(table->viewport(), table->visualRect(table->model()->index(row, 0)).center());
            if (!ticker.isActive()) {
                // Reset as the ticker starts, or the time spent choosing rows would count as the
                // first gap.
                last_tick = ticker_clock.elapsed();
                ticker.start(5);
            }
            QTest::qWait(400);
            shown += preview->isVisible() && !preview->pixmap().isNull() ? 1 : 0;
        }
    }
    ticker.stop();
    // The log was cleared before hovering, so it holds no uploads or listings from earlier. A
    // highest count of 1 means the second pass asked for nothing again.
    std::map<std::string, int> per_file;
    for (const Json &e : service.log()) {
        const std::string path = e.value("path", std::string());
        if (path.rfind("/v1/cloud/screenshots/", 0) == 0)
            ++per_file[path];
    }
    int most = 0;
    for (const auto &[path, n] : per_file)
        most = std::max(most, n);
    std::printf("hover: %zu rows x 2 passes, %d previews shown, %zu files fetched, at most %d request(s) per file; "
                "longest GUI-thread gap %lld ms (5 ms ticker)\n",
                rows.size(), shown, per_file.size(), most, qlonglong(worst_gap));

    // Hover memory: 500 screenshots of 1920x1080 (8 MB each once decoded), each rested on until its
    // preview shows, in a fresh window.
    constexpr int BIG = 500;
    QImage screen(1920, 1080, QImage::Format_RGB32);
    for (int i = 0; i < BIG; ++i) {
        screen.fill(QColor::fromHsv(i * 7 % 360, 120, 220));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        screen.save(&buffer, "PNG");
        HttpRequest q;
        q.method = "POST";
        q.url = config.site + QStringLiteral("/v1/cloud/screenshots");
        q.set_bearer(token);
        q.parts.push_back({"file", QStringLiteral("big_%1.png").arg(i, 3, 10, QLatin1Char('0')).toUtf8(),
                           "image/png", bytes});
        HttpClient().perform(q);
    }
    {
        // A window of its own, so no preview from the earlier hovering is held in it. Its table
        // also lists the small files, which is why the loop below picks rows by name.
        CloudFileManagerWindow fresh(config, QIcon(), token);
        fresh.show();
        if (!QTest::qWaitForWindowExposed(&fresh))
            std::fprintf(stderr, "the fresh window was not exposed\n");
        QSignalSpy listed(&fresh, &CloudFileManagerWindow::files_listed);
        fresh.refresh();
        listed.wait(60000);
        auto *big_table = fresh.findChild<CloudTableWidget *>();
        QLabel *big_preview = big_table->viewport()->findChild<QLabel *>();
        // Lets the listing's pending layout and painting finish first, so that their memory falls
        // into the baseline.
        QApplication::processEvents();
        const double before = resident_mib();
        int previews = 0;
        for (int row = 0; row < big_table->rowCount(); ++row) {
            QTableWidgetItem *item = big_table->item(row, 0);
            if (!item->text().startsWith(QLatin1String("big_")))
                continue;
            // The row has to be inside the viewport for the mouse to reach it, and the scroll has
            // to be handled before its rectangle is read.
            big_table->scrollToItem(item, QAbstractItemView::PositionAtCenter);
            QApplication::processEvents();
            // The label may still show the previous row's picture, so visibility alone proves
            // nothing. A changed cache key tells that a new pixmap has arrived.
            const qint64 key = big_preview->pixmap().cacheKey();
            QTest::mouseMove(big_table->viewport(), big_table->visualItemRect(item).center());
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 5000 &&
                   (!big_preview->isVisible() || big_preview->pixmap().cacheKey() == key))
                QTest::qWait(10);
            // A row that waited its full five seconds without a new picture is left out, so a
            // total below 500 means the memory figure covers fewer pictures.
            previews += big_preview->pixmap().cacheKey() != key ? 1 : 0;
        }
        // Read while the window is still alive, so whatever it keeps is included. Holding all 500
        // pictures decoded, at 1920 × 1080 × 4 bytes each, would add about 3,955 MiB.
        const double after = resident_mib();
        std::printf("hover memory: %d distinct 1920x1080 previews shown; resident %.1f MiB before, %.1f MiB after: "
                    "%.1f MiB more\n",
                    previews, before, after, after - before);
    }
    return 0;
}
