/*
 * Hands an alert to the console's process in one block of memory. The window found here can go
 * straight to the sender, which turns a NULL window into a result of 0, so the two calls chain
 * without a check.
 */
#include "support/consolealert.h"

namespace {
constexpr ULONG_PTR AlertRecord = 3;
constexpr size_t HeadBytes = 24;
// The head, both NULs and the zero tail of the record.
constexpr size_t FrameBytes = 36;
constexpr size_t StringBytesLimit = 510;
}

HWND FindConsoleWindow()
{
    HWND Console = FindWindowW(u"LumavaultDriveUI", NULL);
    if (Console == NULL)
        return NULL;
    HWND Messaging = FindWindowExW(HWND_MESSAGE, NULL, u"LumavaultDriveMessagingWindow", NULL);
    return Messaging != NULL ? Messaging : Console;
}

int SendConsoleAlert(HWND target, const WCHAR* text, const WCHAR* caption)
{
    if (target == NULL || text == NULL || caption == NULL)
        return 0;
    size_t CaptionBytes = wcslen(caption) * sizeof(WCHAR);
    size_t TextBytes = wcslen(text) * sizeof(WCHAR);
    if (CaptionBytes + TextBytes > StringBytesLimit)
        return 0;
    // The caption "Hi" (4 bytes) and the text "Disk" (8 bytes) give a Size of 48, with the text
    // starting at byte 30.
    DWORD Size = (DWORD)(FrameBytes + CaptionBytes + TextBytes);
    // LPTR zeroes the block; the head, both NULs and the tail are never written and rely on that.
    BYTE* Block = (BYTE*)LocalAlloc(LPTR, sizeof(COPYDATASTRUCT) + Size);
    if (Block == NULL)
        return 0;
    auto* Copy = (COPYDATASTRUCT*)Block;
    BYTE* Record = Block + sizeof(COPYDATASTRUCT);
    memcpy(Record + HeadBytes, caption, CaptionBytes);
    memcpy(Record + HeadBytes + CaptionBytes + sizeof(WCHAR), text, TextBytes);
    Copy->dwData = AlertRecord;
    Copy->cbData = Size;
    Copy->lpData = Record;
    // The send is synchronous, so the block can be freed right after it.
    SendMessageW(target, WM_COPYDATA, 0, (LPARAM)Copy);
    LocalFree(Block);
    return 1;
}
