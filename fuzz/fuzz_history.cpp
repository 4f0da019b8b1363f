// libFuzzer target: any bytes as history.json. The store starts on them without failing; what it keeps
// are entries with a URL that read back unchanged from the layout it writes; and the first save loses
// nothing: a file that did not load is moved aside byte for byte, one that did keeps every entry below
// the new one.

#include "fuzz_support.h"

#include "core/json_load.h"
#include "history/history_store.h"

#include <QDir>

using namespace vexmira;
using fuzz::check;
using nlohmann::ordered_json;

namespace {

const char *const TIME_KEYS[] = {"time", "created_at", "expires_at"};

// The cast matters where char is signed: byte 0xC3 would read as -61 and slip past the comparison.
// Empty text counts as ASCII.
bool ascii_only(const std::string &text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

void read_every_member(const HistoryEntry &entry) {
    for (const auto &[key, value] : entry.items()) {
        const std::optional<QString> text = entry_value(entry, key.c_str());
        check(text.has_value() == !value.is_null(), "a member reads as absent exactly when it is null");
    }
    // These keys are looked up even in entries that lack them, so the time functions also meet
    // absent values. The check runs one way: text that does not parse as a time is not held to
    // anything.
    for (const char *key : TIME_KEYS) {
        const std::optional<QString> value = entry_value(entry, key);
        if (parse_server_time(value))
            check(local_display_time(value).has_value() && local_display_date(value).has_value(),
                  "a time that parses is shown");
    }
    (void)entry_url(entry);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::start_qt(argc, argv);
    // This must be set before the first app_data_dir() call, so that the data folder lies in the
    // scratch area and not in the user's own.
    qputenv("XDG_DATA_HOME", (fuzz::scratch_root() + QStringLiteral("/data")).toLocal8Bit());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString root = fuzz::scratch_root() + QStringLiteral("/data");
    // Files left from an earlier input would upset the count of moved-aside files below. The input
    // is then written before the store is built, because the store loads it on construction.
    fuzz::empty_folder(root);
    const QString folder = app_data_dir();
    fuzz::empty_folder(folder);
    const QString file = QDir(folder).filePath(QStringLiteral("history.json"));
    fuzz::write_file(file, data, size);

    const ServiceConfig config =
        ServiceConfig::for_site(QStringLiteral("https://cloud.example"), QStringLiteral("https://files.example/"));
    HistoryStore store(config);
    check(store.path() == file, "the store reads the file written");
    check(store.start_error().isEmpty(), "the data folder exists");
    // No event loop runs here, so queued work happens only when it is pumped by hand.
    QCoreApplication::processEvents(); // the idle lay-out of the entries

    // Starting from an explicit array keeps an empty store an array too, rather than null.
    ordered_json loaded = ordered_json::array();
    for (const HistoryEntry &entry : store.entries()) {
        check(entry.is_object() && entry.contains("url"), "only entries with a URL are kept");
        read_every_member(entry);
        loaded.push_back(entry);
    }
    const std::string layout = history_json::serialize_history(loaded);
    check(ascii_only(layout), "the layout is ASCII");
    // ordered_json compares members in sequence, so a changed member order fails here as well.
    check(parse_json_lenient(layout) == loaded, "the entries read back from their layout unchanged");

    // The flag is read before add(), since that first save is what moves an unreadable file aside.
    const bool unreadable = store.unreadable();
    const QString url = QStringLiteral("https://cloud.example/v1/cloud/screenshots/new");
    check(store.add(url, QStringLiteral("text")).ok(), "the first save succeeds");

    const QStringList aside = fuzz::names_starting(folder, QStringLiteral("history.json.unreadable-"));
    if (unreadable) {
        check(aside.size() == 1, "a file that did not load is moved aside");
        const QByteArray kept = fuzz::read_file(QDir(folder).filePath(aside.front()));
        check(kept == QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)),
              "the file moved aside holds the bytes as they were");
    } else {
        check(aside.isEmpty(), "a file that loaded stays where it is");
    }
    const QByteArray saved = fuzz::read_file(file);
    const ordered_json written = parse_json_lenient(std::string_view(saved.constData(), size_t(saved.size())));
    // The size is checked before the indexing below, which would otherwise reach past the end of a
    // short array.
    check(written.is_array() && written.size() == loaded.size() + 1, "the saved file holds every entry");
    check(entry_url(written[0]) == url, "the new entry comes first");
    // Earlier entries shift down by one: with three loaded, the file holds four and loaded[0] must
    // equal written[1].
    for (std::size_t i = 0; i < loaded.size(); ++i)
        check(written[i + 1] == loaded[i], "every earlier entry is saved unchanged");
    return 0;
}
