// Files the History window writes for the user: a picture saved where the disk refuses more, an
// export that fails half-way, and the CSV export as a standard reader sees it.

#include "history_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

namespace {

// While it lives, no file of this process may grow beyond `bytes`: writes past it fail with the
// system's "File too large", as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before);
        rlimit limited = before;
        limited.rlim_cur = bytes;
        ok = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &before); }
    bool ok = false;

private:
    rlimit before {};
};

// A PNG that does not compress: noise.
QByteArray noise_png(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, QRandomGenerator::global()->generate());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Chooses `path` with `filter` in the export dialog.
Answer export_to(const QString &path, const QString &filter) {
    return Answer(QStringLiteral("the export dialog"), &QFileDialog::staticMetaObject, [path, filter](QWidget *w) {
        auto *dialog = static_cast<QFileDialog *>(w);
        dialog->setDirectory(QFileInfo(path).path());
        dialog->selectNameFilter(filter);
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(QFileInfo(path).fileName());
        static_cast<QDialog *>(dialog)->accept();
    });
}

} // namespace

class SavingTest : public HistoryServiceTest {
    Q_OBJECT

private slots:
    void initTestCase() {
        // A write past the size limit fails with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        start_service();
    }
    void cleanupTestCase() { stop_catching(); }
    void init() { reset_service(); }

    // A save the disk refuses names the system's reason and leaves neither file nor part file.
    void save_names_system_reason() {
        const QByteArray picture = noise_png(64, 64);
        QVERIFY(picture.size() > 4096);
        const QString a = upload(picture);
        Fixture f(config, {entry(a)}, token);
        f.select({0});
        QTemporaryDir out;
        const QString target = QDir(out.path()).filePath(QStringLiteral("full.png"));
        auto seen = answer_modals({file(target), button(QMessageBox::Ok)});
        {
            FileSizeLimit limit(1024);
            QVERIFY(limit.ok);
            f.window->save_images();
            QVERIFY(settle(seen, 2));
        }
        QCOMPARE(seen->texts.value(1), QStringLiteral("Saved 0 of 1.\n\n") + a + QStringLiteral(": ") + qt_error_string(EFBIG));
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // An export that fails half-way leaves the file that was there as it was, and says why.
    void failed_export_keeps_old_file() {
        std::vector<ordered_json> entries;
        for (int i = 0; i < 50; ++i)
            entries.push_back(entry(QStringLiteral("https://files.example/picture-%1.png").arg(i)));
        Fixture f(config, entries, QString());
        QTemporaryDir out;
        const QString target = QDir(out.path()).filePath(QStringLiteral("links.txt"));
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the old list\n");
        old.close();
        // The dialog asks before it replaces the file.
        auto seen = answer_modals({export_to(target, QStringLiteral("Text file (*.txt)")), button(QMessageBox::Yes),
                                   button(QMessageBox::Ok)});
        {
            FileSizeLimit limit(512);
            QVERIFY(limit.ok);
            f.window->export_list();
            QVERIFY(settle(seen, 3));
        }
        QCOMPARE(seen->titles.value(2), QStringLiteral("Export failed"));
        QCOMPARE(seen->texts.value(2), qt_error_string(EFBIG));
        QCOMPARE(read_file(target), QByteArray("the old list\n"));
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("links.txt")});
    }

    // The CSV export read back by a standard CSV reader gives the fields as they were.
    void csv_read_back_by_a_reader() {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("no python3 with its csv module on this machine");
        const QStringList times = {QStringLiteral("a, comma"), QStringLiteral("a \"quote\""),
                                   QStringLiteral("line\nfeed"), QStringLiteral("carriage\rreturn"), QString(),
                                   QStringLiteral("Zoë 😀 東京")};
        std::vector<ordered_json> entries;
        for (int i = 0; i < times.size(); ++i) {
            ordered_json e = entry(QStringLiteral("https://files.example/%1,\"x\".png").arg(i));
            if (times[i].isEmpty())
                e.erase("time");
            else
                e["time"] = times[i].toStdString();
            entries.push_back(e);
        }
        Fixture f(config, entries, QString());
        QTemporaryDir out;
        const QString target = QDir(out.path()).filePath(QStringLiteral("links.csv"));
        auto seen = answer_modal(export_to(target, QStringLiteral("CSV file (*.csv)")));
        f.window->export_list();
        QVERIFY(settle(seen, 1));
        QProcess reader;
        reader.start(python, {QStringLiteral("-c"),
                              QStringLiteral("import csv, json, sys\n"
                                             "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                             "    print(json.dumps(list(csv.reader(f, strict=True))))\n"),
                              target});
        QVERIFY(reader.waitForFinished(30000));
        QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
        // The header row appended, not braced in: a braced QJsonArray of one QJsonArray is a copy with some
        // compilers, not an array holding it.
        QJsonArray expected;
        expected.append(QJsonArray{QStringLiteral("time"), QStringLiteral("url")});
        for (int i = 0; i < times.size(); ++i)
            expected.append(QJsonArray{times[i], QStringLiteral("https://files.example/%1,\"x\".png").arg(i)});
        QCOMPARE(QJsonDocument::fromJson(reader.readAllStandardOutput()).array(), expected);
    }
};

QTEST_MAIN(SavingTest)
#include "saving_test.moc"
