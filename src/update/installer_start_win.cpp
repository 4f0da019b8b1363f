/*
 * Starts a program through CreateProcessW without waiting for it, and turns a failure into the
 * system's own text for it.
 */
#include "update/installer_start.h"

#include <windows.h>

#include <string>

namespace vexmira {

DetachedStart system_detached_start() {
    return [](const QString &program, const QString &command_line) -> QString {
        const std::wstring application = program.toStdWString();
        // Not const, because CreateProcessW may write into the command line it is given.
        std::wstring command = command_line.toStdWString();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, FALSE,
                            DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info)) {
            // Read at once: a later system call could replace the code.
            const DWORD code = GetLastError();
            wchar_t *text = nullptr;
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
            // Without a system text the pointer stays null and the bare code is shown, as in
            // "error 5".
            const QString message = text ? QString::fromWCharArray(text).trimmed()
                                         : QStringLiteral("error %1").arg(code);
            if (text)
                LocalFree(text);
            return message;
        }
        // Closing both handles does not end the started program.
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return {};
    };
}

} // namespace vexmira
