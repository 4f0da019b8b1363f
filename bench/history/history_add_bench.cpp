// Times HistoryStore::add on a history of many entries with a few KiB of recognised text each.
//
//   bench_history_add [entries=10000] [ocr_bytes=2048] [runs=41]
//
// The store lives in a temporary home folder. Prints the median, the fastest and the slowest add, and
// the median of the serialisation alone, in milliseconds.

#include "history/history_store.h"
#include "core/atomic_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace vexmira;

namespace {

// Text that looks like OCR output: words, line breaks, now and then an accented letter.
QString ocr_text(std::mt19937 &rng, int bytes) {
    static const char *words[] = {"invoice",    "total",
                                  "the",        "of",
                                  "Account",    "number:",
                                  "2024-05-01", "and",
                                  "Screenshot", "error",
                                  "café",       "résumé",
                                  "Settings",   "OK",
                                  "Cancel",     "=",
                                  "{",          "}",
                                  "return",     "value;",
                                  "\"quoted\"", "path\\to\\file",
                                  "1234.56",    "naïve"};
    QString text;
    std::uniform_int_distribution<int> pick(0, std::size(words) - 1);
    std::uniform_int_distribution<int> line(0, 9);
    while (text.toUtf8().size() < bytes) {
        text += QString::fromUtf8(words[pick(rng)]);
        text += line(rng) == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    return QString::fromUtf8(text.toUtf8().left(bytes)); // may cut a letter: fine for a benchmark
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_DATA_HOME");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vexmira"));
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 10000;
    const int bytes = args.size() > 2 ? args[2].toInt() : 2048;
    const int runs = args.size() > 3 ? args[3].toInt() : 41;

    const ServiceConfig config = ServiceConfig::for_site(QStringLiteral("https://cloud.example"),
                                                         QStringLiteral("https://files.example/"));
    std::mt19937 rng(7);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back({{"time", "2024-05-01 12:00:00"},
                        {"url", config.object_url(QString::number(i)).toStdString()},
                        {"ocr_text", ocr_text(rng, bytes).toStdString()},
                        {"created_at", "2024-05-01T12:00:00Z"},
                        {"expires_at", nullptr},
                        {"plan", "free"}});
    }
    QDir().mkpath(app_data_dir());
    {
        QFile f(QDir(app_data_dir()).filePath(QStringLiteral("history.json")));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(QByteArray::fromStdString(history_json::serialize_history(list)));
    }

    QElapsedTimer load_timer;
    load_timer.start();
    HistoryStore store(config);
    const double load_ms = load_timer.nsecsElapsed() / 1e6;
    if (store.entries().size() != static_cast<size_t>(count))
        return 1;

    // The store lays out the loaded entries while the event loop is idle; the first change waits for it.
    QElapsedTimer idle_timer;
    idle_timer.start();
    int longest_slice = 0;
    while (store.pending_layout() > 0) {
        QElapsedTimer slice;
        slice.start();
        QCoreApplication::processEvents();
        longest_slice = std::max(longest_slice, int(slice.elapsed()));
    }
    const double idle_ms = idle_timer.nsecsElapsed() / 1e6;

    std::vector<double> adds;
    std::vector<double> dumps;
    std::vector<double> floors;
    const std::string floor_bytes = history_json::serialize_history(nlohmann::ordered_json(store.entries()));
    const QString floor_file = QDir(store.base()).filePath(QStringLiteral("floor.json"));
    const QString floor_tmp = QDir(store.base()).filePath(QStringLiteral("floor.tmp"));
    for (int r = 0; r < runs; ++r) {
        const QString text = ocr_text(rng, bytes);
        QElapsedTimer t;
        t.start();
        const SaveResult result =
            store.add(config.object_url(QStringLiteral("new%1").arg(r)), text,
                      QStringLiteral("2024-05-01T12:00:00Z"), std::nullopt, QStringLiteral("free"));
        adds.push_back(t.nsecsElapsed() / 1e6);
        if (!result) {
            std::fprintf(stderr, "%s\n", qPrintable(result.error));
            return 1;
        }
        // Interleaved, so that both see the same machine: the bytes of a history of the same size,
        // already laid out, through the same write, sync and rename.
        t.restart();
        const QString error = replace_file(floor_file, floor_tmp, floor_bytes);
        floors.push_back(t.nsecsElapsed() / 1e6);
        if (!error.isEmpty())
            return 1;
    }
    const nlohmann::ordered_json copy = nlohmann::ordered_json(store.entries());
    for (int r = 0; r < 3; ++r) {
        QElapsedTimer t;
        t.start();
        const std::string out = history_json::serialize_history(copy);
        dumps.push_back(t.nsecsElapsed() / 1e6);
    }
    const qint64 size = QFileInfo(store.path()).size();
    std::printf("history: %d entries, %d bytes of text each, file %.1f MiB, load %.1f ms\n", count, bytes,
                size / 1048576.0, load_ms);
    std::printf("add (whole save), %d runs: median %.2f ms, min %.2f ms, max %.2f ms\n", runs, median(adds),
                *std::min_element(adds.begin(), adds.end()), *std::max_element(adds.begin(), adds.end()));
    std::printf("laying out the loaded entries while idle: %.0f ms in all, longest event-loop turn %d ms\n",
                idle_ms, longest_slice);
    std::printf("write + sync + rename of the same bytes alone: median %.2f ms\n", median(floors));
    std::printf("whole-file serialisation (not used by add): median %.2f ms\n", median(dumps));
    return 0;
}
