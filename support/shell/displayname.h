// A display name as a shell folder answers it (a STRRET and the item id it
// may point into), converted to a wide text once and kept until freed.
#pragma once

#include "shell/strret.h"

class LvsupStrRet {
public:
    LvsupStrRet() = default;
    LvsupStrRet(const LvsupStrRet&) = delete;
    LvsupStrRet& operator=(const LvsupStrRet&) = delete;
    virtual ~LvsupStrRet();

    // Gives the converted text (and a text the STRRET still holds) back to
    // the shell allocator.
    virtual void Free();
    // The converted text, now the caller's (CoTaskMemFree); NULL when there
    // is none.
    virtual LPWSTR Detach();

    // The STRRET a folder fills for the item; what was held is freed.
    STRRET* Receive(PCUITEMID_CHILD item);
    // At most n - 1 characters of the text and a zero: the characters
    // copied, 0 (the buffer empty) without a STRRET or when it cannot be
    // converted.
    int CopyTo(WCHAR* buffer, int n);

private:
    bool Convert();

    STRRET m_value = {};
    PCUITEMID_CHILD m_item = NULL;
    bool m_received = false;
    LPWSTR m_text = NULL;
};
