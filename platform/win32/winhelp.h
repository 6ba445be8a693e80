// The older help viewer, headless as the HTML one (htmlhelp.h): a call is
// recorded for tests to read and shows nothing.
#pragma once

#include "win32.h"

#include <string>
#include <vector>

#define HELP_CONTEXT 0x0001
#define HELP_QUIT 0x0002
#define HELP_CONTENTS 0x0003
// Records the call; TRUE.
BOOL WinHelpW(HWND hWndMain, LPCWSTR lpszHelp, UINT uCommand, ULONG_PTR dwData);

// For tests: the calls since the last platform reset, oldest first.
struct Win32TestWinHelpCall {
    HWND Owner;
    std::u16string File;
    UINT Command;
    ULONG_PTR Data;
};
std::vector<Win32TestWinHelpCall> Win32Test_WinHelpCalls();
