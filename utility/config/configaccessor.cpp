/*
 * Maps shared memory for the life of one CConfigAccessor and, when asked, holds a per-user named
 * mutex over the same span. Lock waits for the mutex before it maps the view.
 * ConfigObject_UserName builds per-user object names and cuts them at 128 characters.
 */
#include "utility/config/configaccessor.h"

#include <cstring>
#include <initializer_list>

void ConfigObject_UserName(const WCHAR* base, WCHAR (&name)[129])
{
    WCHAR User[257] = {};
    DWORD Chars = 257;
    GetUserNameW(User, &Chars);
    size_t At = 0;
    for (const WCHAR* Part : {base, (const WCHAR*)u".", (const WCHAR*)User})
        for (; *Part != 0 && At < 128; Part++)
            name[At++] = *Part;
    name[At] = 0;
}

HRESULT CConfigAccessor::Lock(HANDLE mapping, BOOL withMutex)
{
    if (withMutex) {
        WCHAR Name[129];
        ConfigObject_UserName(u"LVKVTConfigObjectMutex", Name);
        m_mutex = CreateMutexW(NULL, FALSE, Name);
        if (m_mutex == NULL && GetLastError() == ERROR_ACCESS_DENIED)
            m_mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, Name);
        if (m_mutex != NULL) {
            DWORD Wait = WaitForSingleObject(m_mutex, 60000);
            // An abandoned mutex is owned by the waiter too, so the destructor must release it as
            // well.
            m_held = Wait == WAIT_OBJECT_0 || Wait == WAIT_ABANDONED_0;
        }
    }
    View = (BYTE*)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
    return View != NULL ? S_OK : E_FAIL;
}

void CConfigAccessor::Flush()
{
    if (View != NULL)
        FlushViewOfFile(View, 0);
}

CConfigAccessor::~CConfigAccessor()
{
    // Unmapping comes before the release, so no write through View falls outside the mutex.
    if (View != NULL)
        UnmapViewOfFile(View);
    if (m_held)
        ReleaseMutex(m_mutex);
    if (m_mutex != NULL)
        CloseHandle(m_mutex);
}
