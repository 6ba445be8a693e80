// The HTML help viewer, headless: a call is recorded for tests to read and
// shows nothing, so it answers no help window.
#pragma once

#include "win32.h"

#include <string>
#include <vector>

#define HH_DISPLAY_TOPIC 0x0000
#define HH_HELP_FINDER 0x0000
#define HH_DISPLAY_TOC 0x0001
#define HH_DISPLAY_INDEX 0x0002
#define HH_DISPLAY_SEARCH 0x0003
#define HH_HELP_CONTEXT 0x000F
#define HH_CLOSE_ALL 0x0012
// Records the call; NULL.
HWND HtmlHelpW(HWND hwndCaller, LPCWSTR pszFile, UINT uCommand, DWORD_PTR dwData);

// For tests: the calls since the last platform reset, oldest first.
struct Win32TestHtmlHelpCall {
    HWND Caller;
    std::u16string File;
    UINT Command;
    DWORD_PTR Data;
};
std::vector<Win32TestHtmlHelpCall> Win32Test_HtmlHelpCalls();
