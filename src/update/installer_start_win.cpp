#include "update/update_check.h"

#include <QDir>

#include <windows.h>

#include <string>

namespace vexmira {

namespace {

// One argument quoted the way CommandLineToArgvW reads it back.
std::wstring quoted(const QString &argument) {
    const std::wstring arg = argument.toStdWString();
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

} // namespace

QString start_detached_installer(const QString &setup, const QStringList &arguments) {
    std::wstring command = quoted(QDir::toNativeSeparators(setup));
    for (const QString &a : arguments)
        command += L" " + quoted(a);
    const std::wstring application = QDir::toNativeSeparators(setup).toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info)) {
        const DWORD code = GetLastError();
        wchar_t *text = nullptr;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
        const QString message = text ? QString::fromWCharArray(text).trimmed()
                                     : QStringLiteral("error %1").arg(code);
        if (text)
            LocalFree(text);
        return message;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {};
}

} // namespace vexmira
