// libFuzzer target: any bytes as frames.json. The links load without failing, each holds a token, and
// linking one more frame loses nothing: a file that did not load is moved aside byte for byte, one that
// did keeps every other frame, in order, ahead of the new one.

#include "fuzz_support.h"

#include "history/frame_links.h"

#include <QDir>

using namespace vexmira;
using fuzz::check;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::start_qt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString folder = fuzz::scratch_root() + QStringLiteral("/frames");
    fuzz::empty_folder(folder);
    const QString file = QDir(folder).filePath(QStringLiteral("frames.json"));
    fuzz::write_file(file, data, size);

    FrameLinks frames(folder);
    for (const FrameLink &link : frames.items()) {
        const auto token = link.find("token");
        check(token != link.end() && token->is_string() && !token->get<std::string>().empty(),
              "every loaded link holds a token");
        (void)FrameLinks::label(link);
    }
    const std::vector<FrameLink> before = frames.items();

    const FrameLink added{{"token", "t-new"}, {"frame_id", "fuzz-frame"}, {"frame_name", "Kitchen"},
                          {"owner_name", "Ann"}, {"region", "EU"}};
    const FramesSave saved = frames.add(added);
    check(saved.ok(), "the save succeeds");

    const QStringList others = fuzz::names_starting(folder, QStringLiteral("frames.json."));
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!saved.set_aside.isEmpty()) {
        check(before.empty(), "a file that did not load gives no links");
        check(others == QStringList{QFileInfo(saved.set_aside).fileName()},
              "the file that did not load is beside the new one");
        check(fuzz::read_file(saved.set_aside) == input, "the file moved aside holds the bytes as they were");
    } else {
        check(others.isEmpty(), "a file that loaded is not moved");
    }

    std::vector<FrameLink> expected;
    for (const FrameLink &link : before)
        if (!link.contains("frame_id") || link["frame_id"] != added["frame_id"])
            expected.push_back(link);
    expected.push_back(added);
    check(frames.items() == expected, "every other frame is kept in order, the new one last");

    const FrameLinks again(folder);
    check(again.items() == expected, "the written file reads back as the links");
    return 0;
}
