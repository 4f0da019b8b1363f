// Prints, for the text library:
//  - the median time of detect_sensitive over 1 MiB of mixed text, with a line of other scripts among
//    the lines and ASCII only (goal: at most 100 ms);
//  - the median time of extract_text and of a bare tesseract run with the same arguments on the same
//    PNG, and their ratio (goal: at most 1.05).
// Usage: text_bench [ocr runs, default 7]

#include "text/ocr.h"
#include "text/sensitive.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <vector>

using namespace vexmira;

namespace {

// CPU time of the calling thread in milliseconds: on a busy machine closer to the idle wall time than
// the wall clock.
double thread_cpu_ms() {
    // This clock counts only the calling thread's own work, so it suits the detect_sensitive loop
    // but not the tesseract runs, whose work happens in a child process. Callers subtract two
    // readings. A reading of 2 s and 500,000,000 ns gives 2000 + 500 = 2500 ms.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// CPU time of this process and of its ended children, in milliseconds.
double process_and_children_cpu_ms() {
    double total = 0;
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, so a closing
    // reading taken before tesseract is finished would leave its time out.
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    }
    return total;
}

// The vector comes by value, so sorting leaves the caller's run order alone. It must not be empty,
// since both branches index into it. An odd count gives the middle value, 2 for {3, 1, 2}; an even
// one the mean of the middle two, (2 + 3) / 2 = 2.5 for {4, 1, 2, 3}.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// About 1 MiB of UTF-8: prose, log lines, configuration lines with secrets, contact data, numbers; with
// `ascii`, without the line of other characters.
QString mixed_text(bool ascii) {
    // The line with non-ASCII characters has to stay last: ASCII mode leaves it out by shortening
    // the range of the random index by one, from 0-9 to 0-8.
    const QStringList lines = {
        QStringLiteral("The quarterly report was sent to the whole team on Monday morning, as agreed."),
        QStringLiteral("2026-12-15 11:53:33 INFO connection from 192.168.10.%1 port 5%1 accepted"),
        QStringLiteral("    api_key = \"AbCdEfGhIjKlMnOp%1\""),
        QStringLiteral("Contact: jane.doe%1@example.org or call (555) 123-4%1"),
        QStringLiteral("password: correct horse battery staple %1"),
        QStringLiteral("Card on file 4111 1111 1111 1111, exp: 12/27, CVV: 123"),
        QStringLiteral("request id 123e4567-e89b-12d3-a456-4266141740%1 finished in %1 ms"),
        QStringLiteral("routing number: 021000021"),
        QStringLiteral("for (int i = 0; i < %1; ++i) { total += values[i] * 3.14159; }"),
        QStringLiteral("Überweisung an Konto 1234 5678 – Grüße aus Köln 😀 Nummer %1"),
    };
    // A fixed seed builds the same text on every run of the program, which keeps timings
    // comparable between runs.
    QRandomGenerator random(42);
    QString text;
    qsizetype bytes = 0;
    // The size is counted in encoded bytes, not QString units, and whole lines are added, so the
    // text ends at or less than one line past 1 MiB.
    while (bytes < 1024 * 1024) {
        QString line = lines[random.bounded(int(lines.size()) - (ascii ? 1 : 0))];
        if (line.contains(QLatin1String("%1")))
            line = line.arg(random.bounded(10, 99));
        line += QLatin1Char('\n');
        bytes += line.toUtf8().size();
        text += line;
    }
    return text;
}

QImage page() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(22);
    const QStringList lines = {
        QStringLiteral("Quarterly report: revenue grew by 12 percent over last year."),
        QStringLiteral("Contact jane.doe@example.org or call (555) 123-4567 for details."),
        QStringLiteral("Server 192.168.10.20 restarted at 11:53 after the update."),
        QStringLiteral("The next review is planned for the second week of January."),
        QStringLiteral("password: correct horse battery staple"),
        QStringLiteral("All figures are preliminary and subject to change."),
    };
    QImage image(1000, 400, QImage::Format_RGB32);
    // A new QImage holds uninitialized pixels, so the background must be filled before any text is
    // drawn.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QFontMetrics metrics(font);
    // drawText takes the baseline, so adding the ascent puts the top of the first line at 40.
    // Lines are 1.8 font heights apart, cut to whole pixels: with a height of 26 the second sits
    // 46 below the first.
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(30, 40 + metrics.ascent() + int(i * metrics.height() * 1.8), lines[i]);
    return image;
}

} // namespace

