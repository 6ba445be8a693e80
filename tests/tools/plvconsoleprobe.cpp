// plvconsoleprobe: a test program standing in for the drive console's
// windows, for the tests of the alerts the gateway sends it.
//
//   plvconsoleprobe RECORD-FILE [messaging]
//
// It makes a top-level window of class "LumavaultDriveUI" and, with
// "messaging", a message-only window of class
// "LumavaultDriveMessagingWindow". Each WM_COPYDATA either window receives
// is appended to RECORD-FILE as one line: the receiving window's class
// ("ui" or "messaging"), dwData and the bytes in hexadecimal. "ready" is
// the file's first line once the windows exist. WM_CLOSE to the top-level
// window ends the program.
#include "win32/win32.h"

#include <cstdio>
#include <string>

namespace {
std::string RecordPath;

void Append(const std::string& line)
{
    FILE* Out = fopen(RecordPath.c_str(), "a");
    if (Out == nullptr)
        return;
    fprintf(Out, "%s\n", line.c_str());
    fclose(Out);
}

LRESULT ProbeProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (Msg == WM_COPYDATA) {
        WCHAR Class[64] = {0};
        GetClassNameW(Hwnd, Class, 64);
        auto* Copy = (const COPYDATASTRUCT*)LParam;
        std::string Line = std::u16string(Class) == u"LumavaultDriveUI" ? "ui " : "messaging ";
        Line += std::to_string(Copy->dwData) + " ";
        const BYTE* Data = (const BYTE*)Copy->lpData;
        for (DWORD Index = 0; Index < Copy->cbData; Index++) {
            char Hex[3];
            snprintf(Hex, sizeof Hex, "%02x", Data[Index]);
            Line += Hex;
        }
        Append(Line);
        return 1;
    }
    if (Msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}

bool Register(const WCHAR* name)
{
    WNDCLASSEXW Class = {};
    Class.cbSize = sizeof Class;
    Class.lpfnWndProc = ProbeProc;
    Class.lpszClassName = name;
    return RegisterClassExW(&Class) != 0;
}
}

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR lpCmdLine, int)
{
    std::u16string Line = lpCmdLine;
    size_t Space = Line.find(u' ');
    std::u16string Path = Line.substr(0, Space);
    bool Messaging = Space != std::u16string::npos && Line.substr(Space + 1) == u"messaging";
    if (Path.empty() || Path == u"--help") {
        fputs("usage: plvconsoleprobe RECORD-FILE [messaging]\n"
              "Stands in for the drive console's windows: appends each WM_COPYDATA they take to\n"
              "RECORD-FILE, after a first line \"ready\"; WM_CLOSE ends it.\n",
              Path.empty() ? stderr : stdout);
        return Path.empty() ? 1 : 0;
    }
    // The file is a test's (a Linux path in ASCII).
    RecordPath.assign(Path.begin(), Path.end());
    if (!Register(u"LumavaultDriveUI") || !Register(u"LumavaultDriveMessagingWindow"))
        return 1;
    if (CreateWindowExW(0, u"LumavaultDriveUI", u"Lumavault Drive", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                        nullptr) == nullptr)
        return 2;
    if (Messaging && CreateWindowExW(0, u"LumavaultDriveMessagingWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     nullptr, nullptr) == nullptr)
        return 3;
    Append("ready");
    MSG M;
    while (GetMessageW(&M, nullptr, 0, 0) > 0)
        DispatchMessageW(&M);
    return 0;
}
