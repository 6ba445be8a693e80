// Holders of one file, event-log or module handle, closed with the holder,
// so an error path frees what it opened without a close on every branch.
#pragma once

#include "win32/win32.h"
#include "win32/win32evtlog.h"

class LvFileHandle {
public:
    explicit LvFileHandle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
    ~LvFileHandle()
    {
        if (IsValid())
            CloseHandle(m_handle);
    }
    LvFileHandle(const LvFileHandle&) = delete;
    LvFileHandle& operator=(const LvFileHandle&) = delete;

    BOOL IsValid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != NULL; }
    HANDLE Get() const { return m_handle; }
    // Closes what is held and takes the new handle.
    void Reset(HANDLE handle = INVALID_HANDLE_VALUE)
    {
        if (IsValid())
            CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle;
};

// A handle that a routine of its own closes; NULL holds none.
template <typename T, BOOL (*Close)(T)> class LvClosingHandle {
public:
    explicit LvClosingHandle(T handle = NULL) : m_handle(handle) {}
    ~LvClosingHandle()
    {
        if (m_handle != NULL)
            Close(m_handle);
    }
    LvClosingHandle(const LvClosingHandle&) = delete;
    LvClosingHandle& operator=(const LvClosingHandle&) = delete;

    T Get() const { return m_handle; }
    // Closes what is held and takes the new handle.
    void Reset(T handle = NULL)
    {
        if (m_handle != NULL)
            Close(m_handle);
        m_handle = handle;
    }

private:
    T m_handle;
};

using LvEventLogHandle = LvClosingHandle<HANDLE, CloseEventLog>;
using LvModuleHandle = LvClosingHandle<HMODULE, FreeLibrary>;
