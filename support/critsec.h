// A critical section that lives as long as its holder.
#pragma once

#include "win32/win32.h"

class LvCriticalSection {
public:
    LvCriticalSection() { InitializeCriticalSection(&m_section); }
    LvCriticalSection(const LvCriticalSection&) = delete;
    LvCriticalSection& operator=(const LvCriticalSection&) = delete;
    // Deletes the section; a holder made with new goes with delete.
    virtual ~LvCriticalSection() { DeleteCriticalSection(&m_section); }

    void Enter() { EnterCriticalSection(&m_section); }
    void Leave() { LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section;
};
