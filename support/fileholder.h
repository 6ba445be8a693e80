// A holder of one file handle, closed with the holder, so an error path
// frees what it opened without a CloseHandle on every branch.
#pragma once

#include "win32/win32.h"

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

private:
    HANDLE m_handle;
};
