// The History window on the offscreen platform, with a real store in the test's home folder and the
// stand-in service behind the thumbnails.

#include "test_files.h"
#include "history/history_store.h"
#include "history/history_window.h"
#include "history/thumb_delegate.h"
#include "history/thumbnail_cache.h"
#include "modal.h"
#include "stand_in.h"
#include "wait.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include "immutable.h"
#include <QTimer>

#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace vexmira;
using vexmira::test::data_dir;
using vexmira::test::png;
using vexmira::test::read_file;
using vexmira::test::eventually;
using vexmira::testing::StandIn;
using nlohmann::ordered_json;

namespace {

// Builds one entry as it stands in history.json. A date that is not given is written as a JSON
// null, not left out, so the search and date tests meet members that exist but hold no text. The
// default time is fixed, so expected cells and exported files can be written out in full.
ordered_json entry(const QString &url, const QString &ocr = {}, const char *created_at = nullptr,
                   const char *expires_at = nullptr, const QString &time = QStringLiteral("2026-01-02 03:04:05")) {
    ordered_json e = ordered_json::object();
    e["time"] = time.toStdString();
    e["url"] = url.toStdString();
    e["ocr_text"] = ocr.toStdString();
    e["created_at"] = created_at ? ordered_json(created_at) : ordered_json(nullptr);
    e["expires_at"] = expires_at ? ordered_json(expires_at) : ordered_json(nullptr);
    e["plan"] = nullptr;
    return e;
}

// A store and its window over a history.json with these entries.
struct Fixture {
    // Declared before the window, so it is destroyed after it: the window is handed a bare pointer
    // to this store.
    std::unique_ptr<HistoryStore> store;
    std::unique_ptr<HistoryWindow> window;
    // Belongs to the window and is looked up by object name. It is valid only as long as the
    // window lives.
    QTableView *table = nullptr;

