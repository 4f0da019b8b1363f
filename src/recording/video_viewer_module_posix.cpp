/*
 * Opens the video viewer from a separately shipped library. The first call loads it and looks up a
 * factory function, and the outcome, good or bad, is kept for the life of the process. Later calls
 * use the stored factory or hand back the stored error, so a failed load is not tried again.
 */
#include "recording/video_viewer_module.h"

#include "launch/module_path.h"

#include <QLibrary>

#include <mutex>

namespace vexmira {

namespace {

using Factory = QWidget *(*)(const QString &);

struct Loaded {
    Factory factory = nullptr;
    QString error;
};

Loaded load_module() {
    Loaded loaded;
    const std::string file = launch::module_path(VIDEO_VIEWER_MODULE);
    if (file.empty()) {
        loaded.error = QStringLiteral("The module %1 is missing from the installation.")
                           .arg(QString::fromLatin1(VIDEO_VIEWER_MODULE));
        return loaded;
    }
    // Never unloaded: its windows and the multimedia libraries stay in use.
    QLibrary library(QString::fromStdString(file));
    if (!library.load()) {
        loaded.error = library.errorString();
        return loaded;
    }
    // The cast is unchecked: the exported function must have exactly the signature of Factory.
    loaded.factory = reinterpret_cast<Factory>(library.resolve(VIDEO_VIEWER_FACTORY));
    if (!loaded.factory)
        loaded.error = library.errorString();
    return loaded;
}

} // namespace

QWidget *make_video_viewer(const QString &path, QString *error) {
    static std::once_flag once;
    static Loaded loaded;
    // Concurrent first callers wait here, so `loaded` is read only once it is complete.
    std::call_once(once, [] { loaded = load_module(); });
    if (!loaded.factory) {
        if (error)
            *error = loaded.error;
        return nullptr;
    }
    return loaded.factory(path);
}

} // namespace vexmira
