#pragma once

// A small file system with no room left, for saves that must fail without harm: a tmpfs mounted over a
// temporary folder, the given files written into it first, and every remaining block then taken by a
// filler file. Only root may mount one: elsewhere `ready()` is false and `why_not` says why, for a
// QSKIP. The file system is unmounted when the fixture goes, whatever the test did.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace vexmira::testing {

class FullDisk {
public:
    explicit FullDisk(const QMap<QString, QByteArray> &files = {}) {
        if (::geteuid() != 0) {
            why_not = QStringLiteral("mounting a small full file system needs root");
            return;
        }
        if (!dir.isValid()) {
            why_not = QStringLiteral("no temporary folder: ") + dir.errorString();
            return;
        }
        const QByteArray at = QFile::encodeName(dir.path());
        if (::mount("tmpfs", at.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") != 0) {
            why_not = QStringLiteral("tmpfs could not be mounted: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        mounted = true;
        for (auto it = files.begin(); it != files.end(); ++it) {
            QFile f(path(it.key()));
            if (!f.open(QIODevice::WriteOnly) || f.write(it.value()) != it.value().size() || !f.flush()) {
                why_not = QStringLiteral("could not write %1 before filling").arg(it.key());
                return;
            }
        }
        // Whole pages until the file system refuses one: then not a byte more fits anywhere.
        const int fd = ::open(QFile::encodeName(path(QStringLiteral("filler"))).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            why_not = QStringLiteral("no filler file");
            return;
        }
        const QByteArray page(4096, 'x');
        int err = 0;
        for (;;) {
            if (::write(fd, page.constData(), size_t(page.size())) < 0) {
                err = errno;
                if (err == EINTR)
                    continue;
                break;
            }
        }
        ::close(fd);
        if (err != ENOSPC)
            why_not = QStringLiteral("filling stopped at: ") + QString::fromLocal8Bit(std::strerror(err));
        else
            full = true;
    }
    ~FullDisk() {
        if (mounted)
            ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool ready() const { return full; }
    QString path(const QString &name) const { return dir.filePath(name); }
    // The files there now, hidden ones too, but for the filler.
    QStringList files() const {
        QStringList list = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        list.removeAll(QStringLiteral("filler"));
        return list;
    }

    QString why_not;

private:
    QTemporaryDir dir;
    bool mounted = false;
    bool full = false;
};

} // namespace vexmira::testing
