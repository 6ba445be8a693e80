/*
 * Walks the subkeys of one key with RegEnumKeyExW, raising the index until ERROR_NO_MORE_ITEMS,
 * then checks that a short buffer and a handle lacking the enumerate right are both refused.
 */
#include "win32/win32.h"

#include "testing/plvtest.h"

#include <set>
#include <string>

namespace {
class KeyEnumTest : public PlvRootTest {};

TEST_F(KeyEnumTest, EnumeratesSubkeysByIndex)
{
    HKEY Key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\PlvEnum", 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              NULL, &Key, NULL),
              ERROR_SUCCESS);
    // Beta\Deeper creates both levels in one call, yet only Beta may be listed, since enumeration
    // reports direct children.
    for (const WCHAR* Name : {u"Alpha", u"Beta\\Deeper", u"Gamma"}) {
        HKEY Sub;
        ASSERT_EQ(RegCreateKeyExW(Key, Name, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_WRITE, NULL, &Sub, NULL),
                  ERROR_SUCCESS);
        RegCloseKey(Sub);
    }
    std::set<std::u16string> Names;
    WCHAR Name[16];
    DWORD Index = 0;
    for (;; Index++) {
        // Reset on each round because the call overwrites it: the buffer's room goes in, the
        // length without the terminator comes out, 5 for Alpha.
        DWORD Chars = 16;
        FILETIME Written = {};
        LSTATUS Result = RegEnumKeyExW(Key, Index, Name, &Chars, NULL, NULL, NULL, &Written);
        if (Result == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(Result, ERROR_SUCCESS);
        EXPECT_EQ(Chars, wcslen(Name));
        EXPECT_NE(Written.dwHighDateTime, 0u);
        Names.insert(Name);
    }
    // The set would hide a name returned twice; the count would not.
    EXPECT_EQ(Index, 3u);
    EXPECT_EQ(Names, (std::set<std::u16string>{u"Alpha", u"Beta", u"Gamma"}));

    DWORD Chars = 5;    // "Alpha" needs room for its terminator too
    EXPECT_EQ(RegEnumKeyExW(Key, 0, Name, &Chars, NULL, NULL, NULL, NULL), ERROR_MORE_DATA);
    RegCloseKey(Key);
    HKEY ReadOnly;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\PlvEnum", 0, KEY_QUERY_VALUE, &ReadOnly), ERROR_SUCCESS);
    Chars = 16;
    EXPECT_EQ(RegEnumKeyExW(ReadOnly, 0, Name, &Chars, NULL, NULL, NULL, NULL), ERROR_ACCESS_DENIED);
    RegCloseKey(ReadOnly);
}
}
