// plvwinclient: a test program that reaches plvwinapp's window from another
// process, as the system's programs reach each other's windows. It prints
// one line per step.
//
//   plvwinclient start       starts plvwinapp.exe, waits until it is idle,
//                            finds its message-only window, sends it 4 KiB
//                            of WM_COPYDATA (and takes the reversed copy it
//                            sends back), asks it to show its message box,
//                            closes it and reads its exit code
//   plvwinclient send HEX    finds and calls the window HEX of a running
//                            plvwinapp: a search, a send, WM_COPYDATA and a post
//   plvwinclient level HEX   asks the window HEX which integrity level it
//                            sees this program at (WM_USER + 23 with this
//                            program's window)
//   plvwinclient post HEX MSG FILE WPARAM[:LPARAM]...
//                            posts the message MSG with each WPARAM (decimal)
//                            and its LPARAM (decimal, else 0) to the window
//                            HEX of any program,
//                            then stays (at most 30 s) until FILE exists, so
//                            that the receiver can still read who posted
#include "win32/win32.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {
constexpr LPCWSTR AppClass = u"PlvTestAppWnd";
constexpr LPCWSTR AppTitle = u"Plv Test App";
constexpr ULONG_PTR CopyWord = 0x5A;

std::vector<BYTE> Returned;    // what plvwinapp sent back
ULONG_PTR ReturnedWord = 0;

LRESULT ClientProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (Msg == WM_COPYDATA) {
        auto* Copy = (const COPYDATASTRUCT*)LParam;
        const BYTE* Data = (const BYTE*)Copy->lpData;
        Returned.assign(Data, Data + Copy->cbData);
        ReturnedWord = Copy->dwData;
        return 1;
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}

HWND MakeWindow()
{
    WNDCLASSEXW Class = {};
    Class.cbSize = sizeof Class;
    Class.lpfnWndProc = ClientProc;
    Class.lpszClassName = u"PlvTestClientWnd";
    RegisterClassExW(&Class);
    return CreateWindowExW(0, u"PlvTestClientWnd", u"Plv Test Client", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                           nullptr);
}

std::vector<BYTE> Pattern()
{
    std::vector<BYTE> Data(4096);
    for (size_t i = 0; i < Data.size(); i++)
        Data[i] = (BYTE)(i * 7 + 3);
    return Data;
}

// Sends the pattern; prints the answer and whether the copy came back reversed.
void SendCopy(HWND Target, HWND Mine)
{
    std::vector<BYTE> Data = Pattern();
    COPYDATASTRUCT Copy = {CopyWord, (DWORD)Data.size(), Data.data()};
    Returned.clear();
    SetLastError(0);
    LRESULT Answer = SendMessageW(Target, WM_COPYDATA, (WPARAM)Mine, (LPARAM)&Copy);
    DWORD Error = GetLastError();
    std::vector<BYTE> Reversed(Data.rbegin(), Data.rend());
    printf("copydata %lld error %u back %s\n", (long long)Answer, Error,
           Returned.empty() ? "none" : (Returned == Reversed && ReturnedWord == CopyWord ? "reversed" : "wrong"));
}

int Start(HWND Mine)
{
    STARTUPINFOW Startup = {};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Info = {};
    std::u16string Line = u"plvwinapp.exe";
    if (!CreateProcessW(nullptr, Line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup, &Info)) {
        printf("start error %u\n", GetLastError());
        return 1;
    }
    printf("idle %u\n", WaitForInputIdle(Info.hProcess, 30000));
    printf("top-level %s\n", FindWindowW(AppClass, AppTitle) != nullptr ? "found" : "none");
    HWND App = FindWindowExW(HWND_MESSAGE, nullptr, AppClass, AppTitle);
    DWORD Pid = 0;
    GetWindowThreadProcessId(App, &Pid);
    printf("message-only %s\n", App == nullptr ? "none" : (Pid == Info.dwProcessId ? "found" : "another process"));
    SendCopy(App, Mine);
    printf("messagebox %lld\n", (long long)SendMessageW(App, WM_USER + 20, 0, 0));
    printf("close %d\n", PostMessageW(App, WM_CLOSE, 0, 0));
    DWORD Exit = 0;
    DWORD Waited = WaitForSingleObject(Info.hProcess, 30000);
    GetExitCodeProcess(Info.hProcess, &Exit);
    printf("exit %u after %u\n", Exit, Waited);
    printf("gone %s\n", IsWindow(App) ? "no" : "yes");
    CloseHandle(Info.hThread);
    CloseHandle(Info.hProcess);
    return 0;
}

int Send(HWND Mine, HWND App)
{
    HWND Found = FindWindowExW(HWND_MESSAGE, nullptr, AppClass, AppTitle);
    printf("find %s\n", Found == nullptr ? "none" : (Found == App ? "found" : "another"));
    SetLastError(0);
    LRESULT Answer = SendMessageW(App, WM_USER + 21, 40, 2);
    printf("send %lld error %u\n", (long long)Answer, GetLastError());
    SendCopy(App, Mine);
    SetLastError(0);
    BOOL Posted = PostMessageW(App, WM_USER + 21, 0, 0);
    printf("post %d error %u\n", Posted, GetLastError());
    return 0;
}
}

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR lpCmdLine, int)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::u16string Line = lpCmdLine;
    HWND Mine = MakeWindow();
    if (Mine == nullptr) {
        printf("window error %u\n", GetLastError());
        return 1;
    }
    if (Line == u"start")
        return Start(Mine);
    if (Line.rfind(u"send ", 0) == 0) {
        std::string Hex(Line.begin() + 5, Line.end());
        return Send(Mine, (HWND)(ULONG_PTR)strtoull(Hex.c_str(), nullptr, 16));
    }
    if (Line.rfind(u"level ", 0) == 0) {
        std::string Hex(Line.begin() + 6, Line.end());
        SetLastError(0);
        HWND App = (HWND)(ULONG_PTR)strtoull(Hex.c_str(), nullptr, 16);
        LRESULT Level = SendMessageW(App, WM_USER + 23, (WPARAM)Mine, 0);
        printf("level %lld error %u\n", (long long)Level, GetLastError());
        return 0;
    }
    if (Line.rfind(u"post ", 0) == 0) {
        std::string Rest(Line.begin() + 5, Line.end());
        std::istringstream Words(Rest);
        std::string Hex, File;
        UINT Message = 0;
        Words >> Hex >> Message >> File;
        HWND Target = (HWND)(ULONG_PTR)strtoull(Hex.c_str(), nullptr, 16);
        std::string Word;
        while (Words >> Word) {
            size_t Colon = Word.find(':');
            LPARAM Value = Colon == std::string::npos ? 0 : (LPARAM)strtoll(Word.c_str() + Colon + 1, nullptr, 10);
            SetLastError(0);
            BOOL Posted = PostMessageW(Target, Message, (WPARAM)strtoull(Word.c_str(), nullptr, 10), Value);
            printf("posted %d error %u\n", Posted, GetLastError());
        }
        for (int i = 0; i < 3000 && access(File.c_str(), F_OK) != 0; i++)
            usleep(10000);
        return 0;
    }
    printf("usage: plvwinclient start | send HEX | level HEX | post HEX MSG FILE WPARAM[:LPARAM]...\n");
    return 2;
}
