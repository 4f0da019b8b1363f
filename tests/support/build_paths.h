#pragma once

// Where the build tree lies, read at run time: CTest hands every test VEXMIRA_TEST_BIN_DIR, and a test
// started by hand finds the tree above its own executable. No compiled test carries the path of one
// checkout, so a second clone's build reuses the compiler cache.

#include <QDir>
#include <QFileInfo>
#include <QString>

namespace vexmira::test {

inline QString binary_dir() {
    const QString from_env = qEnvironmentVariable("VEXMIRA_TEST_BIN_DIR");
    if (!from_env.isEmpty())
        return from_env;
    QDir dir(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
    do {
        if (QFileInfo::exists(dir.filePath(QStringLiteral("CMakeCache.txt"))))
            return dir.absolutePath();
    } while (dir.cdUp());
    return {};
}

// A file of the build tree, named relative to its top.
inline QString build_file(const QString &relative) {
    return binary_dir() + QLatin1Char('/') + relative;
}

} // namespace vexmira::test
