// The provider's routines in the test's process: a fresh module state and
// registry values of the machine and the user.
#pragma once

#include "netprovider/plvnp.h"

#include "testing/plvtest.h"

#include <string>

// Base of the provider's test fixtures. Its registry helpers check their own calls, so a failed
// write shows up at the helper and not as a puzzling result later.
class NpTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first; zeroing the module afterwards drops flags, options and
        // process name left by an earlier test.
        PlvRootTest::SetUp();
        memset(&PlvNp_Module, 0, sizeof PlvNp_Module);
    }
    static HKEY Create(HKEY Root, const std::u16string& Path)
    {
        // Opens the key if it exists and creates it otherwise. The caller owns the handle and must
        // close it.
        HKEY Key = NULL;
        EXPECT_EQ(RegCreateKeyExW(Root, Path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                  &Key, nullptr),
                  ERROR_SUCCESS);
        return Key;
    }
    static void SetText(HKEY Root, const std::u16string& Path, const std::u16string& Name, const std::u16string& Text,
                        DWORD Type = REG_SZ)
    {
        HKEY Key = Create(Root, Path);
        // The size is in bytes and includes the closing null: "A,B" is stored as (3 + 1) * 2 = 8
        // bytes.
        EXPECT_EQ(RegSetValueExW(Key, Name.c_str(), 0, Type, (const BYTE*)Text.c_str(),
                                 (DWORD)(Text.size() + 1) * 2),
                  ERROR_SUCCESS);
        RegCloseKey(Key);
    }
    static void SetNumber(HKEY Root, const std::u16string& Path, const std::u16string& Name, DWORD Value)
    {
        HKEY Key = Create(Root, Path);
        EXPECT_EQ(RegSetValueExW(Key, Name.c_str(), 0, REG_DWORD, (const BYTE*)&Value, 4), ERROR_SUCCESS);
        RegCloseKey(Key);
    }
    static std::u16string Text(HKEY Root, const std::u16string& Path, const std::u16string& Name)
    {
        WCHAR Out[1024];
        // Absent values and failed reads both come back as "(missing)", which keeps them apart
        // from a stored empty text.
        return PlvNp_ReadString(Root, Path.c_str(), Name.c_str(), Out, 1024, u"(missing)") == ERROR_SUCCESS
                   ? std::u16string(Out)
                   : u"(missing)";
    }
    // Makes text printable in test messages; characters from 0x80 up become "?".
    static std::string Narrow(const std::u16string& Text)
    {
        std::string Out;
        for (char16_t C : Text)
            Out += C < 0x80 ? (char)C : '?';
        return Out;
    }
};
