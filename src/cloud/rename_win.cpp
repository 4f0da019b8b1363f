#include "cloud/local_files.h"

#include <QDir>

#include <windows.h>

namespace vexmira {

bool rename_no_replace(const QString &from, const QString &to, QString *error, bool *other_volume) {
    if (other_volume)
        *other_volume = false; // the system copies across volumes itself
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail.
    const std::wstring a = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring b = QDir::toNativeSeparators(to).toStdWString();
    if (MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_COPY_ALLOWED))
        return true;
    if (error) {
        wchar_t *text = nullptr;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, GetLastError(), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
        *error = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("The file could not be moved.");
        LocalFree(text);
    }
    return false;
}

bool may_remove_entries(const QString &) {
    // A folder's read-only attribute does not keep its entries from being removed here.
    return true;
}

} // namespace vexmira
