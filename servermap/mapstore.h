// The process's window onto the user's shared block of server maps.
#pragma once

#include "support/critsec.h"
#include "win32/win32.h"

class LvServerMapBaseStore {
public:
    LvServerMapBaseStore() = default;
    LvServerMapBaseStore(const LvServerMapBaseStore&) = delete;
    LvServerMapBaseStore& operator=(const LvServerMapBaseStore&) = delete;
    virtual ~LvServerMapBaseStore() = default;

protected:
    DWORD m_blockSize = 0;
    LONGLONG m_loadTime = 0;
    HANDLE m_mapping = NULL;
    BOOL m_created = FALSE;
    LvCriticalSection m_lock;
};

class LvServerMapStore : public LvServerMapBaseStore {};

// The store of this process, made when the module is attached.
extern LvServerMapStore* ServerMapStore;
