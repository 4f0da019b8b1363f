// The history store against real files in the test's own home folder.

#include "core/version.h"
#include "history/history_store.h"
#include "core/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "immutable.h"

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace vexmira;
using nlohmann::ordered_json;

namespace {

// The JSON literals below spell this address out by hand, so a change here has to be made in them
// too, or the expected URLs and share links no longer match.
const QString SITE = QStringLiteral("https://cloud.example");

ServiceConfig config() {
    return ServiceConfig::for_site(SITE, QStringLiteral("https://files.example/"));
}

QString object_url(const QString &id) {
    return config().object_url(id);
}

// Written out by hand instead of asking app_data_dir(), so that data_folder() has something
// independent to compare that function with. It holds only while XDG_DATA_HOME is unset, which
// initTestCase() sees to.
QString data_dir() {
    return QDir::home().filePath(QStringLiteral(".local/share/Vexmira"));
}
QString data_file(const QString &name) {
    return QDir(data_dir()).filePath(name);
}
// The history in the folder of the former name, which a store copies from when it has no file of
// its own. init() deletes that folder, so a test without a former file really starts without one.
QString former_file() {
    return QDir::home().filePath(QStringLiteral(".local/share/Marlune/history.json"));
}

// Makes the parent folders as well, because init() leaves none behind. A failed check in here
// marks the test as failed but returns only from this helper, so the calling test goes on to its
// own checks.
void write_file(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The marker text tells a file that cannot be opened from one that is merely empty. The rows of
// load() and migration() use the same text to say that no file may exist.
QByteArray read_file(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// Keeps the store's order, newest first, and lists a URL as often as it occurs, so one comparison
// checks order, duplicates and count together.
QStringList urls(const HistoryStore &store) {
    QStringList out;
    for (const HistoryEntry &e : store.entries())
        out << entry_url(e);
    return out;
}

using vexmira::test::set_immutable;

// Undoes whatever a failed-save case did to the folder, also when the case fails half-way.
struct Obstacles {
    ~Obstacles() { clear(); }
    // Harmless when nothing is in the way, so init() calls it before every test and failed_save()
    // right after its add. It has to come before any deletion, because an immutable folder or file
    // cannot be removed.
    static void clear() {
        set_immutable(data_dir(), false);
        set_immutable(data_file(QStringLiteral("history.json")), false);
        rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        rlimit current{};
        ::getrlimit(RLIMIT_FSIZE, &current);
        // The hard limit stays as it is, since a process without privileges may not raise it; the
        // soft limit may be raised as far as the hard one. This replaces the two values given at
        // the declaration.
        unlimited.rlim_max = current.rlim_max;
        unlimited.rlim_cur = current.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
    }
};

// Two stored entries, written compactly (not in the store's own layout).
const QByteArray TWO_ENTRIES =
    R"([{"time":"2024-01-02 03:04:05","url":"https://cloud.example/v1/cloud/screenshots/b","ocr_text":"b"},)"
    R"({"time":"2024-01-01 00:00:00","url":"https://cloud.example/v1/cloud/screenshots/a"}])";

} // namespace

// Most tests here follow one path: write a file by hand, open a store on it, change something,
// then compare the bytes on disk or what a second store reads back. The second store matters
// because the first one would also answer from memory. Qt calls init() before each test and each
// data row, and a slot whose name ends in _data supplies the rows of the slot without that ending.
class HistoryStoreTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void data_folder();
    void private_files();
    void unreadable_set_aside_data();
    void unreadable_set_aside();
    void lone_surrogates();
    void load_data();
    void load();
    void first_add_creates_file();
    void layout_data();
    void layout();
    void migration_data();
    void migration();
    void migration_only_once();
    void remove_data();
    void remove();
    void share_url_for_data();
    void share_url_for();
    void set_share_url_data();
    void set_share_url();
    void failed_save_data();
    void failed_save();
    void parse_server_time_data();
    void parse_server_time();
    void local_display_data();
    void local_display();
    void constants();
    void replace_file_pieces();
};

void HistoryStoreTest::initTestCase() {
    QCoreApplication::setApplicationName(QStringLiteral("Vexmira"));
    // XDG_DATA_HOME takes precedence over ~/.local/share, while the path helpers above know only
    // the latter. Left set, the store would work in one folder and the tests would look in
    // another.
    qunsetenv("XDG_DATA_HOME");
    // The suite runs with a home of its own; never let it near a real one.
    QVERIFY2(QDir::homePath().contains(QStringLiteral("test-home")), qPrintable(QDir::homePath()));
    // The time zone comes from the test's environment: India, UTC+05:30 all year.
    QCOMPARE(QDateTime(QDate(2024, 5, 1), QTime(12, 0)).offsetFromUtc(), 5 * 3600 + 1800);
}

// The order matters: a case that broke off may have left the folder immutable or the file size
// limited, so that is undone first and the folders are deleted afterwards. Each test then starts
// with neither a current nor a former history.
void HistoryStoreTest::init() {
    Obstacles::clear();
    QDir(data_dir()).removeRecursively();
    QDir(QFileInfo(former_file()).path()).removeRecursively();
}

// Runs the same cleaning once more, so that the last test leaves no files and no limits behind.
void HistoryStoreTest::cleanupTestCase() {
    init();
}

void HistoryStoreTest::data_folder() {
    QCOMPARE(app_data_dir(), data_dir());
    {
        // The inner block ends this store before the folder is taken away for the next part.
        HistoryStore store(config());
        QCOMPARE(store.base(), data_dir());
        QCOMPARE(store.path(), data_file(QStringLiteral("history.json")));
        QVERIFY(QFileInfo(data_dir()).isDir());
    }
    // A file where the folder should be: the store starts empty and says why; every save tries again.
    QDir(data_dir()).removeRecursively();
    // A plain file under the folder's name makes it impossible to create the folder, whatever
    // rights the test runs with.
    write_file(data_dir(), "not a folder");
    HistoryStore store(config());
    QVERIFY2(store.start_error().contains(QDir::toNativeSeparators(data_dir())), qPrintable(store.start_error()));
    QVERIFY(store.entries().empty());
    // The save fails, but the entry stays in the store's memory. That is why the add of "b" below,
    // once the file is gone, puts both entries on disk, with "b" first.
    QVERIFY(!store.add(object_url(QStringLiteral("a"))).ok());
    QFile::remove(data_dir());
    QVERIFY(store.add(object_url(QStringLiteral("b"))).ok());
    QCOMPARE(urls(HistoryStore(config())), (QStringList{object_url("b"), object_url("a")}));

    // A folder deleted while the program runs is made again by the next save.
    QVERIFY(QDir(data_dir()).removeRecursively());
    QVERIFY(store.add(object_url(QStringLiteral("c"))).ok());
    // The deleted folder held "b" and "a", yet three entries come back: a save writes the whole
    // list from memory, not just the new entry.
    QCOMPARE(urls(HistoryStore(config())).size(), 3);
}

void HistoryStoreTest::private_files() {
    // A folder made earlier with wider rights is narrowed at start; the history is the owner's alone.
    QVERIFY(QDir().mkpath(data_dir()));
    // With the owner's own bits this is 0755 for the folder, and the history file below gets 0604.
    // After the start they have to be 0700 and 0600.
    QVERIFY(QFile::setPermissions(data_dir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                  QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                  QFileDevice::ExeOther));
    write_file(data_file(QStringLiteral("history.json")), TWO_ENTRIES);
    QVERIFY(QFile::setPermissions(data_file(QStringLiteral("history.json")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    HistoryStore store(config());
    // The "user" bits mirror the owner's for the current user; the rest is what others get.
    const auto mode = [](const QString &path) {
        return QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    };
    const auto owner_rw = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QCOMPARE(mode(data_dir()), owner_rw | QFileDevice::ExeOwner);
    // Nothing has been saved yet at this point, so it is the start itself that narrows the
    // existing file and not a later replacement of it.
    QCOMPARE(mode(store.path()), owner_rw);
    // Without the old file the next add has to create one, which checks the rights of a new file
    // apart from the narrowing of an old one.
    QVERIFY(QFile::remove(store.path()));
    QVERIFY(store.add(object_url(QStringLiteral("a"))).ok());
    QCOMPARE(mode(store.path()), owner_rw);
}

// Two kinds of content count as unreadable: text the JSON parser rejects, including bytes that are
// not UTF-8, and valid JSON whose outermost value is not an array. An object that looks just like
// an entry belongs to the second kind.
void HistoryStoreTest::unreadable_set_aside_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("history, but not as we know it");
    QTest::newRow("truncated") << QByteArray(R"([{"url": "https://cloud.example/v1/cloud/screenshots/a"}, {"url)");
    QTest::newRow("object") << QByteArray(R"({"url": "https://cloud.example/v1/cloud/screenshots/a"})");
    QTest::newRow("number") << QByteArray("42");
    QTest::newRow("invalid UTF-8") << QByteArray("[{\"url\": \"x\", \"ocr_text\": \"\xff\xfe\"}]");
}

// Opening the store only notes that the file did not load; load() checks with the same contents
// that it stays in place untouched. The move happens at the first save, which would otherwise
// overwrite the user's only copy.
void HistoryStoreTest::unreadable_set_aside() {
    QFETCH(QByteArray, content);
    write_file(data_file(QStringLiteral("history.json")), content);
    HistoryStore store(config());
    QVERIFY(store.entries().empty());
    QVERIFY(store.unreadable());
    // The spy can be set up after the constructor because the signal comes with the first save,
    // not with loading.
    QSignalSpy set_aside(&store, &HistoryStore::set_aside);

    QVERIFY(store.add(object_url(QStringLiteral("new"))).ok());
    // The file that did not load is kept whole beside the new one, under a name that says so.
    QCOMPARE(set_aside.size(), 1);
    const QString moved_to = set_aside.at(0).at(0).toString();
    QVERIFY2(QFileInfo(moved_to).fileName().contains(
                 QRegularExpression(QStringLiteral("^history\\.json\\.unreadable-\\d{8}-\\d{6}$"))),
             qPrintable(moved_to));
    QCOMPARE(QFileInfo(moved_to).path(), data_dir());
    QCOMPARE(read_file(moved_to), content);
    // The signal's second argument must carry some text, but its wording is left open.
    QVERIFY(!set_aside.at(0).at(1).toString().isEmpty());
    QCOMPARE(urls(HistoryStore(config())), QStringList{object_url(QStringLiteral("new"))});

    // Only once: the next save writes the new file in place.
    QVERIFY(store.add(object_url(QStringLiteral("next"))).ok());
    QCOMPARE(set_aside.size(), 1);
    // Counts the files as well as the signals, so a second copy made without a signal would be
    // noticed too.
    QCOMPARE(QDir(data_dir()).entryList({QStringLiteral("history.json.unreadable-*")}).size(), 1);
}

void HistoryStoreTest::lone_surrogates() {
    // Other writers escape undecodable bytes as lone surrogates; the grammar allows them.
    write_file(data_file(QStringLiteral("history.json")),
               R"([{"url": "https://cloud.example/v1/cloud/screenshots/c", "ocr_text": "caf\u00e9 \ud83d\ude00"},)"
               R"( {"url": "https://cloud.example/v1/cloud/screenshots/b", "ocr_text": "bad \udc8f byte \ud800"},)"
               R"( {"url": "https://cloud.example/v1/cloud/screenshots/a", "ocr_text": "\\udc8f is text"}])");
    // In the raw strings above the escapes reach the parser as written, six characters each. The
    // first entry holds a proper pair, the second two halves without a partner, and the third an
    // escaped backslash that only looks like such a half.
    HistoryStore store(config());
    QVERIFY(!store.unreadable());
    QCOMPARE(urls(store), (QStringList{object_url("c"), object_url("b"), object_url("a")}));
    QCOMPARE(entry_text(store.entries()[0], "ocr_text"), QString::fromUtf8("caf\u00e9 \U0001F600"));
    // Each half without a partner becomes one U+FFFD and the words around it survive, so a single
    // bad character costs neither the entry nor the rest of the history.
    QCOMPARE(entry_text(store.entries()[1], "ocr_text"), QString::fromUtf8("bad \uFFFD byte \uFFFD"));
    // In JSON, two backslashes stand for one, so "udc8f" is ordinary text here. A repair that
    // searched for the escape without counting backslashes would damage this entry.
    QCOMPARE(entry_text(store.entries()[2], "ocr_text"), QStringLiteral("\\udc8f is text"));
}

// The rows with broken content repeat those of unreadable_set_aside_data(), this time to show that
// loading them gives an empty list and leaves the file alone.
void HistoryStoreTest::load_data() {
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("missing file") << QByteArray() << QStringList();
    // Empty but not null, so load() does write a file, of zero bytes; the default-constructed
    // value in the row above means that no file is written at all.
    QTest::newRow("empty file") << QByteArray("") << QStringList();
    QTest::newRow("object") << QByteArray(R"({"url": "https://cloud.example/v1/cloud/screenshots/a"})")
                            << QStringList();
    QTest::newRow("number") << QByteArray("42") << QStringList();
    QTest::newRow("not JSON") << QByteArray("history, but not as we know it") << QStringList();
    QTest::newRow("truncated") << QByteArray(
                                      R"([{"url": "https://cloud.example/v1/cloud/screenshots/a"}, {"url)")
                               << QStringList();
    QTest::newRow("invalid UTF-8") << QByteArray("[{\"url\": \"x\", \"ocr_text\": \"\xff\xfe\"}]")
                                   << QStringList();
    // Only an object with a "url" member becomes an entry. The number, the text, the object
    // without a URL, the null and the array are passed over one by one without spoiling the rest,
    // and the odd time "x" does not matter.
    QTest::newRow("mixed elements")
        << QByteArray(
               R"([1, "https://cloud.example/v1/cloud/screenshots/s", {"time": "2024-01-01 00:00:00"},)"
               R"( {"url": "https://cloud.example/v1/cloud/screenshots/a", "time": "x"}, null, []])")
        << QStringList{object_url(QStringLiteral("a"))};
    // Duplicates have to survive loading, since the same picture may have been recorded twice with
    // different details; remove() and share_url_for() are tested on such lists.
    QTest::newRow("file order kept, duplicates kept")
        << QByteArray(R"([{"url": "u2"}, {"url": "u1"}, {"url": "u2"}])") << QStringList{"u2", "u1", "u2"};
    // An entry with a url that is not text stays, shown by its JSON text.
    QTest::newRow("url not text") << QByteArray(R"([{"url": 5}, {"url": null}])") << QStringList{"5", ""};
}

void HistoryStoreTest::load() {
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    if (!content.isNull())
        write_file(data_file(QStringLiteral("history.json")), content);

    HistoryStore store(config());
    QCOMPARE(urls(store), expected);
    // Loading writes nothing.
    QCOMPARE(read_file(store.path()), content.isNull() ? QByteArray("<missing>") : content);
    QVERIFY(!QFileInfo::exists(data_file(QStringLiteral("history.tmp"))));
}

void HistoryStoreTest::first_add_creates_file() {
    HistoryStore store(config());
    QSignalSpy changed(&store, &HistoryStore::changed);
    // Opening a store makes no history.json, so the file found later comes from the add.
    QVERIFY(!QFileInfo::exists(store.path()));

    // The stored time has whole seconds only. An add at 12:00:00.900 is stored as 12:00:00, which
    // would lie before an exact start time, so the range is widened by one second at each end.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const SaveResult result = store.add(object_url(QStringLiteral("x1")), QStringLiteral("Total: 12"),
                                        QStringLiteral("2024-05-01T12:00:00Z"),
                                        QStringLiteral("2024-06-01T12:00:00Z"), QStringLiteral("pro"));
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(changed.count(), 1);

    const ordered_json file = ordered_json::parse(read_file(store.path()).toStdString());
    QVERIFY(file.is_array());
    QCOMPARE(file.size(), 1u);
    const ordered_json &e = file[0];
    // ordered_json keeps the members in the order of the file, so this list checks the order in
    // which they were written and not just their presence.
    QStringList keys;
    for (auto it = e.begin(); it != e.end(); ++it)
        keys << QString::fromStdString(it.key());
    QCOMPARE(keys, (QStringList{"time", "url", "ocr_text", "created_at", "expires_at", "plan"}));
    QCOMPARE(entry_url(e), object_url(QStringLiteral("x1")));
    QCOMPARE(entry_text(e, "ocr_text"), QStringLiteral("Total: 12"));
    QCOMPARE(entry_text(e, "plan"), QStringLiteral("pro"));
    // The local wall-clock time of the add, without a zone.
    const QDateTime time = QDateTime::fromString(QString::fromStdString(e["time"].get<std::string>()),
                                                 QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY(time.isValid());
    QVERIFY(time >= before && time <= QDateTime::currentDateTime().addSecs(1));
    // The entry in memory has to equal the one parsed from disk, or the list would change at the
    // next start.
    QVERIFY(store.entries().front() == e);
}

// Expected bytes are written out here by hand; "@TIME@" stands for the time of the new entry.
void HistoryStoreTest::layout_data() {
    QTest::addColumn<QByteArray>("content"); // the file before the change; null: none
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("idle"); // the event loop ran before the change (entries laid out already)
    // Registers each case twice with the same bytes, once for a change that comes before the event
    // loop has run and once for a change after the entries were laid out. Both ways must give an
    // identical file.
    const auto row = [](const char *name, const QByteArray &content, const char *operation,
                        const QByteArray &expected) {
        QTest::newRow(name) << content << QString::fromLatin1(operation) << expected << false;
        QTest::addRow("%s, laid out while idle", name)
            << content << QString::fromLatin1(operation) << expected << true;
    };

    row("new entry: accents, emoji, controls, nulls", QByteArray(), "add",
        QByteArray("[\n"
                   " {\n"
                   "  \"time\": \"@TIME@\",\n"
                   "  \"url\": \"https://cloud.example/v1/cloud/screenshots/n\",\n"
                   "  \"ocr_text\": \"Caf\\u00e9 na\\u00efve \\u20ac5 \\ud83d\\ude00\\n\\\"q\\\" \\\\ "
                   "\\t\\u0001\\u007f/\",\n"
                   "  \"created_at\": null,\n"
                   "  \"expires_at\": \"2024-06-01T00:00:00Z\",\n"
                   "  \"plan\": null\n"
                   " }\n"
                   "]"));

    // Members the store does not know, before, between and after its own, nested at every depth,
    // with numbers and literals; the file itself is compact and becomes the store's layout.
    const QByteArray odd =
        R"([{"a_first": true, "time": "2024-01-01 00:00:00", "extra": {"list": [1, {"b": null}], "e": {}, "l": []},)"
        R"( "url": "https://cloud.example/v1/cloud/screenshots/o", "n": -3, "f": 2.50, "share_url": "https://cloud.example/s/k",)"
        R"( "z_last": "\u00fc"}, {"url": "legacy"}])";
    // Starts at the brace, without the "[" and the first indent, so that the cases below can put
    // either the opening or a new entry in front of it. Each level is indented by one space, empty
    // containers stay on one line, and 2.50 comes out as 2.5 because the number is parsed and
    // printed again.
    const QByteArray old_entries = "{\n"
                                   "  \"a_first\": true,\n"
                                   "  \"time\": \"2024-01-01 00:00:00\",\n"
                                   "  \"extra\": {\n"
                                   "   \"list\": [\n"
                                   "    1,\n"
                                   "    {\n"
                                   "     \"b\": null\n"
                                   "    }\n"
                                   "   ],\n"
                                   "   \"e\": {},\n"
                                   "   \"l\": []\n"
                                   "  },\n"
                                   "  \"url\": \"https://cloud.example/v1/cloud/screenshots/o\",\n"
                                   "  \"n\": -3,\n"
                                   "  \"f\": 2.5,\n"
                                   "  \"share_url\": \"https://cloud.example/s/k\",\n"
                                   "  \"z_last\": \"\\u00fc\"\n"
                                   " },\n"
                                   " {\n"
                                   "  \"url\": \"legacy\"\n"
                                   " }\n"
                                   "]";
    // The new entry goes to the front, and the old ones follow with their unknown members still in
    // their places.
    row("unknown members kept in place", odd, "add",
        (QByteArray("[\n"
                    " {\n"
                    "  \"time\": \"@TIME@\",\n"
                    "  \"url\": \"https://cloud.example/v1/cloud/screenshots/n\",\n"
                    "  \"ocr_text\": \"Caf\\u00e9 na\\u00efve \\u20ac5 \\ud83d\\ude00\\n\\\"q\\\" \\\\ "
                    "\\t\\u0001\\u007f/\",\n"
                    "  \"created_at\": null,\n"
                    "  \"expires_at\": \"2024-06-01T00:00:00Z\",\n"
                    "  \"plan\": null\n"
                    " },\n"
                    " ") +
         old_entries));
    // replace() changes the array it is called on, hence the copy of the constant. The "legacy"
    // entry has no link yet, so the member is appended and its former last line gains a comma.
    row("share link added last", odd, "share legacy",
        QByteArray("[\n ") + QByteArray(old_entries)
                                 .replace("  \"url\": \"legacy\"\n }\n]",
                                          "  \"url\": \"legacy\",\n"
                                          "  \"share_url\": \"https://cloud.example/s/new\"\n"
                                          " }\n"
                                          "]"));
    // "s/k" occurs once in the text, so only the link changes; it stays between "f" and "z_last"
    // instead of moving to the end.
    row("share link replaced in place", odd, "share o",
        QByteArray("[\n ") + QByteArray(old_entries).replace("s/k", "s/new"));
    row("empty", odd, "clear", QByteArray("[]"));
}

void HistoryStoreTest::layout() {
    QFETCH(QByteArray, content);
    QFETCH(QString, operation);
    QFETCH(QByteArray, expected);
    QFETCH(bool, idle);
    if (!content.isNull())
        write_file(data_file(QStringLiteral("history.json")), content);

    const QString text = QString::fromUtf8("Café naïve €5 😀\n\"q\" \\ \t\x01\x7f/");
    {
        HistoryStore store(config());
        // QTRY_COMPARE runs the event loop until no entry is left to lay out. In the other branch
        // the loop has not run since the store was made, so loaded entries must still be pending
        // and the save has to lay them out itself.
        if (idle)
            QTRY_COMPARE(store.pending_layout(), 0u);
        else if (!content.isNull())
            QVERIFY(store.pending_layout() > 0);
        SaveResult result;
        if (operation == QLatin1String("add")) {
            result = store.add(object_url(QStringLiteral("n")), text, std::nullopt,
                               QStringLiteral("2024-06-01T00:00:00Z"));
            // The time of the add cannot be known beforehand and is taken from the store's own
            // entry. This test therefore says nothing about its value; first_add_creates_file()
            // checks that.
            expected.replace("@TIME@", store.entries().front()["time"].get<std::string>().c_str());
        } else if (operation == QLatin1String("share legacy")) {
            result =
                store.set_share_url(QStringLiteral("legacy"), QStringLiteral("https://cloud.example/s/new"));
        } else if (operation == QLatin1String("share o")) {
            result = store.set_share_url(object_url(QStringLiteral("o")),
                                         QStringLiteral("https://cloud.example/s/new"));
        } else {
            result = store.clear();
        }
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(read_file(store.path()), expected);
        QVERIFY(!QFileInfo::exists(data_file(QStringLiteral("history.tmp"))));
        // The whole-file writer of the library agrees with the store's piecewise one.
        QCOMPARE(QByteArray::fromStdString(history_json::serialize_history(ordered_json(store.entries()))),
                 expected);
    }
    // What was written reads back as it was.
    HistoryStore again(config());
    if (operation == QLatin1String("add"))
        QCOMPARE(entry_text(again.entries().front(), "ocr_text"), text);
    // Serialising what a new store has read must give the same bytes again, so loading and saving
    // a file any number of times does not alter it.
    QCOMPARE(QByteArray::fromStdString(history_json::serialize_history(ordered_json(again.entries()))), expected);
}

void HistoryStoreTest::migration_data() {
    QTest::addColumn<QByteArray>("current"); // history.json before the start; null: none
    QTest::addColumn<QByteArray>("former");  // Marlune/history.json; null: none; "<folder>": a folder
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QByteArray>("file_after");

    const QStringList two{object_url(QStringLiteral("b")), object_url(QStringLiteral("a"))};
    QTest::newRow("copied") << QByteArray() << TWO_ENTRIES << two << TWO_ENTRIES;
    // The copy is made byte for byte, without parsing first. Content that does not load still
    // arrives in the new folder, while the list of entries stays empty.
    QTest::newRow("text copied as it is")
        << QByteArray() << QByteArray("not json") << QStringList() << QByteArray("not json");
    // An existing file counts even when its list is empty, so entries the user has cleared do not
    // come back from the former folder.
    QTest::newRow("ours already there")
        << QByteArray("[]") << TWO_ENTRIES << QStringList() << QByteArray("[]");
    // A folder under the file's name cannot be read as a file, even by a privileged user, which
    // makes this case independent of access rights. The store then starts empty and leaves no file
    // behind.
    QTest::newRow("former unreadable")
        << QByteArray() << QByteArray("<folder>") << QStringList() << QByteArray("<missing>");
    QTest::newRow("nothing to copy") << QByteArray() << QByteArray() << QStringList()
                                     << QByteArray("<missing>");
}

void HistoryStoreTest::migration() {
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, former);
    QFETCH(QStringList, expected);
    QFETCH(QByteArray, file_after);
    if (!current.isNull())
        write_file(data_file(QStringLiteral("history.json")), current);
    if (former == "<folder>")
        QDir().mkpath(former_file());
    else if (!former.isNull())
        write_file(former_file(), former);

    HistoryStore store(config());
    QCOMPARE(urls(store), expected);
    // TWO_ENTRIES is compact, unlike the store's own layout, so equal bytes show that the text was
    // copied and not parsed and written anew.
    QCOMPARE(read_file(store.path()), file_after);
    // The former folder is left as it was.
    if (!former.isNull() && former != "<folder>")
        QCOMPARE(read_file(former_file()), former);
    QVERIFY(!QFileInfo::exists(data_file(QStringLiteral("history.tmp"))));
}

void HistoryStoreTest::migration_only_once() {
    write_file(former_file(), TWO_ENTRIES);
    {
        HistoryStore first(config());
        QCOMPARE(first.entries().size(), 2u);
        // clear() leaves a file containing "[]" and does not delete it. The existence of that file
        // is what keeps the next start from copying again.
        QVERIFY(first.clear().ok());
    }
    // The former file changes later; ours exists now (empty), so it is never read again.
    write_file(former_file(), R"([{"url": "late"}])");
    HistoryStore second(config());
    QCOMPARE(urls(second), QStringList());
    QCOMPARE(read_file(second.path()), QByteArray("[]"));
}

// The list is u1, u2, u1, u3. Dropping u1 takes both of its entries, the rest keep their order,
// and a URL without an entry changes nothing.
void HistoryStoreTest::remove_data() {
    QTest::addColumn<QStringList>("drop");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("duplicated URL") << QStringList{"u1"} << QStringList{"u2", "u3"};
    QTest::newRow("several") << QStringList{"u3", "u1"} << QStringList{"u2"};
    QTest::newRow("no match") << QStringList{"u9"} << QStringList{"u1", "u2", "u1", "u3"};
    QTest::newRow("nothing given") << QStringList() << QStringList{"u1", "u2", "u1", "u3"};
    QTest::newRow("all") << QStringList{"u1", "u2", "u3"} << QStringList();
}

void HistoryStoreTest::remove() {
    QFETCH(QStringList, drop);
    QFETCH(QStringList, expected);
    write_file(
        data_file(QStringLiteral("history.json")),
        R"([{"url": "u1", "ocr_text": "new"}, {"url": "u2"}, {"url": "u1", "ocr_text": "old"}, {"url": "u3"}])");
    HistoryStore store(config());
    QSignalSpy changed(&store, &HistoryStore::changed);

    QVERIFY(store.remove(drop).ok());
    QCOMPARE(urls(store), expected);
    // Saved and announced even when nothing matched.
    QCOMPARE(changed.count(), 1);
    HistoryStore reread(config());
    QCOMPARE(urls(reread), expected);
    // The file was written on one line above, so finding the store's layout here proves that it
    // was saved, also in the rows that drop nothing.
    QCOMPARE(read_file(store.path()),
             QByteArray::fromStdString(history_json::serialize_history(ordered_json(store.entries()))));
}

void HistoryStoreTest::share_url_for_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    QTest::newRow("newer entry, trimmed") << "dup"
                                          << "https://cloud.example/s/new";
    // A link counts only if it lies under the site's own share address; one on another host is
    // treated as if there were none.
    QTest::newRow("foreign link") << "foreign"
                                  << "";
    QTest::newRow("no link") << "none"
                             << "";
    QTest::newRow("null link") << "null"
                               << "";
    // The search stops at the first entry with the URL, which is the newer one. As that entry has
    // no link, the answer is empty even though the older entry has a valid one.
    QTest::newRow("only the newer entry counts") << "first-bare"
                                                 << "";
    QTest::newRow("no such entry") << "missing"
                                   << "";
}

void HistoryStoreTest::share_url_for() {
    QFETCH(QString, url);
    QFETCH(QString, expected);
    write_file(data_file(QStringLiteral("history.json")), R"([
        {"url": "dup", "share_url": "  https://cloud.example/s/new\n"},
        {"url": "dup", "share_url": "https://cloud.example/s/old"},
        {"url": "foreign", "share_url": "https://elsewhere.example/s/x"},
        {"url": "none"},
        {"url": "null", "share_url": null},
        {"url": "first-bare"},
        {"url": "first-bare", "share_url": "https://cloud.example/s/later"}])");
    // The rows share this one file. Its "\n" is a JSON escape, so the first link really ends in a
    // line break that has to be trimmed away.
    HistoryStore store(config());
    QCOMPARE(store.share_url_for(url), expected);
}

void HistoryStoreTest::set_share_url_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("writes");
    QTest::addColumn<QStringList>("shares_after"); // share_url_for of "a", "b", and the older "a"

    // The third value belongs to the older "a" and is the same in every row: a new link goes to
    // the newer entry only.
    const QStringList before{"https://cloud.example/s/a1", "", "https://cloud.example/s/a0"};
    QTest::newRow("foreign link") << "b"
                                  << "https://elsewhere.example/s/1" << false << before;
    // Padding is removed before the comparison, so this link equals the stored one and there is
    // nothing to save.
    QTest::newRow("same link, padded") << "a"
                                       << "  https://cloud.example/s/a1 " << false << before;
    QTest::newRow("no such entry") << "zzz"
                                   << "https://cloud.example/s/z" << false << before;
    QTest::newRow("first link") << "b"
                                << " https://cloud.example/s/b1\t" << true
                                << QStringList{"https://cloud.example/s/a1", "https://cloud.example/s/b1",
                                               "https://cloud.example/s/a0"};
    QTest::newRow("newer entry replaced")
        << "a"
        << "https://cloud.example/s/a2" << true
        << QStringList{"https://cloud.example/s/a2", "", "https://cloud.example/s/a0"};
}

void HistoryStoreTest::set_share_url() {
    QFETCH(QString, url);
    QFETCH(QString, link);
    QFETCH(bool, writes);
    QFETCH(QStringList, shares_after);
    write_file(data_file(QStringLiteral("history.json")),
               R"([{"url": "a", "share_url": "https://cloud.example/s/a1"}, {"url": "b"},)"
               R"( {"url": "a", "share_url": "https://cloud.example/s/a0"}])");
    HistoryStore store(config());
    QSignalSpy changed(&store, &HistoryStore::changed);
    // A marker in place of the file shows whether the store wrote.
    write_file(store.path(), "marker");

    // A link that is refused, already known or without an entry is not an error: the result is ok
    // in every row, and only the file shows whether anything was done.
    QVERIFY(store.set_share_url(url, link).ok());
    QCOMPARE(read_file(store.path()) != QByteArray("marker"), writes);
    // Not announced even when the link was saved, so a caller that shows links cannot wait for
    // changed() to learn of a new one.
    QCOMPARE(changed.count(), 0);
    QStringList shares;
    // Read from the entries themselves, because share_url_for("a") would answer for the newer
    // entry only and hide a change to the older one.
    for (const HistoryEntry &e : store.entries())
        shares << entry_text(e, "share_url");
    QCOMPARE(shares, shares_after);
    if (writes) {
        HistoryStore reread(config());
        // The row's link may be padded, but the trimmed form is what reaches the disk.
        QCOMPARE(reread.share_url_for(url), link.trimmed());
    }
}

void HistoryStoreTest::failed_save_data() {
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("read-only folder") << "read-only folder";
    QTest::newRow("history.json cannot be replaced") << "read-only file";
    QTest::newRow("temporary name taken by a folder") << "tmp folder";
    QTest::newRow("disk full") << "disk full";
    QTest::newRow("file size limit reached while writing") << "size limit";
}

void HistoryStoreTest::failed_save() {
    QFETCH(QString, obstacle);
    write_file(data_file(QStringLiteral("history.json")), TWO_ENTRIES);
    // Loaded before the obstacle is put up, so that only the save meets it.
    HistoryStore store(config());
    QSignalSpy changed(&store, &HistoryStore::changed);
    const QString tmp = data_file(QStringLiteral("history.tmp"));

    Obstacles undo;
    if (obstacle == QLatin1String("read-only folder")) {
        // Setting the flag can be refused, depending on the rights of the test and on the file
        // system; the case is then skipped instead of failing.
        if (!set_immutable(data_dir(), true))
            QSKIP("cannot make a folder read-only here");
    } else if (obstacle == QLatin1String("read-only file")) {
        // An immutable file cannot be replaced by a rename, so here the temporary file can still
        // be written and the failure comes at the last step.
        if (!set_immutable(store.path(), true))
            QSKIP("cannot make a file read-only here");
    } else if (obstacle == QLatin1String("tmp folder")) {
        QVERIFY(QDir().mkpath(tmp));
    } else if (obstacle == QLatin1String("disk full")) {
        // Every write to /dev/full fails with "no space left", so a link to it under the temporary
        // name plays a full disk without filling one.
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), tmp));
    } else {
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that
        // the store can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The text added below alone has 9 × 40 = 360 characters, so the save is certain to run
        // into the limit of 200 bytes.
        const rlimit small{200, RLIM_INFINITY};
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }

    const SaveResult result =
        store.add(object_url(QStringLiteral("c")), QStringLiteral("some text").repeated(40));
    // Lifted at once, so that the checks and the log below do not run under the limit; `undo`
    // covers the cases that return earlier.
    Obstacles::clear();
    QVERIFY(!result.ok());
    // Matches both history.json and history.tmp, as it depends on the obstacle which of the two
    // the message names.
    QVERIFY2(result.error.contains(QStringLiteral("history.")), qPrintable(result.error));
    qInfo() << obstacle << "->" << result.error;
    // The file keeps its previous content, nothing is announced, the change stays in memory.
    QCOMPARE(read_file(store.path()), TWO_ENTRIES);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(urls(store), (QStringList{object_url(QStringLiteral("c")), object_url(QStringLiteral("b")),
                                       object_url(QStringLiteral("a"))}));

    // Once the obstacle is gone the next change writes everything, the earlier one included.
    if (QFileInfo(tmp).isDir())
        QVERIFY(QDir(tmp).removeRecursively());
    else
        QFile::remove(tmp);
    // No entry has this URL, so the list stays as it is, but remove() saves all the same. That
    // brings "c" to the disk, and the spy counts one signal: the failed add sent none.
    QVERIFY(store.remove({QStringLiteral("none")}).ok());
    QCOMPARE(changed.count(), 1);
    HistoryStore reread(config());
    QCOMPARE(urls(reread), urls(store));
}

void HistoryStoreTest::parse_server_time_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("utc"); // ISO text with milliseconds in UTC; empty: absent
    QTest::addColumn<int>("offset");  // the offset kept with the time, in seconds

    const QString noon = QStringLiteral("2024-05-01T12:34:56.000Z");
    QTest::newRow("absent") << false << QString() << QString() << 0;
    QTest::newRow("empty") << true << "" << QString() << 0;
    QTest::newRow("Z") << true << "2024-05-01T12:34:56Z" << noon << 0;
    QTest::newRow("+00:00") << true << "2024-05-01T12:34:56+00:00" << noon << 0;
    QTest::newRow("no offset is UTC") << true << "2024-05-01T12:34:56" << noon << 0;
    QTest::newRow("east") << true << "2024-05-01T14:34:56+02:00" << noon << 7200;
    // 07:04:56 at five and a half hours behind UTC is 12:34:56 UTC, and the offset kept is -(5 ×
    // 3600 + 1800) = -19800 seconds.
    QTest::newRow("west, half hour") << true << "2024-05-01T07:04:56-05:30" << noon << -19800;
    QTest::newRow("offset without colon") << true << "2024-05-01T14:34:56+0200" << noon << 7200;
    QTest::newRow("offset in hours") << true << "2024-05-01T14:34:56+02" << noon << 7200;
    QTest::newRow("date alone") << true << "2024-05-01"
                                << "2024-05-01T00:00:00.000Z" << 0;
    QTest::newRow("space") << true << "2024-05-01 12:34:56Z" << noon << 0;
    // Exactly one character of whatever kind separates the date from the time; the refused
    // "2024-05-01TT12:00" further down has two.
    QTest::newRow("any character") << true << "2024-05-01x12:34:56" << noon << 0;
    QTest::newRow("non-ASCII character") << true << "2024-05-01é12:34:56" << noon << 0;
    QTest::newRow("milliseconds") << true << "2024-05-01T12:34:56.789Z"
                                  << "2024-05-01T12:34:56.789Z" << 0;
    // Digits beyond the milliseconds are cut off, so .123456 becomes .123. Fewer digits count as a
    // fraction: the .5 of the next row is 500 ms.
    QTest::newRow("microseconds") << true << "2024-05-01T12:34:56.123456+00:00"
                                  << "2024-05-01T12:34:56.123Z" << 0;
    QTest::newRow("tenths") << true << "2024-05-01T12:34:56.5"
                            << "2024-05-01T12:34:56.500Z" << 0;
    QTest::newRow("minutes") << true << "2024-05-01T12:34"
                             << "2024-05-01T12:34:00.000Z" << 0;
    QTest::newRow("hours") << true << "2024-05-01T12"
                           << "2024-05-01T12:00:00.000Z" << 0;
    // "Z" becomes "+00:00", whose "+" then separates the date from the time "00:00".
    QTest::newRow("date with Z") << true << "2024-05-01Z"
                                 << "2024-05-01T00:00:00.000Z" << 0;
    QTest::newRow("leap day") << true << "2024-02-29T00:00:00Z"
                              << "2024-02-29T00:00:00.000Z" << 0;

    // Each text is refused for one reason, such as a month or day that does not exist, an offset
    // of a full day, a missing digit, a space at either end, the year 0, or digits outside ASCII.
    // The text doubles as the name of its row.
    for (const char *bad :
         {"yesterday", "2024-13-01", "2023-02-29", "2024-05-01T25:00:00", "2024-05-01T12:60",
          "2024-05-01T12:34:56+24:00", "2024-05-01T12:34:56Zjunk", "2024-05-01TT12:00", "2024/05/01",
          " 2024-05-01", "2024-05-01 ", "2024-05-01T12:34:56.", "2024-5-1", "2024-05-01T1",
          "2024-05-01T12:34:5", "0000-01-01", "２０２４-05-01"})
        QTest::newRow(bad) << true << QString::fromUtf8(bad) << QString() << 0;
}

void HistoryStoreTest::parse_server_time() {
    QFETCH(bool, present);
    QFETCH(QString, value);
    QFETCH(QString, utc);
    QFETCH(int, offset);
    const std::optional<QString> input = present ? std::optional<QString>(value) : std::nullopt;

    const std::optional<QDateTime> t = vexmira::parse_server_time(input);
    if (utc.isEmpty()) {
        // The two display functions have to refuse exactly what the parser refuses, so neither
        // shows a time for text that could not be read.
        QVERIFY(!t);
        QVERIFY(!local_display_time(input));
        QVERIFY(!local_display_date(input));
        return;
    }
    QVERIFY(t);
    QCOMPARE(t->toUTC().toString(Qt::ISODateWithMs), utc);
    // Checked apart from the instant, since 14:34:56+02:00 and 12:34:56Z are the same moment and
    // would pass the comparison above alike.
    QCOMPARE(t->offsetFromUtc(), offset);
}

void HistoryStoreTest::local_display_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("date");

    // Local time is five and a half hours ahead of UTC, so 12:34:56 becomes 18:04:56.
    QTest::newRow("Z") << "2024-05-01T12:34:56Z"
                       << "2024-05-01 18:04:56"
                       << "2024-05-01";
    // 20:00 UTC is 01:30 on the following day, and the date has to follow the local clock. The
    // .999 is dropped; rounding would show 01:30:01.
    QTest::newRow("next local day") << "2024-05-01T20:00:00.999Z"
                                    << "2024-05-02 01:30:00"
                                    << "2024-05-02";
    QTest::newRow("date alone") << "2024-05-01"
                                << "2024-05-01 05:30:00"
                                << "2024-05-01";
    QTest::newRow("no offset") << "2024-12-31 23:59:59"
                               << "2025-01-01 05:29:59"
                               << "2025-01-01";
    // First to UTC, 12:34:56 + 5:30 = 18:04:56, then to local time, 23:34:56, still on the same
    // day.
    QTest::newRow("west") << "2024-05-01T12:34:56-05:30"
                          << "2024-05-01 23:34:56"
                          << "2024-05-01";
    QTest::newRow("garbage") << "soon"
                             << ""
                             << "";
}

void HistoryStoreTest::local_display() {
    QFETCH(QString, value);
    QFETCH(QString, time);
    QFETCH(QString, date);
    // An absent result and an empty text look the same here; parse_server_time() checks that
    // refused input gives no value at all.
    QCOMPARE(local_display_time(value).value_or(QString()), time);
    QCOMPARE(local_display_date(value).value_or(QString()), date);
}

void HistoryStoreTest::constants() {
    QProcessEnvironment env;
    // This address ends in a slash and the legacy one below does not. Both forms must give
    // prefixes with exactly one slash at each joint, or links would not be recognised by their
    // beginning. Each setting has a host and port of its own, so a mix-up shows in the values.
    env.insert(QStringLiteral("VEXMIRA_SITE"), QStringLiteral("http://127.0.0.1:8123/"));
    env.insert(QStringLiteral("VEXMIRA_LEGACY_HOST"), QStringLiteral("http://127.0.0.2:8124/f"));
    env.insert(QStringLiteral("VEXMIRA_API"), QStringLiteral("http://127.0.0.3:8125"));
    const HistoryConstants c = HistoryConstants::from(ServiceConfig::from_environment(env));
    // VEXMIRA_API moves the JSON calls only; links are recognised by the site address.
    QCOMPARE(c.API_BASE, QStringLiteral("http://127.0.0.3:8125"));
    QCOMPARE(c.CLOUD_SCREENSHOT_PREFIX, QStringLiteral("http://127.0.0.1:8123/v1/cloud/screenshots/"));
    QCOMPARE(c.VEXMIRA_SHARE_PREFIX, QStringLiteral("http://127.0.0.1:8123/s/"));
    QCOMPARE(c.LEGACY_FILE_HOST_PREFIX, QStringLiteral("http://127.0.0.2:8124/f/"));
    // The program names the site here, without its final slash, and not the separate API address.
    QCOMPARE(c.USER_AGENT, QStringLiteral("Vexmira/" VEXMIRA_VERSION " (+http://127.0.0.1:8123)"));
}

// Many pieces (more than one gathered write takes), empty ones among them, and an owner-only file
// whose temporary name was left behind readable by all.
void HistoryStoreTest::replace_file_pieces() {
    QVERIFY(QDir().mkpath(data_dir()));
    const QString target = data_file(QStringLiteral("frames.json"));
    const QString tmp = data_file(QStringLiteral("frames.tmp"));
    write_file(target, "old");
    write_file(tmp, "left over");
    QVERIFY(QFile::setPermissions(tmp, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                           QFile::ReadGroup));

    std::vector<std::string> storage;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        // Every seventh piece is empty, beginning with the first. Length and letter repeat
        // together only after 7 × 26 = 182 pieces, so a piece lost or swapped with a neighbour
        // changes the result.
        storage.push_back(std::string(static_cast<std::size_t>(i % 7), static_cast<char>('a' + i % 26)));
        expected += storage.back();
    }
    // Built only after `storage` is complete: the views point into its strings, and a push_back
    // that moves the vector would leave earlier views dangling.
    const std::vector<std::string_view> pieces(storage.begin(), storage.end());
    // An empty string means success; a failure would return its message, which the comparison then
    // prints.
    QCOMPARE(replace_file(target, tmp, pieces, true), QString());
    QCOMPARE(read_file(target), QByteArray::fromStdString(expected));
    QVERIFY(!QFileInfo::exists(tmp));
    // A renamed file keeps the rights it had under its temporary name. The leftover was readable
    // by group and others, so this fails if those rights are carried over.
    QCOMPARE(QFileInfo(target).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
}

// Needs no display, as the store works without a window. Its event loop is still required, for the
// rows of layout() that wait until the entries are laid out.
QTEST_GUILESS_MAIN(HistoryStoreTest)
#include "history_store_test.moc"
