#include "history/frame_links.h"

#include "core/atomic_file.h"
#include "core/json_load.h"

#include <QDir>
#include <QFileInfo>

namespace vexmira {

namespace {

nlohmann::ordered_json id_of(const FrameLink &frame) {
    const auto it = frame.find("frame_id");
    return it == frame.end() ? nlohmann::ordered_json() : *it;
}

QString text_of(const FrameLink &frame, const char *key) {
    const auto it = frame.find(key);
    return it != frame.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

FrameLinks::FrameLinks(const QString &base)
    : file_path(QDir(base).filePath(QStringLiteral("frames.json"))),
      tmp_path(QDir(base).filePath(QStringLiteral("frames.tmp"))) {
    JsonFileRead read = read_json_file(file_path);
    if (read.state == JsonFileState::Loaded && !read.value.is_array()) {
        read.state = JsonFileState::Unreadable;
        read.reason = QStringLiteral("not a list of frames");
    }
    if (read.state == JsonFileState::Unreadable) {
        not_loaded = true;
        not_loaded_reason = read.reason;
    }
    if (read.state != JsonFileState::Loaded)
        return;
    for (auto &element : read.value) {
        if (element.is_object() && !text_of(element, "token").isEmpty())
            links.push_back(std::move(element));
    }
}

FramesSave FrameLinks::add(const FrameLink &entry) {
    std::vector<FrameLink> next;
    const auto id = id_of(entry);
    for (const FrameLink &frame : links) {
        if (id_of(frame) != id)
            next.push_back(frame);
    }
    next.push_back(entry);
    return save(next);
}

FramesSave FrameLinks::remove(const nlohmann::ordered_json &frame_id) {
    std::vector<FrameLink> next;
    for (const FrameLink &frame : links) {
        if (id_of(frame) != frame_id)
            next.push_back(frame);
    }
    return save(next);
}

FramesSave FrameLinks::save(const std::vector<FrameLink> &next) {
    FramesSave result;
    if (not_loaded && QFileInfo::exists(file_path)) {
        // The links of a file that did not load are not lost by writing over it.
        QString error;
        result.set_aside = set_aside_unreadable(file_path, &error);
        if (result.set_aside.isEmpty()) {
            result.error = error;
            return result;
        }
        result.set_aside_reason = not_loaded_reason;
    }
    not_loaded = false;
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const FrameLink &frame : next)
        array.push_back(frame);
    const std::string bytes = array.dump(1, ' ', true);
    result.error = replace_file(file_path, tmp_path, bytes, true);
    if (result.ok())
        links = next;
    return result;
}

QString FrameLinks::label(const FrameLink &frame) {
    QString name = text_of(frame, "frame_name");
    if (name.isEmpty())
        name = QStringLiteral("Frame");
    const QString region = text_of(frame, "region");
    return region.isEmpty() ? name : name + QStringLiteral(" (") + region + QLatin1Char(')');
}

FrameLink FrameLinks::record_from(const nlohmann::ordered_json &reply) {
    FrameLink record = FrameLink::object();
    for (const char *key : {"token", "frame_id", "frame_name", "owner_name", "region"}) {
        const auto it = reply.is_object() ? reply.find(key) : reply.end();
        record[key] = it == reply.end() || it->is_null() ? FrameLink("") : *it;
    }
    return record;
}

} // namespace vexmira
