// The entry shim of a program: what the C run-time's start-up does on
// Windows before it calls wWinMain, and ExitProcess with its result.
#include "win32/win32.h"

int wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd);

int main()
{
    // lpCmdLine is the command line after the program token and its blanks.
    LPWSTR Line = GetCommandLineW();
    bool Quoted = false;
    for (; *Line != 0 && (Quoted || (*Line != u' ' && *Line != u'\t')); Line++)
        if (*Line == u'"')
            Quoted = !Quoted;
    while (*Line == u' ' || *Line == u'\t')
        Line++;
    STARTUPINFOW Startup;
    GetStartupInfoW(&Startup);
    int Show = (Startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? Startup.wShowWindow : SW_SHOWDEFAULT;
    ExitProcess((UINT)wWinMain(GetModuleHandleW(NULL), NULL, Line, Show));
}
