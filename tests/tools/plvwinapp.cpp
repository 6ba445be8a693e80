// plvwinapp: a test program that owns a message-only window, as the
// system's programs do, for the tests of windows across processes.
//
//   plvwinapp [HANDLE-FILE]
//
// The window (class "PlvTestAppWnd", title "Plv Test App") answers
//   WM_COPYDATA: sends the data back reversed to the sending window (wParam),
//     with the same dwData, and answers with the byte count plus dwData;
//   WM_USER + 20: shows a message box (MB_YESNO) and answers with its result;
//   WM_USER + 21: answers wParam + lParam;
//   WM_USER + 22: sets the window's message filter for the message wParam
//     (ChangeWindowMessageFilterEx with the action lParam), answers its
//     result and the filter's status as result * 16 + status;
//   WM_USER + 23: answers the integrity level of the process that owns the
//     window wParam, 0 when it cannot be read;
//   WM_USER + 24: sets the process's filter for the message wParam
//     (ChangeWindowMessageFilter with the flag lParam), answers its result;
//   WM_CLOSE: the window goes and the program ends with exit code 23.
// The handle is written to HANDLE-FILE (hexadecimal, one line) once the
// window exists. PLV_WINAPP_CLASS and PLV_WINAPP_TITLE, when set, give the
// window another program's class and title, as a window posing as it.
#include "security/security.h"
#include "win32/win32.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr int ExitCode = 23;

// The integrity level of the process that owns Window, as a receiver
// learns who sent it a message.
DWORD LevelOfWindow(HWND Window)
{
    DWORD Pid = 0;
    if (GetWindowThreadProcessId(Window, &Pid) == 0)
        return 0;
    HANDLE Process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, Pid);
    HANDLE Token = nullptr;
    DWORD Level = 0;
    BYTE Buffer[64];
    DWORD Length = 0;
    if (Process != nullptr && OpenProcessToken(Process, TOKEN_QUERY, &Token) &&
        GetTokenInformation(Token, TokenIntegrityLevel, Buffer, sizeof Buffer, &Length)) {
        PSID Label = ((TOKEN_MANDATORY_LABEL*)Buffer)->Label.Sid;
        Level = *GetSidSubAuthority(Label, *GetSidSubAuthorityCount(Label) - 1);
    }
    if (Token != nullptr)
        CloseHandle(Token);
    if (Process != nullptr)
        CloseHandle(Process);
    return Level;
}

LRESULT AppProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    switch (Msg) {
    case WM_COPYDATA: {
        auto* Copy = (const COPYDATASTRUCT*)LParam;
        const BYTE* Data = (const BYTE*)Copy->lpData;
        std::vector<BYTE> Reversed(Data, Data + Copy->cbData);
        std::reverse(Reversed.begin(), Reversed.end());
        COPYDATASTRUCT Back = {Copy->dwData, (DWORD)Reversed.size(), Reversed.data()};
        SendMessageW((HWND)WParam, WM_COPYDATA, (WPARAM)Hwnd, (LPARAM)&Back);
        return (LRESULT)(Copy->cbData + Copy->dwData);
    }
    case WM_USER + 20:
        return MessageBoxW(Hwnd, u"Soll die Datei ersetzt werden?", u"Plv Test App", MB_YESNO | MB_ICONQUESTION);
    case WM_USER + 21:
        return (LRESULT)(WParam + LParam);
    case WM_USER + 22: {
        CHANGEFILTERSTRUCT Change = {sizeof Change, 0};
        BOOL Done = ChangeWindowMessageFilterEx(Hwnd, (UINT)WParam, (DWORD)LParam, &Change);
        return (LRESULT)(Done * 16 + Change.ExtStatus);
    }
    case WM_USER + 23:
        return (LRESULT)LevelOfWindow((HWND)WParam);
    case WM_USER + 24:
        return ChangeWindowMessageFilter((UINT)WParam, (DWORD)LParam);
    case WM_DESTROY:
        PostQuitMessage(ExitCode);
        return 0;
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}
}

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR lpCmdLine, int)
{
    auto Setting = [](const char* Name, const char16_t* Default) {
        const char* Value = getenv(Name);
        return Value != nullptr ? std::u16string(Value, Value + strlen(Value)) : std::u16string(Default);
    };
    if (std::u16string(lpCmdLine) == u"--help") {
        printf("usage: plvwinapp [HANDLE-FILE]\n"
               "A message-only window (PLV_WINAPP_CLASS, PLV_WINAPP_TITLE) whose handle goes to HANDLE-FILE.\n");
        return 0;
    }
    std::u16string ClassName = Setting("PLV_WINAPP_CLASS", u"PlvTestAppWnd");
    std::u16string Title = Setting("PLV_WINAPP_TITLE", u"Plv Test App");
    WNDCLASSEXW Class = {};
    Class.cbSize = sizeof Class;
    Class.lpfnWndProc = AppProc;
    Class.lpszClassName = ClassName.c_str();
    if (RegisterClassExW(&Class) == 0)
        return 1;
    HWND Hwnd = CreateWindowExW(0, ClassName.c_str(), Title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                nullptr);
    if (Hwnd == nullptr)
        return 2;
    std::u16string Line = lpCmdLine;
    if (!Line.empty()) {
        // The file is a test's (a Linux path in ASCII).
        FILE* Out = fopen(std::string(Line.begin(), Line.end()).c_str(), "w");
        if (Out == nullptr)
            return 3;
        fprintf(Out, "%lx\n", (unsigned long)(ULONG_PTR)Hwnd);
        fclose(Out);
    }
    MSG M;
    while (GetMessageW(&M, nullptr, 0, 0) > 0) {
        TranslateMessage(&M);
        DispatchMessageW(&M);
    }
    return (int)M.wParam;
}