    // The order matters: the folder is emptied, history.json is written and closed, and only then
    // are the store and its window made, as nothing hands the entries over later. With `show`
    // false the caller can set the window up before it first appears and starts asking for
    // previews.
    Fixture(const ServiceConfig &config, const std::vector<ordered_json> &entries,
            std::optional<QString> token = std::nullopt, bool show = true) {
        // Each fixture starts from an empty data folder. A second fixture made in the same test
        // therefore takes away the files of the first, so checks on the first one's files belong
        // before it.
        QDir(data_dir()).removeRecursively();
        QDir().mkpath(data_dir());
        ordered_json array = ordered_json::array();
        for (const auto &e : entries)
            array.push_back(e);
        QFile f(QDir(data_dir()).filePath(QStringLiteral("history.json")));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(array.dump(1, ' ', true)));
        f.close();
        store = std::make_unique<HistoryStore>(config);
        window = std::make_unique<HistoryWindow>(store.get(), QIcon(), token);
        table = window->findChild<QTableView *>(QStringLiteral("table"));
        if (show) {
            window->show_front();
            // A failed check here leaves only the constructor. The failure is recorded, but the
            // test function that made the fixture runs on.
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        }
    }
    // The names in this and the following lookups are object names set by the window. Renaming a
    // widget there makes the lookup return null, and the callers use the result without a check.
    QLineEdit *search() const { return window->findChild<QLineEdit *>(QStringLiteral("search")); }
    QString count() const { return window->findChild<QLabel *>(QStringLiteral("count"))->text(); }
    QPushButton *button(const char *name) const {
        return window->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    int rows() const { return table->model()->rowCount(); }
    // Goes through the model the table shows, so a row number counts the rows left by the search
    // and not the entries in the store.
    QVariant cell(int row, int column, int role = Qt::DisplayRole) const {
        return table->model()->index(row, column).data(role);
    }
    QStringList shown_urls() const {
        QStringList out;
        for (int r = 0; r < rows(); ++r)
            out << cell(r, 2).toString();
        return out;
    }
    // Adds each row to the selection through the selection model, as a click would replace the
    // rows chosen before it. The clearing in front makes the result exactly the given rows; an
    // empty list selects nothing.
    void select(const QList<int> &rows_to_select) const {
        table->clearSelection();
        for (int r : rows_to_select)
            table->selectionModel()->select(table->model()->index(r, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QList<int> selected() const {
        QList<int> out;
        for (const QModelIndex &i : table->selectionModel()->selectedRows())
            out << i.row();
        // selectedRows promises no order. Sorting lets a test compare with an ascending list,
        // however the rows were selected.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Legacy entries on a host that is never fetched (they fail at once: outside both prefixes).
std::vector<ordered_json> offline_entries(int n) {
    std::vector<ordered_json> out;
    // The number in the URL equals the position in the list, from 0, so a test can tell from a URL
    // which row it started in. With n = 0 the list is empty.
    for (int i = 0; i < n; ++i)
        out.push_back(entry(QStringLiteral("https://elsewhere.example/%1.png").arg(i)));
    return out;
}

using vexmira::test::set_immutable;

// Chooses `path` and `filter` in the save dialog as a user would: the folder, the filter, and the name
// typed into the name field (selectFile leaves a focused name field alone).
// The dialog is closed in every case, so that a failed check cannot leave the test waiting.
void choose(QFileDialog *dialog, const QString &path, const QString &filter) {
    QVERIFY(dialog);
    // The folder is set before the name, because the bare file name typed below is resolved
    // against the dialog's current folder.
    dialog->setDirectory(QFileInfo(path).path());
    dialog->selectNameFilter(filter);
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (name)
        name->setText(QFileInfo(path).fileName());
    // Read back before accepting: the dialog must have made the full path out of folder and name,
    // or the export would go somewhere else than the test looks.
    const QString chosen = dialog->selectedFiles().value(0);
    if (!name || chosen != path) {
        // The dialog is closed before QFAIL, as QFAIL returns at once and the modal dialog would
        // stay open.
        static_cast<QDialog *>(dialog)->reject();
        QFAIL(qPrintable(QStringLiteral("the dialog chose ") + chosen));
    }
    // QFileDialog makes accept() protected. Through the base class it can be called, and being
    // virtual it still runs the file dialog's own version.
    static_cast<QDialog *>(dialog)->accept();
}

} // namespace

// One service runs for all tests, while each test makes its own Fixture and so its own folder,
// store and window. A slot ending in _data supplies rows for the slot of the same name, which then
// runs once for each row. Tests that count requests rely on the log being emptied before each of
// those runs.
class HistoryWindowTest : public QObject {
    Q_OBJECT

    StandIn service;
    // Filled in by initTestCase once the service has started. The three address helpers below
    // build on it, so they give usable URLs only from then on; the _data slots and tests all run
    // later.
    ServiceConfig config;

    // An object, a legacy file and a share link are the three kinds of address that the window
    // treats differently: in the deletion date, in the preview and in what can be shared.
    QString object(const QString &id) const { return config.object_url(id); }
    QString legacy(const QString &name) const { return config.legacy_file_host_prefix + name; }
    QString share(const QString &id) const { return config.share_prefix + id; }

    // Uploads through the service's control address but returns the address under the legacy
    // prefix, which is the one an entry must hold. Call it before making the Fixture, since a
    // shown window starts asking for previews on its own.
    QString put_legacy(const QString &name, const QByteArray &bytes) {
        HttpRequest q;
        q.method = "PUT";
        q.url = service.site() + QStringLiteral("/_control/legacy/") + name;
        q.body = bytes;
        HttpClient().perform(q);
        return legacy(name);
    }

private slots:
    void initTestCase() {
        QCoreApplication::setApplicationName(QStringLiteral("Vexmira"));
        // If the service does not start, the check fails here with the reason, and Qt Test then
        // runs none of the tests.
        QVERIFY2(service.start(), qPrintable(service.failure()));
        config = service.config();
    }
    // Qt Test calls this before every test function and again before every data row, so no request
    // of an earlier row is counted.
    void init() { service.clear_log(); }

    void window_shape() {
        Fixture f(config, offline_entries(2));
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Vexmira History"));
        QCOMPARE(f.table->model()->columnCount(), 3);
        QCOMPARE(f.table->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Preview"));
        QCOMPARE(f.table->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Dates"));
        QCOMPARE(f.table->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("URL"));
        // The two sizes are used elsewhere as well: the scrolling tests reckon with rows of 160
        // pixels, and the previews of 240 x 150 fit into a cell of 256 x 160.
        QCOMPARE(f.table->columnWidth(0), 256);
        QCOMPARE(f.table->rowHeight(1), 160);
        QCOMPARE(f.search()->placeholderText(), QStringLiteral("Search screenshots — text, URL, or date/time"));
        // Without a linked frame or an import target, those buttons stay off whatever is selected.
        f.select({0});
        for (const char *name : {"btn_send", "btn_import_graphic"})
            QVERIFY2(!f.button(name)->isEnabled(), name);
        // The counterpart to the two buttons above: linking is what a user without a frame has to
        // do first, so this one must be usable.
        QVERIFY(f.button("btn_link")->isEnabled());
        QCOMPARE(f.button("btn_link")->text(), QStringLiteral("Link frame…"));
        QCOMPARE(f.button("btn_send")->toolTip(),
                 QStringLiteral("Link a frame first: touch your frame in Second Life for a code."));
        // Closing only hides; showing again keeps the search.
        f.search()->setText(QStringLiteral("1.png"));
        // The window object lives on after close(), which is why it can be asked for its
        // visibility and shown again below.
        f.window->close();
        QVERIFY(!f.window->isVisible());
        f.window->show_front();
        QCOMPARE(f.search()->text(), QStringLiteral("1.png"));
        // The kept text must also still filter: of 0.png and 1.png only the second matches.
        QCOMPARE(f.rows(), 1);
    }

    // The expected names are the last path segments of the URLs. The four entries are built in
    // search(); u1 and u3 carry recognised text, u2 has a creation time and a share link, and u4
    // has a time of its own.
    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected"); // URLs shown, in order
        QTest::addColumn<QString>("count");
        QTest::newRow("recognised text, other case") << "abc" << QStringList{"u1"} << "1 of 4 screenshots";
        // Matching ignores case on both sides: the query is in capitals, u1 has "Hello" and u3 has
        // "hello". The hits keep the order of the list.
        QTest::newRow("upper-case query") << "HELLO" << QStringList{"u1", "u3"} << "2 of 4 screenshots";
        // A query of blanks counts as no search at all, so the label says "4 screenshots" and not
        // "4 of 4 screenshots".
        QTest::newRow("only spaces shows everything") << "   " << QStringList{"u1", "u2", "u3", "u4"}
                                                      << "4 screenshots";
        QTest::newRow("null members are not text") << "none" << QStringList{} << "0 of 4 screenshots";
        QTest::newRow("null members are not 'null'") << "null" << QStringList{} << "0 of 4 screenshots";
        QTest::newRow("time") << "2025-12-31" << QStringList{"u4"} << "1 of 4 screenshots";
        // The creation time is searched in its stored form, 2026-02-03T10:00:00Z, with the T
        // between date and time. The Dates column shows the same moment in local time and without
        // that letter, so a search over the shown text would miss it.
        QTest::newRow("creation time as the service wrote it") << "2026-02-03t" << QStringList{"u2"}
                                                               << "1 of 4 screenshots";
        QTest::newRow("share link") << "/s/shared-one" << QStringList{"u2"} << "1 of 4 screenshots";
        QTest::newRow("URL") << "legacy/u3" << QStringList{"u3"} << "1 of 4 screenshots";
        // Lower-casing has to work beyond ASCII, since É must match é.
        QTest::newRow("accented text") << "CAFÉ" << QStringList{"u3"} << "1 of 4 screenshots";
        QTest::newRow("no text across members") << "abc\n2026" << QStringList{} << "0 of 4 screenshots";
    }
    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QFETCH(QString, count);
        std::vector<ordered_json> entries = {
            entry(legacy("u1"), "Hello ABC world"),
            entry(object("u2"), "", "2026-02-03T10:00:00Z"),
            entry(legacy("u3"), "hello from the Café"),
            entry(legacy("u4"), "", nullptr, nullptr, "2025-12-31 23:59:59"),
        };
        // Only u2 gets this member. The other entries do not have it at all, so the search also
        // has to cope with its absence.
        entries[1]["share_url"] = share("shared-one").toStdString();
        Fixture f(config, entries);
        f.search()->setText(query);
        QStringList names;
        // The prefixes come from the running service's settings, so only the last segment is
        // compared.
        for (const QString &url : f.shown_urls())
            names << url.section(QLatin1Char('/'), -1);
        QCOMPARE(names, expected);
        QCOMPARE(f.count(), count);
        // A narrower search that follows a wider one, and back again, gives the same answers.
        f.search()->setText(query + QStringLiteral("zzz"));
        // Going back from a query without hits to the wider one must bring rows back. A filter
        // that only narrowed its previous result would stay empty here.
        f.search()->setText(query);
        QCOMPARE(f.rows(), expected.size());
    }

    // The noun follows the total and not the number of hits: "0 of 1 screenshot" but "3 of 12
    // screenshots". The "of" form appears only when there is a query.
    void count_texts_data() {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("count");
        QTest::newRow("one") << 1 << "" << "1 screenshot";
        QTest::newRow("none") << 0 << "" << "0 screenshots";
        QTest::newRow("twelve") << 12 << "" << "12 screenshots";
        QTest::newRow("search hides the only one") << 1 << "nothing like it" << "0 of 1 screenshot";
        QTest::newRow("three of twelve") << 12 << "/1" << "3 of 12 screenshots"; // 1, 10, 11
    }
    void count_texts() {
        QFETCH(int, entries);
        QFETCH(QString, query);
        QFETCH(QString, count);
        Fixture f(config, offline_entries(entries));
        // An empty query leaves the field as it was, so those rows check the label as it stands
        // when the window opens.
        f.search()->setText(query);
        QCOMPARE(f.count(), count);
        // The arguments are the hits, the total and whether a search is on. The last one is needed
        // because the two numbers alone cannot tell a search that hits everything from no search.
        QCOMPARE(detail::count_text(0, 1, true), QStringLiteral("0 of 1 screenshot"));
    }

    // Posting and deletion dates (the time zone of this test is UTC+05:30).
    void dates_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("created_at");
        QTest::addColumn<QString>("expires_at");
        QTest::addColumn<QString>("posted");
        QTest::addColumn<QString>("deletes"); // empty: none shown
        // 20:00 UTC plus 5:30 is 01:30 on the next day, so both the hour and the date show whether
        // the conversion took place.
        QTest::newRow("creation time in local time") << "legacy" << "2026-03-01T20:00:00Z" << ""
                                                     << "2026-03-02 01:30:00" << "";
        // When created_at is no readable date, the entry's own "time" is shown as it stands,
        // without any conversion.
        QTest::newRow("creation time that does not parse") << "legacy" << "yesterday" << ""
                                                           << "2026-01-02 03:04:05" << "";
        // 20:00 UTC on 30 April is 01:30 on 1 May in local time. Only the date is shown, so
        // leaving out the conversion would name the day before.
        QTest::newRow("legacy entry with a deletion date") << "legacy" << "" << "2026-04-30T20:00:00Z"
                                                           << "2026-01-02 03:04:05" << "2026-05-01";
        QTest::newRow("legacy entry, deletion date that does not parse")
            << "legacy" << "" << "soon" << "2026-01-02 03:04:05" << "";
        // The same readable date that shows on a legacy entry must be held back here: the kind of
        // URL decides, not the presence of expires_at.
        QTest::newRow("object URL never shows a deletion date") << "object" << "" << "2026-04-30T20:00:00Z"
                                                                << "2026-01-02 03:04:05" << "";
    }
    void dates() {
        QFETCH(QString, url);
        QFETCH(QString, created_at);
        QFETCH(QString, expires_at);
        QFETCH(QString, posted);
        QFETCH(QString, deletes);
        // Named strings, because entry() takes plain pointers and these must stay valid during the
        // call. An empty column becomes a null pointer and so a JSON null.
        const std::string c = created_at.toStdString(), e = expires_at.toStdString();
        Fixture f(config, {entry(url == "legacy" ? legacy("d.png") : object("d"), "", c.empty() ? nullptr : c.c_str(),
                                 e.empty() ? nullptr : e.c_str())});
        QCOMPARE(f.cell(0, 1, POSTED_ROLE).toString(), posted);
        // "No deletion date" is a null value and not an empty text, which is what the painting can
        // tell apart.
        QCOMPARE(f.cell(0, 1, DELETES_ROLE).isNull(), deletes.isEmpty());
        if (!deletes.isEmpty())
            QCOMPARE(f.cell(0, 1, DELETES_ROLE).toString(), deletes);
        // What is painted: red (#d00000) appears in the dates cell exactly when a deletion date is shown.
        const QRect cell = f.table->visualRect(f.table->model()->index(0, 1));
        // Grabs only the part of the viewport that this cell covers. It works because row 0 is on
        // screen when the window opens.
        const QImage shot = f.table->viewport()->grab(cell).toImage();
        bool red = false;
        for (int y = 0; y < shot.height() && !red; ++y)
            for (int x = 0; x < shot.width() && !red; ++x) {
                const QColor px = shot.pixelColor(x, y);
                // The limits leave room for smoothed edges but keep the core of the strokes:
                // #d00000 has a red of 208 and passes, while its half blend with white, about
                // (231, 127, 127), does not. One such pixel is enough.
                red = px.red() > 180 && px.green() < 60 && px.blue() < 60;
            }
        QCOMPARE(red, !deletes.isEmpty());
    }

    // Thumbnails are asked for only for the rows on screen, two above and three below, once scrolling
    // has rested for 60 ms. Rows outside both prefixes fail at once, so "Preview unavailable" marks
    // exactly the rows that were asked for.
    void lazy_ranges_data() {
        QTest::addColumn<int>("top_row"); // scrolled so that this row is at the top
        QTest::newRow("top") << 0;
        QTest::newRow("middle") << 40;
        QTest::newRow("near the end") << 97;
    }
    void lazy_ranges() {
        QFETCH(int, top_row);
        Fixture f(config, offline_entries(100));
        // The first load pass must be over before scrolling. Otherwise the scroll would put it off
        // and the opening rows would be missing from the set.
        QVERIFY(eventually([&] { return f.cell(0, 0).toString() == QStringLiteral("Preview unavailable"); }));
        // The row under the lowest pixel counts as on screen even when it is only partly visible.
        const int opening_last = f.table->rowAt(f.table->viewport()->height() - 1);
        // Ten pixels into the row, so the top row is cut off but still counts: 40 gives 6410. A
        // scroll bar limits a value beyond its maximum, which is why the first row is read back
        // below and not assumed to be top_row.
        f.table->verticalScrollBar()->setValue(top_row * 160 + 10);
        // Well over the 60 ms of rest, so the pass after the scroll has run and its rows have
        // failed by the time they are read.
        QTest::qWait(250);
        const int first = f.table->rowAt(0);
        int last = f.table->rowAt(f.table->viewport()->height() - 1);
        // rowAt gives -1 where no row lies under the point, which here means the list ends above
        // the lower edge.
        if (last < 0)
            last = f.rows() - 1;
        // Rows asked for when the window opened at the top, and those around the rows now on screen.
        QSet<int> expected;
        // The opening pass has nothing above row 0, so only the three rows below are added: with
        // rows 0 to 3 on screen it asks for 0 to 6.
        for (int r = 0; r <= std::min(f.rows() - 1, opening_last + 3); ++r)
            expected.insert(r);
        // With rows 40 to 43 on screen this adds 38 to 46. Both ends are held inside the list,
        // which matters for the first and the last case. Being a set, it does not mind overlapping
        // the opening rows.
        for (int r = std::max(0, first - 2); r <= std::min(f.rows() - 1, last + 3); ++r)
            expected.insert(r);
        QSet<int> asked;
        for (int r = 0; r < f.rows(); ++r) {
            const QString status = f.cell(r, 0).toString();
            if (status == QStringLiteral("Preview unavailable"))
                asked.insert(r);
            else
                QCOMPARE(status, QStringLiteral("Loading…"));
        }
        // Comparing whole sets catches a row asked for needlessly as well as one forgotten.
        QCOMPARE(asked, expected);
    }

    // No load pass while scrolling goes on: only 60 ms after the last step.
    void load_waits_for_rest() {
        Fixture f(config, offline_entries(100));
        // Waits for the opening pass, so that every later "Preview unavailable" comes from the
        // scrolling.
        QVERIFY(eventually([&] { return f.cell(0, 0).toString() == QStringLiteral("Preview unavailable"); }));
        QScrollBar *bar = f.table->verticalScrollBar();
        // Steps 30 ms apart; a step that the machine delayed past the 60 ms rest proves nothing, so only
        // steps that came in time are checked.
        QElapsedTimer since;
        since.start();
        int checked = 0;
        for (int step = 0; step < 8; ++step) {
            // Starts at row 20 and moves 400 pixels, two and a half rows, at a time: 3200, 3600
            // and so on to 6000. Each step brings rows to the top that have not been asked for
            // yet, so "Loading…" there means that no pass has run.
            bar->setValue(20 * 160 + step * 400);
            since.restart();
            QTest::qWait(30);
            // The limit lies a little under 60 ms, so a step that ended just when the pass was due
            // is not judged.
            if (since.elapsed() < 55) {
                QCOMPARE(f.cell(f.table->rowAt(0), 0).toString(), QStringLiteral("Loading…"));
                ++checked;
            }
        }
        // If every step was late, the loop checked nothing, and passing would claim something that
        // was not tested.
        if (checked == 0)
            QSKIP("the machine is too busy to scroll in steps shorter than the rest time");
        // After the last step the bar rests at 6000, which has row 37 at the top, and now the pass
        // must come.
        QVERIFY(eventually([&] { return f.cell(f.table->rowAt(0), 0).toString() == QStringLiteral("Preview unavailable"); },
                           2000));
        // Rows passed over during the scroll were never asked for.
        QCOMPARE(f.cell(8, 0).toString(), QStringLiteral("Loading…"));
        // Row 25 stood at the top during the third step (4000 / 160), whereas row 8 was jumped
        // over by the first. By the end the range starts two rows above row 37, so neither belongs
        // to it.
        QCOMPARE(f.cell(25, 0).toString(), QStringLiteral("Loading…"));
    }

    // One URL in two rows: both get the picture, from one fetch.
    void url_in_two_rows() {
        const QString url = put_legacy(QStringLiteral("twice.png"), png(120, 75, Qt::darkCyan));
        // Starts the count afresh, so that it holds only what the window asks for.
        service.clear_log();
        Fixture f(config, {entry(url), entry(legacy("other.png")), entry(url)});
        QVERIFY(eventually([&] {
            return !f.cell(0, 0, PIXMAP_ROLE).isNull() && !f.cell(2, 0, PIXMAP_ROLE).isNull();
        }));
        // The picture of 120 x 75 is doubled in both directions: a small one is enlarged to the
        // preview size and keeps its proportions.
        QCOMPARE(f.cell(0, 0, PIXMAP_ROLE).value<QPixmap>().size(), QSize(240, 150));
        // With a picture in place the status text is empty, so "Loading…" is not drawn over it.
        QCOMPARE(f.cell(0, 0).toString(), QString());
        QCOMPARE(int(service.requests(QUrl(url).path()).size()), 1);
        // The missing file on the legacy host shows as unavailable.
        QVERIFY(eventually([&] { return f.cell(1, 0).toString() == QStringLiteral("Preview unavailable"); }));
        // A second window start reads the file from disk and asks nothing.
        service.clear_log();
        // Makes the window take up its rows again. The picture must then come from what the first
        // fetch left behind, which the count of 0 requests below shows.
        f.window->refresh();
        QVERIFY(eventually([&] { return !f.cell(0, 0, PIXMAP_ROLE).isNull(); }));
        QCOMPARE(int(service.requests(QUrl(url).path()).size()), 0);
        // Share links never get a preview.
        Fixture g(config, {entry(share("abc"))});
        QVERIFY(eventually([&] { return g.cell(0, 0).toString() == QStringLiteral("Preview unavailable"); }));
    }

    // The context menu: what a right click selects, and which entries it offers.
    void context_menu_data() {
        // The selection before the click, the row clicked and the selection afterwards. A right
        // click must not lose a selection of several rows, or a menu command could not act on
        // them.
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<int>("clicked"); // -1: below the last row
        QTest::addColumn<QList<int>>("after");
        QTest::newRow("unselected row is selected alone") << QList<int>{0, 2} << 1 << QList<int>{1};
        QTest::newRow("selected row keeps the selection") << QList<int>{0, 1, 2} << 1 << QList<int>{0, 1, 2};
        QTest::newRow("below the last row changes nothing") << QList<int>{2} << -1 << QList<int>{2};
        QTest::newRow("below the last row, nothing selected") << QList<int>{} << -1 << QList<int>{};
    }
    void context_menu() {
        QFETCH(QList<int>, before);
        QFETCH(int, clicked);
        QFETCH(QList<int>, after);
        Fixture f(config, offline_entries(3));
        // Three rows take 480 pixels. The height leaves empty space under them, which the cases
        // with -1 click into.
        f.window->resize(900, 800);
        QTest::qWait(50);
        f.select(before);
        const QPoint pos = clicked >= 0 ? f.table->visualRect(f.table->model()->index(clicked, 2)).center()
                                        : QPoint(400, f.table->viewport()->height() - 5);
        QStringList entries;
        // Set up before the event is sent, because the menu waits for its user inside that call.
        // The timer fires while the menu is open, reads it and closes it, which lets sendEvent
        // return.
        QTimer::singleShot(50, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            // Without a menu the list stays empty, and the comparison at the end reports it.
            if (!menu)
                return;
            for (QAction *a : menu->actions())
                entries << (a->isSeparator() ? QStringLiteral("-")
                                             : a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)")));
            menu->close();
        });
        // The position is in the viewport's coordinates and the event goes to the viewport, as a
        // real mouse event does; the global point tells where on the screen it happened.
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, f.table->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(f.table->viewport(), &event);
        QCOMPARE(f.selected(), after);
        // Depends on the selection after the click, since that is what the menu acts on. Exporting
        // covers the whole list and therefore stays on even with nothing selected.
        const QString on = after.isEmpty() ? QStringLiteral(" (off)") : QString();
        // Legacy entries are not shareable.
        QCOMPARE(entries, (QStringList{"Open" + on, "Copy URL" + on, "Share selected (off)", "Save image…" + on, "-",
                                       "Delete" + on, "-", "Export list of links…"}));
    }

    void copy_key_with_three_rows() {
        Fixture f(config, offline_entries(5));
        // Selected out of order on purpose: the clipboard must list the URLs in the order of the
        // rows, with no line break after the last.
        f.select({3, 0, 2});
        // The key sequence belongs to the table, so the table must have the focus rather than the
        // search field.
        f.table->setFocus();
        QTest::keySequence(f.table, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("https://elsewhere.example/0.png\nhttps://elsewhere.example/2.png\n"
                                "https://elsewhere.example/3.png"));
    }

    // A preview that arrives after a search has moved its row lands on the row that shows it now.
    void late_preview_follows_its_row() {
        const QString slow = put_legacy(QStringLiteral("moving.png"), png(120, 75, Qt::darkMagenta));
        // The answer is held back for 800 ms, which gives the test time to search while the fetch
        // is under way.
        service.script({{"path", QUrl(slow).path().toStdString()}, {"status", 0}, {"delay_ms", 800}});
        Fixture f(config, {entry(legacy(QStringLiteral("gone-first.png"))), entry(slow, QStringLiteral("the moving one"))});
        // Searching only after the request has reached the service makes sure that it was sent for
        // row 1, before the row moved.
        QVERIFY(eventually([&] { return !service.requests(QUrl(slow).path()).empty(); }));
        // Hides "gone-first" and so moves the slow entry from row 1 to row 0. A result stored by
        // row number would now go to a row that no longer exists.
        f.search()->setText(QStringLiteral("moving"));
        QCOMPARE(f.shown_urls(), QStringList{slow});
        QVERIFY(eventually([&] { return !f.cell(0, 0, PIXMAP_ROLE).isNull(); }, 30000));
        QCOMPARE(f.cell(0, 0, PIXMAP_ROLE).value<QPixmap>().size(), QSize(240, 150));
        f.search()->clear();
        // With the search cleared the entry is back in row 1, so the search changed the view and
        // not the order of the list.
        QCOMPARE(f.shown_urls().value(1), slow);
    }

    // A preview announced as made whose file does not load shows as unavailable, never as a blank picture.
    void announced_preview_that_does_not_load() {
        const QString slow = put_legacy(QStringLiteral("spoiled.png"), png(120, 75, Qt::darkYellow));
        // The long delay keeps the real answer away until the test is over, so only the
        // announcement made below can change the row.
        service.script({{"path", QUrl(slow).path().toStdString()}, {"status", 0}, {"delay_ms", 5000}});
        Fixture f(config, {entry(slow)});
        QVERIFY(eventually([&] { return !service.requests(QUrl(slow).path()).empty(); }));
        QCOMPARE(f.cell(0, 0).toString(), QStringLiteral("Loading…"));
        // The file spoiled between the job's write and the window's read, as a full disk or another
        // program could leave it; then the cache's own announcement.
        QFile spoiled(f.window->thumbs()->path_for(slow));
        // Writes to the very path where the cache keeps the preview of this URL, so the window's
        // read finds a file that exists but is no picture.
        QVERIFY(spoiled.open(QIODevice::WriteOnly));
        spoiled.write("not a JPEG");
        spoiled.close();
        // The row is checked on the next line without running the event loop, so the window has to
        // handle the announcement inside this call.
        emit f.window->thumbs()->ready(slow);
        QCOMPARE(f.cell(0, 0).toString(), QStringLiteral("Preview unavailable"));
        QVERIFY(f.cell(0, 0, PIXMAP_ROLE).isNull());
    }

    // A delete whose save fails shows what the list now holds and says that it was not saved.
    void failed_save_during_delete() {
        Fixture f(config, offline_entries(3));
        const QString tmp = QDir(data_dir()).filePath(QStringLiteral("history.tmp"));
        // A folder in the place of the temporary file stops the save for every user, which a
        // write-protected file would not do for root.
        QVERIFY(QDir().mkdir(tmp)); // the save's temporary file cannot be made
        // Runs however the test ends, as a failed check returns early. The folder is empty, so
        // rmdir is enough.
        const auto cleanup = qScopeGuard([&] { QDir().rmdir(tmp); });
        f.select({1});
        // The answers are used in order: Yes to the question and then Ok to the message about the
        // failed save. They are prepared before the delete, because the boxes open while the test
        // is waiting.
        auto seen = testing::answer_modals({testing::button(QMessageBox::Yes), testing::button(QMessageBox::Ok)});
        f.window->delete_selected();
        // Waits for both boxes and for the last one to close, so that nothing modal is left for
        // the next test.
        QVERIFY(eventually([&] { return seen->titles.size() == 2 && !QApplication::activeModalWidget(); }, 10000));
        QCOMPARE(seen->titles.value(1), QStringLiteral("Vexmira History"));
        QVERIFY2(seen->texts.value(1).startsWith(QLatin1String("The history could not be saved.\n\n")),
                 qPrintable(seen->texts.value(1)));
        // The entry stays out of the list although the file still has it: the window shows what
        // the store holds in memory.
        QCOMPARE(f.shown_urls(), (QStringList{QStringLiteral("https://elsewhere.example/0.png"),
                                              QStringLiteral("https://elsewhere.example/2.png")}));
        QCOMPARE(f.count(), QStringLiteral("2 screenshots"));
    }

    // The window opens 900 pixels wide, and a search (a longer count) does not widen it.
    void width_is_the_windows_own() {
        Fixture f(config, offline_entries(12));
        QCOMPARE(f.window->width(), 900);
        f.search()->setText(QStringLiteral("elsewhere"));
        QCOMPARE(f.count(), QStringLiteral("12 of 12 screenshots"));
        // Lets a layout change caused by the longer text take effect. Measured straight after
        // setText, the width could still be the old one.
        QCoreApplication::processEvents();
        QCOMPARE(f.window->width(), 900);
        f.search()->clear();
        QCoreApplication::processEvents();
        QCOMPARE(f.window->width(), 900);
    }

    // At the first width the count label shows its whole text, also with a search and many entries.
    void count_label_is_whole_data() {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("count");
        QTest::newRow("twelve") << 12 << "" << "12 screenshots";
        QTest::newRow("twelve of twelve") << 12 << "elsewhere" << "12 of 12 screenshots";
        // Four digits on both sides make the longest text of the three, the one most likely to be
        // cut off or to push the window wider.
        QTest::newRow("thousands") << 2345 << "elsewhere" << "2345 of 2345 screenshots";
    }
    void count_label_is_whole() {
        QFETCH(int, entries);
        QFETCH(QString, query);
        QFETCH(QString, count);
        Fixture f(config, offline_entries(entries));
        f.search()->setText(query);
        QCOMPARE(f.count(), count);
        auto *label = f.window->findChild<QLabel *>(QStringLiteral("count"));
        // The whole text fits the label's room, on one line or wrapped at a blank.
        const auto whole = [&] {
            const QRect room = label->contentsRect();
            // Measures the text as wrapped at the label's own width. The height of 10000 sets no
            // limit, so the result is the height really needed. A single word wider than the label
            // would make the rectangle wider and fail the first comparison.
            const QRect need = label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 10000), Qt::TextWordWrap, count);
            return need.width() <= room.width() && need.height() <= room.height();
        };
        // New texts reach the layout as posted events. Sending them in each round lets the label
        // get its final size before it is measured.
        QVERIFY2(eventually([&] {
                     QCoreApplication::sendPostedEvents();
                     return whole();
                 }, 2000),
                 qPrintable(QStringLiteral("%1 x %2 for %3").arg(label->width()).arg(label->height())
                                .arg(label->fontMetrics().horizontalAdvance(count))));
        QCOMPARE(f.window->width(), 900);
        // Nothing covers it: the next widget of the row starts after its end, and it lies inside the window.
        QVERIFY(label->geometry().right() < f.button("btn_link")->geometry().left());
        QVERIFY(label->geometry().left() >= 0);
        // Only the window's direct children are compared, as a geometry is relative to the parent
        // and would mean something else for a button inside another widget.
        for (const QPushButton *b : f.window->findChildren<QPushButton *>())
            if (b->isVisible() && b->parentWidget() == f.window.get())
                QVERIFY2(b->geometry().right() < f.window->width() && b->width() >= b->minimumWidth(),
                         qPrintable(QStringLiteral("%1: %2 of %3").arg(b->text()).arg(b->width()).arg(b->minimumWidth())));
    }

    // A preview whose fetch got no answer rests, and is then fetched again by itself while its row is on
    // screen: it does not say "Preview unavailable" until something scrolls.
    void rested_preview_comes_by_itself() {
        const QByteArray picture = png(60, 40, Qt::darkCyan);
        // A server of its own, because the test must drop one connection without an answer and
        // count how often the window comes back.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // Counts fetches: the picture is sent with "Connection: close", so every new fetch needs a
        // new connection.
        int connections = 0;
        connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // The first connection is closed unanswered; later ones get the picture.
                if (++connections == 1) {
                    // Closes at once without a byte of an answer. That is different from a "not
                    // found", which is an answer. The handler connected just above still deletes
                    // the socket.
                    socket->abort();
                    continue;
                }
                connect(socket, &QTcpSocket::readyRead, socket, [socket, picture] {
                    // A request can arrive in pieces. peek leaves the bytes in the buffer, so the
                    // next readyRead sees it from its start, and the answer waits for the blank
                    // line that ends the headers.
                    if (!socket->peek(socket->bytesAvailable()).contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n"
                                  "Content-Length: " + QByteArray::number(picture.size()) + "\r\n\r\n" + picture);
                    socket->disconnectFromHost();
                });
            }
        });
        // A copy, so that only this test's window looks for legacy files on the server above. The
        // entry must use the same prefix, or it would fail at once without a fetch.
        ServiceConfig here = config;
        here.legacy_file_host_prefix = QStringLiteral("http://127.0.0.1:%1/legacy/").arg(server.serverPort());
        // Not shown yet: the rest time has to be set before the first fetch fails. The fixture is
        // also made after the server and so is destroyed before it.
        Fixture f(here, {entry(here.legacy_file_host_prefix + QStringLiteral("pic.png"))}, std::nullopt, false);
        f.window->thumbs()->set_retry_after_ms(1500);
        f.window->show_front();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QVERIFY(eventually([&] { return f.cell(0, 0).toString() == QStringLiteral("Preview unavailable"); }));
        // Still one: the failure is shown at once, while the second try waits out the 1500 ms.
        QCOMPARE(connections, 1);
        // Nothing scrolls, searches or refreshes here, so the picture can only come from the
        // window's own retry.
        QVERIFY(eventually([&] { return !f.cell(0, 0, PIXMAP_ROLE).isNull(); }, 20000));
        QCOMPARE(connections, 2);
        QCOMPARE(f.cell(0, 0).toString(), QString());
    }

    // The Dates column fits every row's text, also of rows that were off screen when it was sized.
    void dates_column_fits_rows_scrolled_in() {
        // Twenty rows with the one-letter time "x" fill the top, and the three with long dates
        // follow from row 20, 3200 pixels down. A column sized from the rows on screen would be
        // too narrow for them.
        std::vector<ordered_json> entries;
        for (int i = 0; i < 20; ++i)
            entries.push_back(entry(QStringLiteral("https://elsewhere.example/%1.png").arg(i), {}, nullptr, nullptr,
                                    QStringLiteral("x")));
        for (int i = 0; i < 3; ++i)
            entries.push_back(entry(config.legacy_file_host_prefix + QStringLiteral("late%1.png").arg(i), {},
                                    "2026-12-28T23:59:59Z", "2027-11-28T08:08:08Z"));
        Fixture f(config, entries);
        f.table->scrollToBottom();
        // Row 22 is the last one. Once it is at the lower edge, the rows to be measured have
        // really been scrolled in.
        QVERIFY(eventually([&] { return f.table->rowAt(f.table->viewport()->height() - 1) == 22; }));
        QCoreApplication::processEvents();
        const int width = f.table->horizontalHeader()->sectionSize(1);
        QStyleOptionViewItem option;
        option.initFrom(f.table);
        // initFrom takes over the palette, direction and font metrics of the table but not the
        // font, so the delegate would otherwise measure with another one.
        option.font = f.table->font();
        for (int r = 20; r < 23; ++r) {
            const QModelIndex index = f.table->model()->index(r, 1);
            // Makes sure the row does have the second date, as without it the width would be
            // measured for less text than intended.
            QVERIFY(index.data(DELETES_ROLE).isValid());
            const int needed = f.table->itemDelegateForColumn(1)->sizeHint(option, index).width();
            QVERIFY2(needed <= width, qPrintable(QStringLiteral("%1 > %2").arg(needed).arg(width)));
        }
    }

    // An ending of .csv in either case means CSV, whatever the filter says. Otherwise the CSV
    // filter appends .csv, even after another ending, so links.txt becomes links.txt.csv. With the
    // text filter the name stays as typed.
    void export_target_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("csv");
        QTest::newRow("CSV filter adds the extension") << "/h/links" << "CSV file (*.csv)" << "/h/links.csv" << true;
        QTest::newRow("extension decides in any case") << "/h/links.CSV" << "Text file (*.txt)" << "/h/links.CSV"
                                                       << true;
        QTest::newRow("text") << "/h/links.txt" << "Text file (*.txt)" << "/h/links.txt" << false;
        QTest::newRow("text without extension") << "/h/links" << "Text file (*.txt)" << "/h/links" << false;
        QTest::newRow("CSV filter, other extension") << "/h/links.txt" << "CSV file (*.csv)" << "/h/links.txt.csv"
                                                     << true;
    }
    void export_target() {
        QFETCH(QString, chosen);
        QFETCH(QString, filter);
        QFETCH(QString, path);
        QFETCH(bool, csv);
        const auto got = detail::export_target(chosen, filter);
        QCOMPARE(got.first, path);
        QCOMPARE(got.second, csv);
    }

    // Exports through the real save dialog: every entry, whatever the search shows.
    void export_files_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QByteArray>("content");
        // CSV lines end in CR LF. A field with a comma or a quote is put in quotes and the quotes
        // inside it are doubled; the others stay bare. The entry without a time keeps its empty
        // first field, so its line starts with the comma.
        const QByteArray csv = "time,url\r\n2026-01-02 03:04:05,https://files.example/a.png\r\n"
                               "\"12:00, noon\",\"https://files.example/say \"\"hi\"\".png\"\r\n,https://files.example/c.png\r\n";
        // The text form has the time, two blanks and the URL, with nothing quoted. Without a time
        // the two blanks remain, so the URLs can still be told apart from the times.
        const QByteArray text = "2026-01-02 03:04:05  https://files.example/a.png\n"
                                "12:00, noon  https://files.example/say \"hi\".png\n  https://files.example/c.png\n";
        QTest::newRow("CSV filter") << "links" << "CSV file (*.csv)" << "links.csv" << csv;
        QTest::newRow("CSV extension, text filter") << "links.CSV" << "Text file (*.txt)" << "links.CSV" << csv;
        QTest::newRow("text") << "links.txt" << "Text file (*.txt)" << "links.txt" << text;
    }
    void export_files() {
        QFETCH(QString, name);
        QFETCH(QString, filter);
        QFETCH(QString, written);
        QFETCH(QByteArray, content);
        ordered_json no_time = entry(QStringLiteral("https://files.example/c.png"));
        // Removes the member altogether, a different case from the null that entry() writes for
        // missing dates.
        no_time.erase("time");
        Fixture f(config, {entry(QStringLiteral("https://files.example/a.png")),
                           entry(QStringLiteral("https://files.example/say \"hi\".png"), "", nullptr, nullptr,
                                 QStringLiteral("12:00, noon")),
                           no_time});
        // Leaves one of the three rows on screen, yet the expected files hold all three entries.
        f.search()->setText(QStringLiteral("a.png"));
        static int serial = 0;
        // A new folder for each data row, so the listing at the end shows just the file of this
        // row. What an earlier run left there is removed first.
        const QString dir = QDir::home().filePath(QStringLiteral("exports-%1").arg(++serial));
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const QString proposal = QStringLiteral("vexmira-history_") +
                                 QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".txt");
        // Only noted inside the callback and checked afterwards, as a failed check in there would
        // return from the callback and not from the test.
        bool proposed = false;
        // Prepared before export_list is called, since the dialog opens in that call.
        auto seen = testing::answer_modal([&](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            // The slash in front makes the whole file name count and not just its end. The
            // proposal is read before choose() overwrites it.
            proposed = dialog && dialog->selectedFiles().value(0).endsWith(QLatin1Char('/') + proposal);
            choose(dialog, QDir(dir).filePath(name), filter);
        });
        f.window->export_list();
        QCOMPARE(seen->titles, QStringList{QStringLiteral("Export list of links")});
        QVERIFY(proposed);
        // Exactly one file under exactly this name: neither a second file nor a leftover temporary
        // one may lie beside it.
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{written});
        QCOMPARE(read_file(QDir(dir).filePath(written)), content);
    }

    void export_failure_is_shown() {
        Fixture f(config, offline_entries(1));
        // No file can be made in an immutable folder, whoever runs the test.
        const QString locked = QDir::home().filePath(QStringLiteral("locked"));
        QDir().mkpath(locked);
        // Setting the attribute needs support from the file system and the right to do it. Without
        // them the export would succeed and there would be nothing to test.
        if (!set_immutable(locked, true))
            QSKIP("this file system has no immutable attribute");
        const QString target = QDir(locked).filePath(QStringLiteral("links.txt"));
        // The first answer picks a target in the locked folder, the second closes the message
        // about the failure.
        auto seen = testing::answer_modals(
            {[&](QWidget *w) { choose(qobject_cast<QFileDialog *>(w), target, QStringLiteral("Text file (*.txt)")); },
             testing::button(QMessageBox::Ok)});
        f.window->export_list();
        QVERIFY(eventually([&] { return seen->titles.size() == 2; }, 5000));
        // Taken back before the two checks that follow, because a failing one returns at once and
        // an immutable folder cannot be deleted or written to.
        set_immutable(locked, false);
        QCOMPARE(seen->titles.at(1), QStringLiteral("Export failed"));
        QVERIFY(!seen->texts.at(1).isEmpty());
    }

    // Deleting asks first (a window-modal box, without waiting inside the call), then removes the entries
    // from the store, the file and the thumbnail folder.
    void delete_confirmation_data() {
        // The numbers in `rows` must ascend, as the test removes them from its own list from the
        // back.
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QString>("object");
        QTest::addColumn<bool>("yes");
        QTest::newRow("one, yes") << QList<int>{1} << "this screenshot" << true;
        QTest::newRow("three, yes") << QList<int>{0, 2, 3} << "these 3 screenshots" << true;
        QTest::newRow("one, no") << QList<int>{1} << "this screenshot" << false;
    }
    void delete_confirmation() {
        QFETCH(QList<int>, rows);
        QFETCH(QString, object);
        QFETCH(bool, yes);
        Fixture f(config, offline_entries(5));
        const QStringList urls = f.shown_urls();
        // A thumbnail on disk for every entry.
        for (const QString &url : urls) {
            // An empty file will do, since only its existence is checked later.
            QFile file(f.window->thumbs()->path_for(url));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        f.select(rows);
        f.window->delete_selected();
        // Can be asked for straight after the call because the delete does not wait: the box is
        // open and the call has already returned.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Delete from history"));
        QCOMPARE(box->text(), QStringLiteral("Remove %1 from Vexmira History?\n\nThis cannot be undone.\n(This removes "
                                             "only the local History entry; it does not revoke an existing Vexmira "
                                             "share link.)")
                                  .arg(object));
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        // Pressing Enter without reading must not delete anything.
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        // Gives work that was queued by the click a chance to run before the list and the files
        // are looked at.
        QTest::qWait(20);
        QStringList remaining = urls;
        // Runs from the back so that a removal does not shift the positions still to come: taking
        // 3, 2 and 0 out of five leaves entries 1 and 4.
        if (yes)
            for (int i = int(rows.size()) - 1; i >= 0; --i)
                remaining.removeAt(rows[i]);
        QCOMPARE(f.shown_urls(), remaining);
        const QByteArray file = read_file(f.store->path());
        for (const QString &url : urls) {
            // List, file and thumbnail folder must agree for every URL, whether it was deleted or
            // kept. After No, all of them are still there.
            QCOMPARE(file.contains(url.toUtf8()), remaining.contains(url));
            QCOMPARE(QFile::exists(f.window->thumbs()->path_for(url)), remaining.contains(url));
        }
        QCOMPARE(f.count(), detail::count_text(int(remaining.size()), int(remaining.size()), false));
    }

    void delete_key_asks_too() {
        Fixture f(config, offline_entries(2));
        f.select({0});
        f.table->setFocus();
        auto seen = testing::answer_modal(testing::button(QMessageBox::Yes));
        QTest::keySequence(f.table, QKeySequence::Delete);
        // Waits, because the box is answered from the event loop and the row goes only after that.
        QVERIFY(eventually([&] { return f.rows() == 1; }, 5000));
        QCOMPARE(seen->titles, QStringList{QStringLiteral("Delete from history")});
    }

    void clear_data() {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << 1 << "Remove ALL 1 screenshot from Vexmira History?";
        QTest::newRow("two") << 2 << "Remove ALL 2 screenshots from Vexmira History?";
    }
    void clear() {
        QFETCH(int, entries);
        QFETCH(QString, text);
        // A real picture, so that there is a preview to clear away and the check for an empty
        // folder means something.
        const QString url = put_legacy(QStringLiteral("clear.png"), png(40, 40, Qt::red));
        // One fewer, as the real entry goes in front of them. For a total of 1 this is an empty
        // list.
        std::vector<ordered_json> list = offline_entries(entries - 1);
        list.insert(list.begin(), entry(url));
        Fixture f(config, list);
        // Clearing starts only after the preview has arrived, so no fetch for this row is still
        // running.
        QVERIFY(eventually([&] { return !f.cell(0, 0, PIXMAP_ROLE).isNull(); }));
        QVERIFY(f.button("btn_clear")->isEnabled());
        auto seen = testing::answer_modal(testing::button(QMessageBox::Yes));
        QTest::mouseClick(f.button("btn_clear"), Qt::LeftButton);
        QVERIFY(eventually([&] { return f.rows() == 0; }, 5000));
        QCOMPARE(seen->titles, QStringList{QStringLiteral("Clear history")});
        QCOMPARE(seen->texts.value(0),
                 text + QStringLiteral("\n\nThis removes only this computer's local History entries and previews.\n"
                                       "Your Vexmira Cloud screenshots and existing share links are not deleted."));
        QVERIFY(!f.button("btn_clear")->isEnabled());
        QCOMPARE(f.count(), QStringLiteral("0 screenshots"));
        // The file is not deleted but holds an empty list, without any line break or blank.
        QCOMPARE(read_file(f.store->path()), QByteArray("[]"));
        const QDir thumbs(f.window->thumbs()->dir());
        // Only the contents go and the folder stays.
        QVERIFY(thumbs.exists());
        QCOMPARE(thumbs.entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        // With nothing left, Clear asks nothing.
        f.window->clear();
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Which buttons a selection enables, and what "Share selected" says.
    void buttons_data() {
        // The cases follow an order of precedence: nothing selected comes first, then an entry
        // that is not from the cloud, then a missing sign-in. Only when none of these holds is
        // sharing on.
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<bool>("signed_in");
        QTest::addColumn<bool>("share_enabled"); // by the sharing rule
        QTest::addColumn<QString>("tooltip");
        const QString select = "Select one or more Vexmira Cloud screenshots to share.";
        const QString not_cloud = "Share Selected works with Vexmira Cloud screenshots.";
        const QString sign_in = "Sign in to create public links for the selected screenshots.";
        const QString create = "Create or reuse public share links for the selected screenshots and copy all links "
                               "to the clipboard.";
        // Rows: 0 object without link, 1 object with link, 2 share link, 3 legacy.
        QTest::newRow("nothing selected") << QList<int>{} << true << false << select;
        QTest::newRow("legacy entry") << QList<int>{3} << true << false << not_cloud;
        // One legacy entry is enough to turn sharing off for the whole selection, even when signed
        // in.
        QTest::newRow("object and legacy") << QList<int>{0, 3} << true << false << not_cloud;
        QTest::newRow("object without link, signed out") << QList<int>{0} << false << false << sign_in;
        QTest::newRow("object without link, signed in") << QList<int>{0} << true << true << create;
        // An existing link can be copied without an account, so signing in matters only for
        // objects that still need one.
        QTest::newRow("object with link, signed out") << QList<int>{1} << false << true << create;
        QTest::newRow("share link, signed out") << QList<int>{2} << false << true << create;
        // The link of the second object does not help the first: one object without a link makes
        // the whole selection need a sign-in.
        QTest::newRow("both objects, signed out") << QList<int>{0, 1} << false << false << sign_in;
    }
    void buttons() {
        QFETCH(QList<int>, rows);
        QFETCH(bool, signed_in);
        QFETCH(bool, share_enabled);
        QFETCH(QString, tooltip);
        std::vector<ordered_json> entries = {entry(object("a")), entry(object("b")), entry(share("c")),
                                             entry(legacy("d.png"))};
        // Two blanks in front of the link: it must still count as a link, or the cases that select
        // row 1 would ask for a sign-in.
        entries[1]["share_url"] = (QStringLiteral("  ") + share("b-link")).toStdString();
        Fixture f(config, entries, signed_in ? std::optional<QString>(QStringLiteral("token")) : std::nullopt);
        f.select(rows);
        QCOMPARE(f.button("btn_copy")->isEnabled(), !rows.isEmpty());
        QCOMPARE(f.button("btn_delete")->isEnabled(), !rows.isEmpty());
        QVERIFY(f.button("btn_clear")->isEnabled());
        QCOMPARE(f.button("btn_share")->toolTip(), tooltip);
        QStringList urls;
        for (int r : rows)
            urls << f.cell(r, 0, URL_ROLE).toString();
        // Asks the rule directly as well as through the button below, so a failure shows whether
        // the rule is wrong or the button was not updated.
        QCOMPARE(f.window->share_state(urls).enabled, share_enabled);
        QCOMPARE(f.button("btn_share")->isEnabled(), share_enabled);
        QCOMPARE(f.button("btn_open")->isEnabled(), !rows.isEmpty());
        QCOMPARE(f.button("btn_save")->isEnabled(), !rows.isEmpty());
        QCOMPARE(f.button("btn_save")->toolTip(),
                 QStringLiteral("Save the selected screenshot(s) as picture files on this computer"));
        QCOMPARE(f.button("btn_delete")->toolTip(),
                 QStringLiteral("Remove the selected screenshot(s) from History (Delete key)"));
    }

    // The window follows the store while hidden, and rows keep their selection by position.
    void follows_the_store() {
        Fixture f(config, offline_entries(3), std::nullopt, false);
        f.window->show_front();
        f.select({1});
        f.window->hide();
        // Goes to the store and not through the window, which is hidden at that moment. The label
        // and the list must follow without being shown again.
        QVERIFY(f.store->add(QStringLiteral("https://elsewhere.example/new.png")).ok());
        QCOMPARE(f.count(), QStringLiteral("4 screenshots"));
        QCOMPARE(f.shown_urls().value(0), QStringLiteral("https://elsewhere.example/new.png"));
        // The selection stays at position 1 although the entries moved down: before, that was
        // 1.png, and with the new entry in front it is 0.png.
        QCOMPARE(f.selected(), QList<int>{1});
        f.search()->setText(QStringLiteral("new"));
        // The search leaves a single row, so position 1 is gone and nothing stays selected, rather
        // than the selection jumping to the remaining row.
        QCOMPARE(f.selected(), QList<int>{});
    }
};

// Makes the QApplication that widgets need and runs the private slots. The include after it is
// required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(HistoryWindowTest)
#include "history_window_test.moc"
