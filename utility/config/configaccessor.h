// A short-lived writable view of a named mapping of the configuration
// object, optionally under the user's configuration mutex.
#pragma once

#include "win32/win32.h"

class CConfigAccessor {
public:
    CConfigAccessor() : m_mutex(NULL), m_held(FALSE), View(NULL) {}
    ~CConfigAccessor();
    CConfigAccessor(const CConfigAccessor&) = delete;
    CConfigAccessor& operator=(const CConfigAccessor&) = delete;

    // Maps the whole mapping for writing, first waiting up to 60 s for the
    // mutex "LVKVTConfigObjectMutex.<user>" when withMutex is set (the work
    // goes on without it when the wait fails). E_FAIL when nothing is mapped.
    HRESULT Lock(HANDLE mapping, BOOL withMutex);
    void Flush();

    DWORD Word(DWORD offset) const { return *(const DWORD*)(View + offset); }
    void SetWord(DWORD offset, DWORD value) { *(DWORD*)(View + offset) = value; }

private:
    HANDLE m_mutex;
    BOOL m_held;

public:
    BYTE* View;
};

// "<base>.<user name>", at most 128 characters.
void ConfigObject_UserName(const WCHAR* base, WCHAR (&name)[129]);
