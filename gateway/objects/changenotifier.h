// The outside change notifier, which relays changed server objects to the
// shell and the drive's views; created in-process per announcement.
#pragma once

#include "com/com.h"

// {A0483514-A25D-11D1-BDB2-000086139E6F}: the class and its interface.
inline const CLSID CLSID_IpcChangeNotifier = {0xA0483514, 0xA25D, 0x11D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};
inline const IID IID_IIpcChangeNotifier = CLSID_IpcChangeNotifier;

struct IIpcChangeNotifier : public IUnknown {
    // flags, 0, a typed handle ((number & 0xFFFFFF) | (type << 24)) or a
    // number, 0 and a text; a negative result is a failed announcement.
    virtual HRESULT Notify(DWORD flags, DWORD reserved1, DWORD handle, DWORD reserved2, const WCHAR* text) = 0;
    // The end of an edit hand-over of the typed handle and its local path.
    virtual HRESULT EndWait(DWORD reserved1, DWORD reserved2, DWORD reserved3, DWORD handle, const WCHAR* path) = 0;
    // The state of an edit hand-over: 0x100000 the editor took the
    // document, 0x200000 done, 0x400000 failed.
    virtual HRESULT QueryState(DWORD reserved, DWORD* state, DWORD* extra, DWORD handle, const WCHAR* path) = 0;
};
