/*
 * Packs a caption and a text into one zero-filled record and hands it to a window found by class
 * name with a blocking WM_COPYDATA message.
 */
#include "consolealert.h"

namespace {
constexpr ULONG_PTR AlertRecord = 3;
constexpr size_t HeadBytes = 24;
// The head, both NULs and the zero tail of the record.
constexpr size_t FrameBytes = 36;
constexpr size_t StringBytesLimit = 510;
}

int NotifyDriveConsole(const WCHAR* text, const WCHAR* caption)
{
    if (text == NULL || caption == NULL)
        return 0;
    HWND Console = FindWindowW(u"LumavaultDriveUI", NULL);
    if (Console == NULL)
        return 0;
    HWND Messaging = FindWindowExW(HWND_MESSAGE, NULL, u"LumavaultDriveMessagingWindow", NULL);
    if (Messaging != NULL)
        Console = Messaging;
    size_t CaptionBytes = wcslen(caption) * sizeof(WCHAR);
    size_t TextBytes = wcslen(text) * sizeof(WCHAR);
    if (CaptionBytes + TextBytes > StringBytesLimit)
        return 0;
    // A 10-byte caption and a 20-byte text make 66 bytes, with the text at offset 36; LPTR's zero
    // fill supplies both NULs.
    DWORD Size = (DWORD)(FrameBytes + CaptionBytes + TextBytes);
    BYTE* Record = (BYTE*)LocalAlloc(LPTR, Size);
    if (Record == NULL)
        return 0;
    memcpy(Record + HeadBytes, caption, CaptionBytes);
    memcpy(Record + HeadBytes + CaptionBytes + sizeof(WCHAR), text, TextBytes);
    COPYDATASTRUCT Copy = {AlertRecord, Size, Record};
    SendMessageW(Console, WM_COPYDATA, 0, (LPARAM)&Copy);
    // SendMessageW returns only once the receiver has handled the message, so nothing reads the
    // record any more.
    LocalFree(Record);
    return 1;
}
