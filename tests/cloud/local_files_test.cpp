// The file operations of the My Computer pane on a real temporary folder: create, paste, rename.
// None of them may replace what is already there.

#include "cloud/local_files.h"
#include "plain_user_rights.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace vexmira;
using vexmira::testing::PlainUserRights;

namespace {

// Truncates what is there; the QFile destructor flushes and closes on return. A QVERIFY that fails
// here marks the test as failed but returns only from this helper, so the caller runs on.
void write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Any failed open gives "<missing>", an unreadable file as well as an absent one, so a comparison
// with real contents fails instead of matching an empty array.
QByteArray read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void set_mode(const QString &path, mode_t mode) {
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Uses lstat, so a link would report its own bits, not its target's. The mask drops the file type:
// 0100444 becomes 0444. A path that cannot be examined gives 0, from the zeroed struct.
mode_t mode_of(const QString &path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Two paths are on the same file system when these numbers are equal. A failed stat leaves the
// zeroed struct and gives 0.
dev_t device_of(const QString &path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_dev;
}

// Opens every folder of a tree again, so that it can be removed.
void open_up(const QString &path) {
    // isDir() follows links, so without the second test a link to a folder would lead the chmod
    // and the recursion out of the tree.
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
        return;
    ::chmod(QFile::encodeName(path).constData(), 0755);
    // Listing comes after the chmod above, because a folder without read and search bits would
    // show a plain user nothing to descend into.
    for (const QString &name : QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        open_up(QDir(path).filePath(name));
}

// A folder on another file system than the temporary folder: in /dev/shm when that is one, else a tmpfs
// mounted for the test (which needs root).
class OtherVolume {
public:
    // Tries /dev/shm first, then the mount, and keeps a folder only if its device differs from
    // that of the temporary folder. If neither works, dir stays null and path() is empty.
    OtherVolume() {
        const dev_t here = device_of(QDir::tempPath());
        if (QFileInfo(QStringLiteral("/dev/shm")).isWritable() && device_of(QStringLiteral("/dev/shm")) != here) {
            dir = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/vexmira-volume-XXXXXX"));
        } else if (::geteuid() == 0) {
            dir = std::make_unique<QTemporaryDir>();
            // The tmpfs covers the fresh temporary folder, which until then lies on the ordinary
            // volume; if the mount fails, the folder is of no use and is dropped.
            mounted = ::mount("tmpfs", QFile::encodeName(dir->path()).constData(), "tmpfs", 0, "size=16m") == 0;
            if (!mounted)
                dir.reset();
        }
        if (dir && device_of(dir->path()) == here)
            dir.reset();
    }
    // Runs before the members are destroyed, and that order matters: QTemporaryDir can remove
    // neither a folder that is still a mount point nor, as a plain user, entries inside read-only
    // folders.
    ~OtherVolume() {
        if (dir)
            open_up(dir->path());
        if (mounted)
            ::umount(QFile::encodeName(dir->path()).constData());
    }
    // Empty when no second file system could be had; callers must check for that before pasting.
    QString path() const { return dir ? dir->path() : QString(); }

private:
    std::unique_ptr<QTemporaryDir> dir;
    // True only after a successful mount, so the destructor leaves a /dev/shm folder without an
    // unmount.
    bool mounted = false;
};

} // namespace

// Qt Test calls init() before every test function and every data row, so each starts from a fresh
// tree and may change it freely.
class LocalFilesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    QString root;

    QString at(const QString &relative) const { return QDir(root).filePath(relative); }

private slots:
    // root: a/file.txt (0640, old time stamp), a/inner/deep.txt, a/link -> file.txt, b/, b/file.txt (other text)
    void init() {
        // The new folder is made before the old one is destroyed. The old tree is deleted at that
        // point, which is why tests that take write bits away give them back first.
        tmp = std::make_unique<QTemporaryDir>();
        root = tmp->path();
        QDir(root).mkpath("a/inner");
        QDir(root).mkpath("b");
        write(at("a/file.txt"), "source");
        ::chmod(QFile::encodeName(at("a/file.txt")).constData(), 0640);
        // ReadWrite does not truncate, so "source" survives; setFileTime() needs the file to be
        // open.
        QFile f(at("a/file.txt"));
        f.open(QIODevice::ReadWrite);
        f.setFileTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)), QFileDevice::FileModificationTime);
        f.close();
        write(at("a/inner/deep.txt"), "deep");
        // The link stores the relative text "file.txt", so it resolves from whatever folder holds
        // it. The copy and cut tests depend on this.
        QVERIFY(QFile::link("file.txt", at("a/link")));
        write(at("b/file.txt"), "other");
    }

    void create_never_replaces() {
        QCOMPARE(create_local_folder(root, "New Folder"), QString());
        QVERIFY(QFileInfo(at("New Folder")).isDir());
        const QString again = create_local_folder(root, "New Folder");
        QVERIFY2(again.contains("exists", Qt::CaseInsensitive), qPrintable(again));
        QCOMPARE(create_local_file(root, "New File.txt"), QString());
        QCOMPARE(QFileInfo(at("New File.txt")).size(), 0);
        // An empty string means success, so any text here is a refusal; the next check shows that
        // "other" was not truncated.
        QVERIFY(!create_local_file(at("b"), "file.txt").isEmpty());
        QCOMPARE(read(at("b/file.txt")), QByteArray("other"));
        QCOMPARE(create_local_file(at("b/file.txt"), "x"), QString("Choose a destination folder first."));
    }

    // Every check runs before anything changes; the failure names what is wrong.
    void paste_checks_data() {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QString>("error");
        QTest::newRow("into the folder that holds it") << QStringList{"a/file.txt"} << "a" << false
                                                       << "Destination already exists: %1/a/file.txt";
        QTest::newRow("over another file") << QStringList{"a/file.txt"} << "b" << true
                                           << "Destination already exists: %1/b/file.txt";
        QTest::newRow("folder into its own child") << QStringList{"a"} << "a/inner" << false
                                                   << "Cannot paste a folder into itself or its child.";
        QTest::newRow("folder into itself") << QStringList{"a"} << "a" << true
                                            << "Cannot paste a folder into itself or its child.";
        // The first source is valid and only the second is missing, so a paste that checked and
        // copied one path at a time would leave deep.txt in b.
        QTest::newRow("vanished source") << QStringList{"a/inner/deep.txt", "a/gone.txt"} << "b" << false
                                         << "Source no longer exists: %1/a/gone.txt";
        QTest::newRow("destination is a file") << QStringList{"a/inner"} << "b/file.txt" << false
                                               << "Paste destination is not a directory.";
    }
    void paste_checks() {
        QFETCH(QStringList, sources);
        QFETCH(QString, destination);
        QFETCH(bool, cut);
        QFETCH(QString, error);
        QStringList paths;
        for (const QString &s : sources)
            paths << at(s);
        // The messages name the destination by its canonical path, which differs from root where
        // the temporary folder is reached through a link. arg() is used only where the text has a
        // marker.
        const QString expected = error.contains("%1") ? error.arg(QFileInfo(root).canonicalFilePath()) : error;
        QCOMPARE(paste_local_paths(paths, at(destination), cut), expected);
        // Nothing moved or copied.
        QCOMPARE(read(at("a/file.txt")), QByteArray("source"));
        QCOMPARE(read(at("b/file.txt")), QByteArray("other"));
        QVERIFY(QFile::exists(at("a/inner/deep.txt")));
        // b must hold file.txt alone, which catches a source copied before a later one was
        // refused.
        QCOMPARE(QDir(at("b")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"file.txt"});
    }

    void copy_keeps_contents_links_and_stamps() {
        QCOMPARE(paste_local_paths({at("a")}, at("b"), false), QString());
        QCOMPARE(read(at("b/a/file.txt")), QByteArray("source"));
        QCOMPARE(read(at("b/a/inner/deep.txt")), QByteArray("deep"));
        // The copied link keeps its relative text and so points at the copied file.txt; an
        // absolute link would still lead back to a/file.txt.
        QCOMPARE(QFileInfo(at("b/a/link")).symLinkTarget(), at("b/a/file.txt"));
        QCOMPARE(QFile::symLinkTarget(at("b/a/link")), QFileInfo(at("b/a/file.txt")).absoluteFilePath());
        QCOMPARE(QFileInfo(at("b/a/file.txt")).lastModified(), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
        QCOMPARE(QFileInfo(at("b/a/file.txt")).permissions(), QFileInfo(at("a/file.txt")).permissions());
        QVERIFY(QFile::exists(at("a/file.txt")));
    }

    void cut_moves_and_a_link_stays_a_link() {
        QCOMPARE(paste_local_paths({at("a/link"), at("a/inner")}, at("b"), true), QString());
        QVERIFY(QFileInfo(at("b/link")).isSymLink());
        // From b the text "file.txt" means b/file.txt, so the moved link now leads to the file
        // containing "other".
        QCOMPARE(QFileInfo(at("b/link")).symLinkTarget(), at("b/file.txt")); // same target text, new place
        QCOMPARE(read(at("b/inner/deep.txt")), QByteArray("deep"));
        QVERIFY(!QFileInfo::exists(at("a/inner")));
        QVERIFY(!QFileInfo(at("a/link")).isSymLink());
    }

    // A folder's own bits come after its contents, so read-only trees copy whole; a failed copy leaves
    // nothing behind, and a move to another drive either happens whole or not at all.
    void read_only_trees_data() {
        QTest::addColumn<bool>("cut");
        QTest::addColumn<bool>("other_volume");
        QTest::addColumn<QString>("kind"); // "read-only", "read-only files", "unreadable file"
        QTest::addColumn<QString>("error"); // a part of the message; empty: success
        QTest::newRow("copy of a read-only tree") << false << false << "read-only" << "";
        QTest::newRow("copy of a read-only tree to another drive") << false << true << "read-only" << "";
        // Deleting a file needs write permission on its folder, not on the file, so the 0444
        // source can still be removed after the copy.
        QTest::newRow("cut of read-only files to another drive") << true << true << "read-only files" << "";
        // The 0555 folders would not let their entries be deleted after the copy, so the move must
        // be refused as a whole.
        QTest::newRow("cut of a read-only tree to another drive")
            << true << true << "read-only" << "to another drive: the folder %1 is read-only.";
        QTest::newRow("copy that fails half-way") << false << false << "unreadable file" << "%1/sub/z.txt:\n";
        // The tree itself is writable here; it is root, which holds its name, that is 0555. %2
        // stands for root, where %1 is the tree.
        QTest::newRow("cut to another drive out of a read-only folder")
            << true << true << "read-only parent" << "to another drive: the folder %2 is read-only.";
    }
    void read_only_trees() {
        QFETCH(bool, cut);
        QFETCH(bool, other_volume);
        QFETCH(QString, kind);
        QFETCH(QString, error);
        // tree/ a.txt, sub/ b.txt [z.txt unreadable]
        const QString tree = at("tree");
        QDir(root).mkpath("tree/sub");
        write(at("tree/a.txt"), "a");
        write(at("tree/sub/b.txt"), "b");
        if (kind == "unreadable file") {
            write(at("tree/sub/z.txt"), "z");
            set_mode(at("tree/sub/z.txt"), 0);
        }
        const mode_t folder_mode = kind == "read-only" ? 0555 : 0755;
        if (kind == "read-only parent")
            set_mode(root, 0555);
        // Modes are set only once the contents exist, since a plain user could not create files in
        // a 0555 folder.
        set_mode(at("tree/a.txt"), 0444);
        set_mode(at("tree/sub"), folder_mode);
        set_mode(tree, folder_mode);
        OtherVolume volume;
        QString destination = at("b");
        if (other_volume) {
            if (volume.path().isEmpty()) {
                // QSKIP leaves the function at once, so the tree gets its write bits back first.
                open_up(tree);
                QSKIP("this machine offers no second file system to this test");
            }
            destination = volume.path();
        }
        const QString target = QDir(destination).filePath("tree");
        QString failure;
        {
            // The mode bits must bind even when the tests run as root. The guard ends with this
            // block, before the checks and the clean-up.
            PlainUserRights plain;
            failure = paste_local_paths({tree}, destination, cut);
        }
        QString expected = error;
        // arg() fills the lowest-numbered marker present, so a text with only %2 takes root as its
        // single argument.
        if (expected.contains("%2"))
            expected = expected.arg(QDir::cleanPath(root));
        else if (expected.contains("%1"))
            expected = expected.arg(tree);
        if (!error.isEmpty()) {
            // Undoes the 0555 of the read-only parent row, so that the tree can be deleted later;
            // for the other rows it changes nothing that matters.
            set_mode(root, 0700);
            QVERIFY2(failure.contains(expected), qPrintable(failure));
            // Nothing half-made stays, and the source is whole.
            QVERIFY(!path_exists(target));
            QCOMPARE(read(at("tree/sub/b.txt")), QByteArray("b"));
            open_up(tree);
            return;
        }
        QCOMPARE(failure, QString());
        QCOMPARE(read(QDir(target).filePath("a.txt")), QByteArray("a"));
        QCOMPARE(read(QDir(target).filePath("sub/b.txt")), QByteArray("b"));
        QCOMPARE(mode_of(target), folder_mode);
        QCOMPARE(mode_of(QDir(target).filePath("sub")), folder_mode);
        QCOMPARE(mode_of(QDir(target).filePath("a.txt")), mode_t(0444));
        // The source must be gone after a cut and still there after a copy.
        QCOMPARE(path_exists(tree), !cut);
        open_up(target);
        open_up(tree);
    }

    // Two clipboard paths with one name: the second fails on the first's copy and leaves it alone.
    void same_name_twice_keeps_the_first() {
        QDir(root).mkdir("c");
        // c is empty beforehand, so neither path clashes with anything on disk; the clash arises
        // within the batch. Finding "source" shows that the first copy was neither overwritten nor
        // rolled back.
        const QString failure = paste_local_paths({at("a/file.txt"), at("b/file.txt")}, at("c"), false);
        QVERIFY2(failure.contains("exists", Qt::CaseInsensitive), qPrintable(failure));
        QCOMPARE(read(at("c/file.txt")), QByteArray("source"));
    }

    void rename_never_replaces_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("result"); // the path that must hold the old contents afterwards
        QTest::newRow("free name") << "a/file.txt" << "renamed.txt" << "" << "a/renamed.txt";
        QTest::newRow("same name") << "a/file.txt" << "file.txt" << "" << "a/file.txt";
        // The name is resolved from a/inner, so "../file.txt" means a/file.txt, which exists.
        QTest::newRow("taken by a file") << "a/inner/deep.txt" << "../file.txt" << "That name already exists."
                                         << "a/inner/deep.txt";
        QTest::newRow("taken by a link") << "a/file.txt" << "link" << "That name already exists." << "a/file.txt";
        QTest::newRow("taken by a folder") << "a/file.txt" << "inner" << "That name already exists."
                                           << "a/file.txt";
        QTest::newRow("trailing dot allowed") << "a/file.txt" << "notes." << "" << "a/notes.";
    }
    void rename_never_replaces() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, result);
        const QByteArray before = read(at(path));
        // QTEST compares the result with the "error" column by its name, which is why that column
        // has no QFETCH.
        QTEST(rename_local_path(at(path), name), "error");
        QCOMPARE(read(at(result)), before);
        QCOMPARE(read(at("b/file.txt")), QByteArray("other"));
    }

    void rename_no_replace_refuses_an_existing_target() {
        QString error;
        // A plain POSIX rename would silently replace b/file.txt, so the refusal has to come from
        // the function itself.
        QVERIFY(!rename_no_replace(at("a/file.txt"), at("b/file.txt"), &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(read(at("b/file.txt")), QByteArray("other"));
        QVERIFY(!rename_no_replace(at("a/inner"), at("b"), &error));
        QVERIFY(QFile::exists(at("a/inner/deep.txt")));
    }
};

// No application object is created: the calls return their results directly and need no event
// loop.
QTEST_APPLESS_MAIN(LocalFilesTest)
#include "local_files_test.moc"
