// The hand-over of an item to the background uploader program, which
// uploads or creates it later: its window is found (the program started
// when none runs) and sent the item's persisted form by WM_COPYDATA.
#pragma once

#include "com/com.h"
#include "win32/win32window.h"

// The uploader's window class and the job codes of its record.
extern const WCHAR UpwellWindowClass[];
constexpr DWORD UpwellJobUpload = 3;
constexpr DWORD UpwellJobCreate = 4;

class LvUpwellJob {
public:
    // Holds a reference on the item; the sender value goes as wParam.
    LvUpwellJob(IUnknown* item, DWORD senderValue);
    ~LvUpwellJob();
    LvUpwellJob(const LvUpwellJob&) = delete;
    LvUpwellJob& operator=(const LvUpwellJob&) = delete;

    // The item saved into memory and sent as job 3, or 4 for a creation:
    // 0; E_UNEXPECTED when no uploader window can be found or started,
    // E_FAIL when the saved bytes cannot be reached, or the save's error.
    HRESULT SendItem(bool create);
    // 1 when the uploader's window is known (the program started from the
    // client's "Location" value "Upwell", else Upwell.exe in the programs
    // folder, and waited for), else 0.
    int FindOrStartUploader();
    // One record to the window: 1 when sent, 0 without window or memory.
    int Send(const void* data, DWORD length, DWORD code);

    DWORD SenderValue;
    IUnknown* Item;               // referenced
    COPYDATASTRUCT* Payload;      // while it is sent
    HWND Window;
};

// Appends the separator unless the path ends with it: 1 when it ends with
// it afterwards, 0 when the buffer of capacity characters is too small.
int LvPathAppendSeparator(WCHAR* buffer, int capacity, WCHAR separator);
