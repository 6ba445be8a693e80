#include "support/comroot.h"

LONG ModuleObjectCount = 0;

MyCOMRoot::MyCOMRoot() : m_refCount(0), m_lockDepth(0), m_mutex(CreateMutexW(NULL, FALSE, NULL)), m_marshaler(NULL) {}

MyCOMRoot::~MyCOMRoot()
{
    if (m_marshaler != NULL)
        m_marshaler->Release();
    if (m_mutex != NULL)
        CloseHandle(m_mutex);
}

LONG MyCOMRoot::Lock()
{
    WaitForSingleObject(m_mutex, INFINITE);
    return ++m_lockDepth;
}

LONG MyCOMRoot::Unlock()
{
    if (m_lockDepth == 0)
        return 0;
    LONG Depth = --m_lockDepth;
    ReleaseMutex(m_mutex);
    return Depth;
}