int main(int argc, char **argv) {
    // Qt picks its platform plugin while the application object is built, so this must come first.
    // The offscreen default needs no display; a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // At least one run is forced because median() needs a value: "abc" and "-3" both give 1.
    const int ocr_runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    for (const bool ascii : {false, true}) {
        const QString text = mixed_text(ascii);
        detect_sensitive(text); // prepares the expressions
        std::vector<double> detect_ms;
        std::vector<double> cpu_ms;
        qsizetype found = 0;
        for (int i = 0; i < 15; ++i) {
            QElapsedTimer timer;
            timer.start();
            const double cpu_start = thread_cpu_ms();
            found = detect_sensitive(text).size();
            cpu_ms.push_back(thread_cpu_ms() - cpu_start);
            // Nanoseconds divided by 1e6 keep the fractions of a millisecond that elapsed() would
            // drop.
            detect_ms.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::printf("detect_sensitive, %s: %lld characters (%lld bytes UTF-8), %lld matches, median %.1f ms, "
                    "min %.1f ms, CPU median %.1f ms over %zu runs\n",
                    ascii ? "ASCII only" : "with other scripts", (long long)text.size(),
                    (long long)text.toUtf8().size(), (long long)found, median(detect_ms),
                    *std::min_element(detect_ms.begin(), detect_ms.end()), median(cpu_ms), detect_ms.size());
    }

    const QImage image = page();
    // The folder is deleted with this object, so it must outlive the loop below, where each bare
    // run reads the PNG.
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("page.png"));
    image.save(png, "PNG");
    const QStringList bare_args = {png,
                                   QStringLiteral("stdout"),
                                   QStringLiteral("--oem"),
                                   QStringLiteral("3"),
                                   QStringLiteral("--psm"),
                                   QStringLiteral("6"),
                                   QStringLiteral("-l"),
                                   QStringLiteral("eng")};
    std::vector<double> adapter_ms;
    std::vector<double> bare_ms;
    std::vector<double> adapter_cpu;
    std::vector<double> bare_cpu;
    QString adapter_text;
    QString bare_text;
    // Both variants run in every round, so a slow change in machine load falls on both sets of
    // times rather than on one.
    for (int i = 0; i < ocr_runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        double cpu_start = process_and_children_cpu_ms();
        adapter_text = extract_text(image);
        adapter_cpu.push_back(process_and_children_cpu_ms() - cpu_start);
        adapter_ms.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        cpu_start = process_and_children_cpu_ms();
        QProcess process;
        process.start(QStringLiteral("tesseract"), bare_args);
        // Waiting also collects the ended child, which is what lets the CPU reading below include
        // it.
        process.waitForFinished(60000);
        bare_text = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
        bare_cpu.push_back(process_and_children_cpu_ms() - cpu_start);
        bare_ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double adapter = median(adapter_ms);
    const double bare = median(bare_ms);
    std::printf(
        "extract_text: median %.1f ms; bare tesseract: median %.1f ms; ratio %.3f over %d runs each (same "
        "text: %s)\n",
        adapter, bare, adapter / bare, ocr_runs, adapter_text == bare_text ? "yes" : "NO");
    std::printf(
        "CPU time (this process and tesseract): extract_text median %.1f ms; bare median %.1f ms; ratio "
        "%.3f\n",
        median(adapter_cpu), median(bare_cpu), median(adapter_cpu) / median(bare_cpu));
    // Only a difference between the texts of the last round makes the exit status 1; missing a
    // time goal does not.
    return adapter_text == bare_text ? 0 : 1;
}
