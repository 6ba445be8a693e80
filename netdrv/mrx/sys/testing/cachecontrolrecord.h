// A CACHECONTROL record as user mode fills it, for the tests of its
// directory-cache and read-cache parts.
#pragma once

#include "plvmrxio.h"

#include <cstring>
#include <string>

inline PlvCacheControlRecord PlvTest_CacheControlRecord(const char* Owner, ULONG Flags, ULONG Value = 5,
                                                        const std::u16string& Text = u"")
{
    PlvCacheControlRecord R{};
    R.Flags = Flags;
    strncpy(R.SysuserId.Name, Owner, sizeof R.SysuserId.Name);
    R.Value = Value;
    memcpy(R.Text, Text.data(), Text.size() * 2);
    return R;
}
