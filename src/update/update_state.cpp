#include "update/update_state.h"

#include "core/cloud_reply.h"
#include "core/atomic_file.h"
#include "core/json_load.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace vexmira {

UpdateState::UpdateState(QString path) : file_path(std::move(path)) {}

void UpdateState::load() {
    state = Json::object();
    unreadable = false;
    QFile file(file_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        unreadable = true;
        return;
    }
    const QByteArray bytes = file.readAll();
    // The lenient reader refuses nesting too deep to be written back by the (recursive) serializer.
    Json parsed = parse_json_lenient(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (file.error() != QFileDevice::NoError || parsed.is_discarded() || !parsed.is_object()) {
        unreadable = true;
        return;
    }
    state = std::move(parsed);
}

bool UpdateState::save() {
    if (unreadable && QFileInfo::exists(file_path)) {
        // Never write over a file that did not load: keep it beside the new one, named so it says why.
        const QString aside = file_path + QStringLiteral(".unreadable-") +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        if (!QFile::rename(file_path, aside))
            return false;
        set_aside = aside;
    }
    unreadable = false;
    const std::string text = state.dump();
    return replace_file(file_path, file_path + QStringLiteral(".tmp"), text, true).isEmpty();
}

double UpdateState::last_check() const {
    const auto it = state.find("last_check");
    return it != state.end() && it->is_number() ? it->get<double>() : 0.0;
}

void UpdateState::set_last_check(double unix_seconds) {
    state["last_check"] = unix_seconds;
}

QString UpdateState::skip() const {
    return json_text(state, "skip");
}

void UpdateState::set_skip(const QString &version) {
    state["skip"] = version.toStdString();
}

} // namespace vexmira
