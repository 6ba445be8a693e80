// The background uploader as a test double (Upwell.exe): a hidden window
// of the uploader's class that keeps each WM_COPYDATA record it receives.
//
//   Upwell.exe RECORD-FILE
//
// Its start is appended to RECORD-FILE (a Linux path) as the line
// "started", each record as a line "<wParam> <dwData> <cbData>" followed
// by the cbData bytes. The window ends the program on WM_CLOSE.
#include "win32/win32.h"

#include <cstdio>
#include <string>

namespace {
std::string RecordFile;

LRESULT UploaderProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    switch (Msg) {
    case WM_COPYDATA: {
        auto* Copy = (const COPYDATASTRUCT*)LParam;
        FILE* Out = fopen(RecordFile.c_str(), "ab");
        if (Out == nullptr)
            return FALSE;
        fprintf(Out, "%lu %lu %lu\n", (unsigned long)WParam, (unsigned long)Copy->dwData, (unsigned long)Copy->cbData);
        if (Copy->cbData != 0)
            fwrite(Copy->lpData, 1, Copy->cbData, Out);
        fclose(Out);
        return TRUE;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}
}

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR lpCmdLine, int)
{
    std::u16string Line = lpCmdLine;
    if (Line.empty() || Line == u"--help") {
        fputs("usage: Upwell.exe RECORD-FILE\n"
              "Stands in for the background uploader's window: appends \"started\" and then each\n"
              "WM_COPYDATA it takes to RECORD-FILE; WM_CLOSE ends it.\n",
              Line.empty() ? stderr : stdout);
        return Line.empty() ? 1 : 0;
    }
    RecordFile.assign(Line.begin(), Line.end());
    WNDCLASSEXW Class = {};
    Class.cbSize = sizeof Class;
    Class.lpfnWndProc = UploaderProc;
    Class.lpszClassName = u"LumavaultClientBackgroundUploader";
    if (RegisterClassExW(&Class) == 0)
        return 1;
    HWND Hwnd = CreateWindowExW(0, u"LumavaultClientBackgroundUploader", u"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
    if (Hwnd == nullptr)
        return 2;
    if (FILE* Out = fopen(RecordFile.c_str(), "ab")) {
        fputs("started\n", Out);
        fclose(Out);
    }
    MSG M;
    while (GetMessageW(&M, nullptr, 0, 0) > 0) {
        TranslateMessage(&M);
        DispatchMessageW(&M);
    }
    return 0;
}
