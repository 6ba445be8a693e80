// The process lock, the user's block lock and the view that every
// operation of a store holds while it works on the block.
#pragma once

#include "mapstore.h"

#include <ctime>
#include <optional>

inline DWORD StoreU32(const BYTE* view, DWORD offset)
{
    DWORD Value;
    memcpy(&Value, view + offset, 4);
    return Value;
}

inline void StorePutU32(BYTE* view, DWORD offset, DWORD value) { memcpy(view + offset, &value, 4); }

// The change time of the block: now.
void StampChange(BYTE* view);

// The process lock, the user's block lock and the view, for one operation.
class StoreAccess {
public:
    explicit StoreAccess(LvServerMapBaseStore& store) : m_store(store)
    {
        store.m_lock.Enter();
        if (store.m_mutex != NULL) {
            DWORD Wait = WaitForSingleObject(store.m_mutex, StoreLockWait);
            m_held = Wait == WAIT_OBJECT_0 || Wait == WAIT_ABANDONED_0;
        }
    }
    ~StoreAccess()
    {
        m_view.reset();
        if (m_held)
            ReleaseMutex(m_store.m_mutex);
        m_store.m_lock.Leave();
    }
    StoreAccess(const StoreAccess&) = delete;
    StoreAccess& operator=(const StoreAccess&) = delete;

    BOOL Open() const { return m_store.m_mapping != NULL; }
    // NULL when the block lock could not be had or the view not mapped.
    BYTE* View()
    {
        if (!m_held || m_store.m_mapping == NULL)
            return nullptr;
        if (!m_view)
            m_view.emplace(m_store.m_mapping);
        return m_view->View;
    }
    // The entry list over the data area; E_UNEXPECTED for a chain that does not hold.
    HRESULT List(PersistIpcServerMaps& list)
    {
        BYTE* Block = View();
        DWORD Capacity = StoreU32(Block, StoreCapacity);
        if (Capacity > m_store.m_blockSize - StoreData)
            return E_UNEXPECTED;
        return list.Create(Block + StoreData, Capacity);
    }

private:
    LvServerMapBaseStore& m_store;
    bool m_held = false;
    std::optional<MemoryMappedFileAccessor> m_view;
};
