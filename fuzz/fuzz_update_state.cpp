// libFuzzer target: any bytes as update.json. The state loads as an object without failing, and the
// next save loses nothing: a file that did not load is moved aside byte for byte, one that did keeps
// every member it held beside the ones changed.

#include "fuzz_support.h"

#include "update/update_state.h"

#include <QDir>

using namespace vexmira;
using fuzz::check;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::start_qt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString folder = fuzz::scratch_root() + QStringLiteral("/update");
    fuzz::empty_folder(folder);
    const QString file = QDir(folder).filePath(QStringLiteral("update.json"));
    fuzz::write_file(file, data, size);

    UpdateState state(file);
    state.load();
    check(state.data().is_object(), "the state is an object");
    const Json before = state.data();
    (void)state.last_check();
    (void)state.skip();

    state.set_skip(QStringLiteral("4.5.3"));
    state.set_last_check(1765880000.25);
    check(state.save(), "the save succeeds");

    const QString aside = state.take_set_aside();
    const QStringList others = fuzz::names_starting(folder, QStringLiteral("update.json."));
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!aside.isEmpty()) {
        check(before.empty(), "a file that did not load reads as the empty state");
        check(others == QStringList{QFileInfo(aside).fileName()}, "the file that did not load is beside the new one");
        check(fuzz::read_file(aside) == input, "the file moved aside holds the bytes as they were");
    } else {
        check(others.isEmpty(), "a file that loaded is not moved");
        // Where the strict reader takes the file too, both see the same object (the lenient one also
        // takes lone surrogate escapes).
        const Json strict = Json::parse(input.constBegin(), input.constEnd(), nullptr, false);
        check(strict.is_discarded() || strict == before, "the state holds what the file held");
    }

    const QByteArray saved = fuzz::read_file(file);
    const Json written = Json::parse(saved.constBegin(), saved.constEnd(), nullptr, false);
    check(written.is_object(), "the saved file is an object");
    check(written == state.data(), "the saved file holds the state");
    check(state.skip() == QStringLiteral("4.5.3") && state.last_check() == 1765880000.25, "the changes are kept");
    Json rest = written;
    rest.erase("skip");
    rest.erase("last_check");
    Json kept = before;
    kept.erase("skip");
    kept.erase("last_check");
    check(rest == kept, "every other member is written back unchanged");
    return 0;
}
