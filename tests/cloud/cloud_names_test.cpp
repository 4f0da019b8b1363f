// The pure helpers of the Cloud File Manager: sizes, storage bar, name rules, drag payloads and names
// from outside made safe for the local disk.

#include "cloud/cloud_names.h"

#include <QTest>

using namespace vexmira;

// Checks string helpers through tables of rows: each slot ending in _data declares columns and
// fills them, and Qt Test then runs the slot of the same name without that ending once per row.
// The test slot fetches its inputs by column name, calls the helper and compares the result with
// the row's expected column, so a column name must match in both slots. JSON inputs are kept as
// text and parsed in the test, which lets a row choose the exact JSON type. The rows share no
// state. The metatype declaration lets an optional string be stored as a column, where an empty
// optional means that no usable name exists.
Q_DECLARE_METATYPE(std::optional<QString>)

class CloudNamesTest : public QObject {
    Q_OBJECT

private slots:
    void human_bytes_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << "0" << "0 B";
        QTest::newRow("1023") << "1023" << "1023 B";
        QTest::newRow("1024") << "1024" << "1.0 KB";
        QTest::newRow("1536") << "1536" << "1.5 KB";
        // The unit is chosen before rounding: 1048575 is still below 1024 * 1024, so it stays in
        // KB, and 1023.999 then prints as 1024.0.
        QTest::newRow("just below a MB") << "1048575" << "1024.0 KB";
        QTest::newRow("1 MB") << "1048576" << "1.0 MB";
        QTest::newRow("1.5 GB") << "1610612736" << "1.5 GB";
        // TB is the largest unit, so the number simply grows: 2^60 / 2^40 = 1048576.
        QTest::newRow("stops at TB") << "1152921504606846976" << "1048576.0 TB";
        QTest::newRow("negative") << "-5" << "0 B";
        QTest::newRow("null") << "null" << "0 B";
        // A JSON string counts as no size even when its text is a number.
        QTest::newRow("text") << "\"12\"" << "0 B";
        QTest::newRow("fraction taken whole") << "1500.9" << "1.5 KB";
        // The largest unsigned 64-bit value is expected to be held at the signed maximum: about
        // 2^63 / 2^40 = 8388608. Read as a negative signed number it would give 0 B instead.
        QTest::newRow("huge unsigned") << "18446744073709551615" << "8388608.0 TB";
    }
    void human_bytes() {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        // The qualified name is needed because this slot has the same name and would hide the
        // helper inside the class.
        QCOMPARE(vexmira::human_bytes(Json::parse(json.toStdString())), expected);
    }

    // The bar counts hundredths of a percent from 0 to 10000, so 25.5 becomes 2550. Only the bar
    // is limited to that range; the text keeps the real figure, as with 250 and -3.
    void storage_bar_data() {
        QTest::addColumn<QString>("percent");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << "0" << 0 << "0.0% used";
        // 0.125 * 100 is exactly 12.5, a tie that goes to the even 12; in the next row 37.5 goes
        // to the even 38. Both inputs are exact in binary, so the tie is real.
        QTest::newRow("half goes down to even") << "0.125" << 12 << "0.1% used";
        QTest::newRow("half goes up to even") << "0.375" << 38 << "0.4% used";
        QTest::newRow("a quarter") << "25.5" << 2550 << "25.5% used";
        QTest::newRow("above 100 fills") << "250" << 10000 << "250.0% used";
        QTest::newRow("negative is empty") << "-3" << 0 << "-3.0% used";
        QTest::newRow("absent") << "null" << 0 << "0.0% used";
        // The limit must act before the value becomes an int, since converting an out-of-range
        // floating-point number is undefined. The expected text is built at run time because it
        // has 301 digits before the point.
        QTest::newRow("huge") << "1e300" << 10000 << QString::number(1e300, 'f', 1) + "% used";
    }
    void storage_bar() {
        QFETCH(QString, percent);
        QFETCH(int, value);
        QFETCH(QString, text);
        const Json v = Json::parse(percent.toStdString());
        QCOMPARE(storage_bar_value(v), value);
        QCOMPARE(storage_bar_text(v), text);
    }

    void record_cells_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("uploaded");
        QTest::newRow("complete") << R"({"original_filename":"a.png","created_at":"2024-05-01T12:34:56Z"})"
                                  << "a.png" << "2024-05-01 12:34:56";
        // The time is cut after the seconds and its offset is dropped without conversion:
        // 12:34:56.789+02:00 shows as 12:34:56, not as 10:34:56.
        QTest::newRow("fractions cut") << R"({"original_filename":"b","created_at":"2024-05-01T12:34:56.789+02:00"})"
                                       << "b" << "2024-05-01 12:34:56";
        // A date shorter than the full form is shown as far as it goes, and a missing one gives an
        // empty cell.
        QTest::newRow("no name") << R"({"created_at":"2024"})" << "Untitled" << "2024";
        QTest::newRow("empty name") << R"({"original_filename":""})" << "Untitled" << "";
        QTest::newRow("name not text") << R"({"original_filename":7})" << "Untitled" << "";
    }
    void record_cells() {
        QFETCH(QString, record);
        const Json r = Json::parse(record.toStdString());
        // QTEST compares the result with the named column of the current row, so the expected
        // values need no fetch of their own.
        QTEST(cloud_display_name(r), "name");
        QTEST(cloud_upload_time(r), "uploaded");
    }

    void extension_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::newRow("upper case") << "Photo.PNG" << ".png";
        QTest::newRow("last dot") << "a.tar.JPEG" << ".jpeg";
        QTest::newRow("none") << "README" << "";
        // A dot in first place starts a hidden name and not an extension; a later dot still
        // counts, as the next row shows.
        QTest::newRow("leading dot only") << ".png" << "";
        QTest::newRow("hidden with extension") << ".x.jpg" << ".jpg";
    }
    void extension() {
        QFETCH(QString, name);
        QTEST(name_extension(name), "extension");
    }

    // A valid answer has 1 to 200 characters; the two long rows pin both sides of the upper limit.
    void cloud_rename_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "Holiday" << true;
        QTest::newRow("inner dot and blank") << "my shot.v2" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("200 characters") << QString(200, 'a') << true;
        QTest::newRow("201 characters") << QString(201, 'a') << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        // The NUL is added as a QChar because a QString made from a C string ends at the first
        // NUL, which would leave just "a", a valid name.
        QTest::newRow("NUL") << QString("a") + QChar(0) + "b" << false;
        QTest::newRow("line feed") << "a\nb" << false;
        QTest::newRow("carriage return") << "a\rb" << false;
        QTest::newRow("trailing dot") << "name." << false;
    }
    void cloud_rename() {
        QFETCH(QString, answer);
        QTEST(valid_cloud_rename(answer), "valid");
    }

    // Creating is stricter than renaming: a trailing dot, a tab or a 256th character stops a new
    // name but not a rename. Both refuse empty names, the two dot names, NUL and either slash.
    void local_names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("create_ok");
        QTest::addColumn<bool>("rename_ok");
        QTest::newRow("plain") << "New Folder" << true << true;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("dot") << "." << false << false;
        QTest::newRow("dot dot") << ".." << false << false;
        QTest::newRow("trailing dot") << "notes." << false << true;
        QTest::newRow("255 characters") << QString(255, 'n') << true << true;
        QTest::newRow("256 characters") << QString(256, 'n') << false << true;
        QTest::newRow("tab") << "a\tb" << false << true;
        QTest::newRow("NUL") << QString("a") + QChar(0) << false << false;
        QTest::newRow("slash") << "a/b" << false << false;
        QTest::newRow("backslash") << "a\\b" << false << false;
    }
    void local_names() {
        QFETCH(QString, name);
        QTEST(valid_new_local_name(name), "create_ok");
        QTEST(valid_local_rename(name), "rename_ok");
    }

    // Two cloud names are one when they differ only in letter case, under full case folding.
    void names_equal_under_case_folding_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("ASCII") << "Photo.png" << "PHOTO.PNG" << true;
        // Full folding can change the length: the sharp s becomes two letters, so comparing
        // character by character or checking lengths first would fail here.
        QTest::newRow("sharp s to double s") << "Straße.png" << "STRASSE.png" << true;
        QTest::newRow("sharp s, lower") << "straße.png" << "strasse.png" << true;
        QTest::newRow("capital sharp s") << QString(QChar(0x1e9e)) + ".png" << "ss.png" << true;
        QTest::newRow("ligature fi") << QString(QChar(0xfb01)) + "le.png" << "FILE.png" << true;
        // The replace puts the final sigma U+03C2 in the fourth place. It and the capital sigma
        // both fold to the ordinary small sigma.
        QTest::newRow("final sigma") << QString("ΟΔΟΣ.png") << QString("οδος.png").replace(3, 1, QChar(0x3c2)) << true;
        QTest::newRow("long s") << QString(QChar(0x17f)) + "un.png" << "SUN.png" << true;
        QTest::newRow("Kelvin sign") << QString(QChar(0x212a)) + ".png" << "k.png" << true;
        QTest::newRow("dotless i is its own letter") << "KIRMIZI.png" << QString("Kırmızı.png") << false;
        QTest::newRow("dotted capital I") << QString("İ.png") << QString("i") + QChar(0x307) + ".png" << true;
        QTest::newRow("dotted capital I is not i") << QString("İ.png") << "i.png" << false;
        QTest::newRow("Greek with iota subscript") << QString(QChar(0x1f80)) + ".png" << QString(QChar(0x1f88)) + ".png"
                                                   << true;
        QTest::newRow("different letters") << "Strase.png" << "Strasse.png" << false;
        QTest::newRow("accents count") << "Café.png" << "Cafe.png" << false;
        QTest::newRow("extension differs") << "a.png" << "a.jpg" << false;
    }
    void names_equal_under_case_folding() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(vexmira::same_name_ignoring_case(a, b), same);
        // The swapped call checks that the answer does not depend on the order of the names.
        QCOMPARE(vexmira::same_name_ignoring_case(b, a), same);
    }

    // Names from the service may try to leave the destination folder.
    void safe_names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("safe");
        QTest::newRow("plain") << "shot.png" << std::optional<QString>("shot.png");
        QTest::newRow("folder parts") << "holiday/day1/shot.png" << std::optional<QString>("shot.png");
        QTest::newRow("climbs up") << "../../.bashrc" << std::optional<QString>(".bashrc");
        QTest::newRow("absolute") << "/etc/passwd" << std::optional<QString>("passwd");
        // Backslashes separate folders on every platform, so only the part after the last one is
        // kept.
        QTest::newRow("windows path") << "C:\\Users\\x\\evil.png" << std::optional<QString>("evil.png");
        QTest::newRow("drive relative") << "D:evil.png" << std::optional<QString>("evil.png");
        QTest::newRow("NUL inside") << QString("a") + QChar(0) + "b.png" << std::optional<QString>("ab.png");
        QTest::newRow("line feed") << "a\nb.png" << std::optional<QString>("ab.png");
        // An empty optional is expected when nothing usable remains after the folders are cut off,
        // so callers must handle having no name.
        QTest::newRow("only dots") << ".." << std::optional<QString>();
        QTest::newRow("ends in dot dot") << "a/.." << std::optional<QString>();
        QTest::newRow("ends in slash") << "folder/" << std::optional<QString>();
        QTest::newRow("blank") << "  " << std::optional<QString>();
        QTest::newRow("unicode kept") << "Fotó 1.png" << std::optional<QString>("Fotó 1.png");
        // Names that a Windows disk takes for a device or a hidden stream, wherever they are saved.
        QTest::newRow("device name") << "NUL.png" << std::optional<QString>("_NUL.png");
        // The part before the first dot decides: "con" is a device name whatever its case and
        // whatever follows. The underscore in front makes it an ordinary name.
        QTest::newRow("device, lower case") << "con.tar.gz" << std::optional<QString>("_con.tar.gz");
        QTest::newRow("device alone") << "aux" << std::optional<QString>("_aux");
        QTest::newRow("device, blanks before the dot") << "PRN  .png" << std::optional<QString>("_PRN  .png");
        QTest::newRow("numbered device") << "COM1.jpg" << std::optional<QString>("_COM1.jpg");
        QTest::newRow("printer port") << "lpt9.png" << std::optional<QString>("_lpt9.png");
        // Windows also reads the superscript digit one as a port number, so a check for ASCII
        // digits alone would miss this name.
        QTest::newRow("superscript port") << QString("COM") + QChar(0xb9) + ".png"
                                          << std::optional<QString>(QString("_COM") + QChar(0xb9) + ".png");
        QTest::newRow("console input") << "CONIN$.png" << std::optional<QString>("_CONIN$.png");
        QTest::newRow("port without number kept") << "COM.png" << std::optional<QString>("COM.png");
        QTest::newRow("port zero kept") << "LPT0.png" << std::optional<QString>("LPT0.png");
        QTest::newRow("device inside a longer name kept") << "NULL.png" << std::optional<QString>("NULL.png");
        QTest::newRow("device after a dot kept") << "shot.nul" << std::optional<QString>("shot.nul");
        QTest::newRow("stream separator") << "a.png:x" << std::optional<QString>("a.png_x");
        QTest::newRow("stream with type") << "a.png::$DATA" << std::optional<QString>("a.png__$DATA");
        // The drive prefix goes before colons are replaced; the other order would give
        // "C_a.png_hidden". Only the second colon becomes an underscore.
        QTest::newRow("drive, then a stream") << "C:a.png:hidden" << std::optional<QString>("a.png_hidden");
        QTest::newRow("only a stream") << ":" << std::optional<QString>("_");
    }
    void safe_names() {
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, safe);
        QCOMPARE(safe_local_file_name(name), safe);
    }

    void drag_payload_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("made here") << cloud_drag_payload("obj1", "Untitled") << true << "obj1" << "Untitled";
        // The payload splits at the first line feed, so a name may contain more of them but an id
        // may not.
        QTest::newRow("name with line feed") << QByteArray("obj2\na\nb") << true << "obj2" << "a\nb";
        QTest::newRow("no line feed") << QByteArray("obj3") << false << "" << "";
        // The lone byte 0xff is never valid UTF-8 and becomes U+FFFD; the rest of the name
        // survives. The hex escape ends at the dot, which is no hex digit.
        QTest::newRow("bad UTF-8 replaced") << QByteArray("obj4\n\xff.png") << true << "obj4"
                                            << QString(QChar(0xfffd)) + ".png";
    }
    void drag_payload() {
        QFETCH(QByteArray, payload);
        QFETCH(bool, readable);
        const auto read = read_cloud_drag_payload(payload);
        QCOMPARE(read.has_value(), readable);
        // An unreadable payload has no fields to compare, and dereferencing the empty optional
        // would be undefined; the id and name columns of such a row go unused.
        if (read) {
            QTEST(read->object_id, "id");
            QTEST(read->file_name, "name");
        }
    }
};

// The helpers run without an application object, so this main creates none. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(CloudNamesTest)
#include "cloud_names_test.moc"
