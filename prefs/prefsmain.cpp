// PlvPrefs: the preferences program.
#include "prefs/prefswinmain.h"

#include <string>

int wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd)
{
    // The program reads its command line in the ANSI code page.
    int Bytes = WideCharToMultiByte(CP_ACP, 0, lpCmdLine, -1, NULL, 0, NULL, NULL);
    std::string Line(Bytes > 0 ? (size_t)Bytes : 1, '\0');
    if (Bytes > 0)
        WideCharToMultiByte(CP_ACP, 0, lpCmdLine, -1, Line.data(), Bytes, NULL, NULL);
    return PrefsWinMain(hInstance, hPrevInstance, Line.c_str(), nShowCmd);
}
