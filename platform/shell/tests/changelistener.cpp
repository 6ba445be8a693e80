// The listener that the change-notification tests start in a process of its
// own (image plvchangelisten.exe):
//
//   plvchangelisten HANDLE-FILE OUT-FILE FOLDER RECURSIVE EVENTS
//
// Its window registers for the events (decimal) on FOLDER (a full path, or
// "desktop"), RECURSIVE 1 or 0, and writes its handle into the drive file
// HANDLE-FILE (hexadecimal) once it listens. Each notice it hears appends a
// line "event<TAB>path of item 1<TAB>path of item 2" to the drive file
// OUT-FILE ("-" for no item, "?" for an item without a path). WM_CLOSE
// deregisters and ends the program with 0.
#include "shell/namespace.h"
#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
constexpr UINT NoticeMessage = WM_USER + 7;
std::u16string OutFile;
ULONG Registration;

std::string Utf8(const std::u16string& Text)
{
    int N = WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), -1, NULL, 0, NULL, NULL);
    std::string Out((size_t)(N > 0 ? N : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), -1, Out.data(), N, NULL, NULL);
    Out.resize(Out.size() - 1);
    return Out;
}

void Append(const std::u16string& File, const std::string& Text)
{
    HANDLE Handle = CreateFileW(File.c_str(), GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD Written;
    LARGE_INTEGER Zero = {};
    SetFilePointerEx(Handle, Zero, NULL, FILE_END);
    WriteFile(Handle, Text.data(), (DWORD)Text.size(), &Written, NULL);
    CloseHandle(Handle);
}

std::string PathText(LPCITEMIDLIST List)
{
    if (List == NULL)
        return "-";
    WCHAR Path[MAX_PATH];
    return SHGetPathFromIDListW(List, Path) ? Utf8(Path) : "?";
}

LRESULT ListenerProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (Msg == NoticeMessage) {
        LPITEMIDLIST* Lists = NULL;
        LONG Event = 0;
        HANDLE Lock = SHChangeNotification_Lock((HANDLE)WParam, (DWORD)LParam, &Lists, &Event);
        if (Lock == NULL) {
            Append(OutFile, "no notice\n");
            return 0;
        }
        Append(OutFile, std::to_string(Event) + "\t" + PathText(Lists[0]) + "\t" + PathText(Lists[1]) + "\n");
        SHChangeNotification_Unlock(Lock);
        return 0;
    }
    if (Msg == WM_CLOSE) {
        SHChangeNotifyDeregister(Registration);
        DestroyWindow(Hwnd);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}

std::u16string NextWord(std::u16string& Line)
{
    size_t Blank = Line.find(u' ');
    std::u16string Word = Line.substr(0, Blank);
    Line = Blank == std::u16string::npos ? u"" : Line.substr(Blank + 1);
    return Word;
}
}

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR lpCmdLine, int)
{
    std::u16string Line = lpCmdLine;
    std::u16string HandleFile = NextWord(Line);
    OutFile = NextWord(Line);
    std::u16string Folder = NextWord(Line);
    bool Recursive = NextWord(Line) == u"1";
    std::string EventsText = Utf8(NextWord(Line));
    char* End = nullptr;
    LONG Events = EventsText.empty() ? 0 : (LONG)strtol(EventsText.c_str(), &End, 10);
    if (HandleFile == u"--help" || EventsText.empty() || *End != 0) {
        fputs("usage: plvchangelisten HANDLE-FILE OUT-FILE FOLDER RECURSIVE EVENTS\n"
              "Listens for the shell's change notices of EVENTS (decimal) on FOLDER (or \"desktop\"),\n"
              "RECURSIVE 1 or 0; writes its window handle to HANDLE-FILE and each notice to OUT-FILE.\n",
              HandleFile == u"--help" ? stdout : stderr);
        return HandleFile == u"--help" ? 0 : 3;
    }
    WNDCLASSEXW Class = {};
    Class.cbSize = sizeof Class;
    Class.lpfnWndProc = ListenerProc;
    Class.lpszClassName = u"PlvChangeListener";
    if (RegisterClassExW(&Class) == 0)
        return 1;
    HWND Hwnd = CreateWindowExW(0, u"PlvChangeListener", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
    if (Hwnd == NULL)
        return 2;
    LPITEMIDLIST List = NULL;
    if (Folder == u"desktop")
        SHGetSpecialFolderLocation(NULL, CSIDL_DESKTOP, &List);
    else
        SHParseDisplayName(Folder.c_str(), NULL, &List, 0, NULL);
    if (List == NULL)
        return 3;
    SHChangeNotifyEntry Entry = {List, Recursive};
    Registration = SHChangeNotifyRegister(Hwnd, SHCNRF_ShellLevel | SHCNRF_NewDelivery, Events, NoticeMessage, 1,
                                          &Entry);
    ILFree(List);
    if (Registration == 0)
        return 4;
    char Text[32];
    snprintf(Text, sizeof Text, "%lx\n", (unsigned long)(ULONG_PTR)Hwnd);
    Append(HandleFile, Text);
    MSG M;
    while (GetMessageW(&M, NULL, 0, 0) > 0)
        DispatchMessageW(&M);
    return (int)M.wParam;
}
