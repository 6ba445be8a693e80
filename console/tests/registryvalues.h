// Registry values a console component test sets up: the key made on the way.
#pragma once

#include "com/com.h"
#include "testing/plvtest.h"

#include <string>

// The ASSERT ends only this helper when the key cannot be made; the calling test runs on unless it
// checks for a fatal failure.
inline void TestRegistry_Set(HKEY Root, const WCHAR* Key, const WCHAR* Name, DWORD Type, const void* Data, DWORD Bytes)
{
    HKEY Opened = NULL;
    ASSERT_EQ(RegCreateKeyExW(Root, Key, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Opened, NULL), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(Opened, Name, 0, Type, (const BYTE*)Data, Bytes), ERROR_SUCCESS);
    RegCloseKey(Opened);
}

inline void TestRegistry_SetText(HKEY Root, const WCHAR* Key, const WCHAR* Name, const std::u16string& Text)
{
    // The size is in bytes and counts the terminating null: a text of two characters is stored as
    // (2 + 1) * 2 = 6 bytes.
    TestRegistry_Set(Root, Key, Name, REG_SZ, Text.c_str(), (DWORD)((Text.size() + 1) * sizeof(WCHAR)));
}

inline void TestRegistry_SetNumber(HKEY Root, const WCHAR* Key, const WCHAR* Name, DWORD Value)
{
    TestRegistry_Set(Root, Key, Name, REG_DWORD, &Value, sizeof Value);
}
