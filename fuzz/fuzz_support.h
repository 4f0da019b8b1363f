// What the file-based fuzz targets share: a Qt application object for the whole run and a scratch
// folder, on a memory file system where there is one, that each input starts from empty.

#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vexmira::fuzz {

// Ends the run with a message when a property does not hold; libFuzzer keeps the input.
[[noreturn]] inline void fail(const char *what) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

inline void check(bool holds, const char *what) {
    if (!holds)
        fail(what);
}

// The application object, made once by LLVMFuzzerInitialize. It lives until the process ends and is
// never destroyed: libFuzzer leaves through exit(), after which Qt's own globals may be gone.
inline void start_qt(int *argc, char ***argv) {
    static QCoreApplication *app = nullptr;
    if (!app) {
        app = new QCoreApplication(*argc, *argv);
        QCoreApplication::setApplicationName(QStringLiteral("Vexmira"));
    }
}

inline const QString &scratch_root() {
    static const std::unique_ptr<QTemporaryDir> dir = [] {
        const QString shm = QStringLiteral("/dev/shm");
        const QString base = QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
        auto made = std::make_unique<QTemporaryDir>(base + QStringLiteral("/vexmira-fuzz-XXXXXX"));
        if (!made->isValid())
            fail("no scratch folder");
        return made;
    }();
    static const QString path = dir->path();
    return path;
}

// `dir` emptied (made when missing).
inline void empty_folder(const QString &dir) {
    QDir(dir).removeRecursively();
    if (!QDir().mkpath(dir))
        fail("cannot make the scratch folder");
}

inline void write_file(const QString &path, const uint8_t *data, size_t size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        fail("cannot write the input file");
}

inline QByteArray read_file(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail("cannot read back a file");
    return file.readAll();
}

// The names in `dir` that start with `prefix`.
inline QStringList names_starting(const QString &dir, const QString &prefix) {
    return QDir(dir).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
}

} // namespace vexmira::fuzz
