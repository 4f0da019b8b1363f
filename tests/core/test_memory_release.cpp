// Large pictures go back to the system once freed: after a larger block has come and gone (which makes the
// C library's allocator keep later large blocks for reuse), a desktop-sized block freed by the GUI thread
// leaves no resident pages behind once the program has released its free memory.
#include "core/memory_release.h"

#include <QFile>
#include <QTest>

#include <cstdlib>

using namespace vexmira;

namespace {

constexpr std::size_t MB = 1 << 20;

// The process's private anonymous resident memory in MB (0 where /proc does not tell).
double anonymous_mb() {
    QFile f(QStringLiteral("/proc/self/smaps_rollup"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Anonymous:"))
            return line.mid(10).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

// Allocates `bytes`, writes every page and frees it; what a picture made and dropped does.
void touch_and_free(std::size_t bytes) {
    auto *p = static_cast<volatile char *>(std::malloc(bytes));
    QVERIFY(p);
    for (std::size_t i = 0; i < bytes; i += 4096)
        p[i] = char(i);
    std::free(const_cast<char *>(p));
}

} // namespace

class MemoryReleaseTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's allocator replaces the C library's");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        QSKIP("the sanitizer's allocator replaces the C library's");
#endif
#endif
#if !defined(__GLIBC__)
        QSKIP("measured for the GNU C library's allocator only");
#endif
        if (anonymous_mb() == 0)
            QSKIP("no /proc/self/smaps_rollup");
    }

    void freed_picture_leaves_no_pages() {
        release_free_memory();
        const double before = anonymous_mb();
        // A 4K snapshot first, then a 1080p one, as two shots on different screens make them.
        touch_and_free(33 * MB);
        touch_and_free(8 * MB);
        release_free_memory();
        const double after = anonymous_mb();
        QVERIFY2(after - before < 2, qPrintable(QStringLiteral("%1 MB kept").arg(after - before)));
    }
};

QTEST_GUILESS_MAIN(MemoryReleaseTest)
#include "test_memory_release.moc"
