/*
 * Tracks lock depth beside a re-enterable critical section: two Lock calls return 1 and 2.
 */
#include "support/comroot.h"

LONG ModuleObjectCount = 0;

MyCOMRoot::MyCOMRoot() : m_refCount(0), m_lockDepth(0), m_marshaler(NULL) { InitializeCriticalSection(&m_section); }

MyCOMRoot::~MyCOMRoot()
{
    if (m_marshaler != NULL)
        m_marshaler->Release();
    DeleteCriticalSection(&m_section);
}

LONG MyCOMRoot::Lock()
{
    EnterCriticalSection(&m_section);
    return ++m_lockDepth;
}

LONG MyCOMRoot::Unlock()
{
    if (m_lockDepth == 0)
        return 0;
    // Copied before leaving, since another thread may then change the member.
    LONG Depth = --m_lockDepth;
    LeaveCriticalSection(&m_section);
    return Depth;
}
