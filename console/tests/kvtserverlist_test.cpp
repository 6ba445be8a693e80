// The server list's copy for low-integrity readers: servers the source
// lost go, the others are refreshed value by value, lists are emptied
// before they are filled, and only "Count" missing or a key that cannot be
// opened stops the copy.
#include "console/kvtserverlist.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// Builds a server list under one registry key, copies it with WriteKvtServerList and reads the
// result under another. The small helpers take the base path first, so the same ones prepare and
// inspect both sides, and Copy makes the one call under test. Stale entries must be in the
// destination before Copy runs, since their removal or survival is what the tests look at. Both
// paths lie below Software\Test, so deleting that one key clears source and destination together.
const WCHAR SourcePath[] = u"Software\\Test\\Client\\LVKVT\\Servers";
const WCHAR DestinationPath[] = u"Software\\Test\\Low\\LVKVT\\Servers";

class KvtServerListTest : public PlvRootTest {
protected:
    // An empty Key means the base key itself, which the holder is given as a NULL sub-key; "Count"
    // of the whole list is written this way.
    static void Dword(const WCHAR* Base, const std::u16string& Key, const WCHAR* Name, DWORD Value)
    {
        RegistryKeyHolder(HKEY_CURRENT_USER, Base, Key.empty() ? NULL : Key.c_str()).WriteDword(Name, Value);
    }
    static void Text(const WCHAR* Base, const std::u16string& Key, const WCHAR* Name, const WCHAR* Value)
    {
        RegistryKeyHolder(HKEY_CURRENT_USER, Base, Key.empty() ? NULL : Key.c_str()).WriteString(Name, Value);
    }
    // A key that cannot be opened for reading for whatever reason counts as not existing.
    static bool Exists(const WCHAR* Base, const std::u16string& Key)
    {
        return RegistryKeyHolder(HKEY_CURRENT_USER, Base, Key.c_str()).Open(KEY_READ) == ERROR_SUCCESS;
    }
    // A failed read gives "(none)", so a missing value can be told from an empty text.
    static std::u16string TextOf(const WCHAR* Base, const std::u16string& Key, const WCHAR* Name)
    {
        WCHAR Value[300] = {};
        if (RegistryKeyHolder(HKEY_CURRENT_USER, Base, Key.c_str()).QueryString(Name, 300, Value) != ERROR_SUCCESS)
            return u"(none)";
        return Value;
    }
    // The holders are only constructed here, not opened or created, so a missing source key is met
    // by WriteKvtServerList itself and comes back as its result.
    static DWORD Copy()
    {
        RegistryKeyHolder Source(HKEY_CURRENT_USER, SourcePath, NULL);
        RegistryKeyHolder Destination(HKEY_CURRENT_USER, DestinationPath, NULL);
        return WriteKvtServerList(Source, Destination);
    }
};

TEST_F(KvtServerListTest, ServersTheSourceLostGoAndTheOthersAreRefreshed)
{
    Dword(SourcePath, u"", u"Count", 2);
    // Four sub-keys, of which two may arrive: 200 lies above the limit of servers, and "Other" has
    // no server number.
    for (const WCHAR* Server : {u"Server1", u"Server5", u"Server200", u"Other"}) {
        Text(SourcePath, Server, u"Title", Server);
        Dword(SourcePath, Server, u"Handle", 0x7700);
    }
    // A number that is no REG_DWORD, and the binary data of an item.
    Text(SourcePath, u"Server1", u"Version", u"7");
    // Zero bytes at the start and the end: a copy that treated the data as text would lose some of
    // them.
    const BYTE Blob[] = {0, 1, 2, 0xFF, 0};
    RegistryKeyHolder(HKEY_CURRENT_USER, SourcePath, u"Server1\\Licenses\\Pro").WriteString(u"DisplayName", u"Pro");
    {
        // RegSetValueExW needs a real handle, so the key is created through the holder first; the
        // block ends this holder before the copy runs.
        RegistryKeyHolder Item(HKEY_CURRENT_USER, SourcePath, u"Server1\\Licenses\\Pro");
        ASSERT_EQ(Item.Create(), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(Item.GetHandle(), u"Data", 0, REG_BINARY, Blob, sizeof Blob), ERROR_SUCCESS);
    }
    Dword(SourcePath, u"Server5\\UserInfo", u"Count", 1);
    Text(SourcePath, u"Server5\\UserInfo\\p0", u"Name", u"passwordExpiration");
    Dword(SourcePath, u"Server5\\UserInfo\\p0", u"Flags", 4);
    // Server1 and Server5 exist on both sides and must be overwritten; Server3 exists only here
    // and must go.
    for (const WCHAR* Server : {u"Server1", u"Server3", u"Server5"})
        Text(DestinationPath, Server, u"Title", u"stale");
    // This stale item sits inside a server that stays, so removing lost servers alone would not
    // remove it.
    Text(DestinationPath, u"Server1\\Licenses\\Gone", u"DisplayName", u"Gone");

    EXPECT_EQ(Copy(), 0u);
    EXPECT_EQ(RegistryKeyHolder(HKEY_CURRENT_USER, DestinationPath, NULL).QueryDword(u"Count", 0), 2u);
    EXPECT_EQ(TextOf(DestinationPath, u"Server1", u"Title"), u"Server1");
    EXPECT_EQ(TextOf(DestinationPath, u"Server5", u"Title"), u"Server5");
    EXPECT_FALSE(Exists(DestinationPath, u"Server3")) << "the source has no server 3";
    EXPECT_FALSE(Exists(DestinationPath, u"Server200")) << "128 servers at most";
    EXPECT_FALSE(Exists(DestinationPath, u"Other"));
    RegistryKeyHolder Server1(HKEY_CURRENT_USER, DestinationPath, u"Server1");
    EXPECT_EQ(Server1.QueryDword(u"Handle", 0), 0x7700u);
    DWORD Version = 0;
    // The destination never had a "Version", so a successful read could only come from the
    // source's text.
    EXPECT_NE(Server1.QueryValue(u"Version", &Version), ERROR_SUCCESS) << "a text is no number to copy";
    EXPECT_FALSE(Exists(DestinationPath, u"Server1\\Licenses\\Gone")) << "the list is emptied first";
    EXPECT_EQ(TextOf(DestinationPath, u"Server1\\Licenses\\Pro", u"DisplayName"), u"Pro");
    // The buffer is larger than the data, so surplus bytes would show. Size goes in as 16 and must
    // come back as 5.
    BYTE Copied[16] = {};
    DWORD Size = sizeof Copied, Type = 0;
    RegistryKeyHolder Item(HKEY_CURRENT_USER, DestinationPath, u"Server1\\Licenses\\Pro");
    ASSERT_EQ(Item.Open(KEY_READ), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryValueExW(Item.GetHandle(), u"Data", NULL, &Type, Copied, &Size), ERROR_SUCCESS);
    EXPECT_EQ(Type, (DWORD)REG_BINARY);
    // Strings built with explicit lengths compare size and content at once and do not stop at the
    // zero bytes.
    EXPECT_EQ(std::basic_string<BYTE>(Copied, Size), std::basic_string<BYTE>(Blob, sizeof Blob));
    EXPECT_EQ(TextOf(DestinationPath, u"Server5\\UserInfo\\p0", u"Name"), u"passwordExpiration");
    EXPECT_EQ(RegistryKeyHolder(HKEY_CURRENT_USER, DestinationPath, u"Server5\\UserInfo\\p0").QueryDword(u"Flags", 0), 4u);
    EXPECT_EQ(RegistryKeyHolder(HKEY_CURRENT_USER, DestinationPath, u"Server5\\UserInfo").QueryDword(u"Count", 0), 1u);
}

TEST_F(KvtServerListTest, ASourceWithoutServersOrCountLeavesTheDestinationsServers)
{
    struct Case {
        const char* Name;
        bool WithCount;
        DWORD Result;
    } const Cases[] = {
        {"no server sub-key", true, ERROR_NO_MORE_ITEMS},
        {"no Count", false, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Test");
        // In the second row "Other" takes the place of "Count", so that the source key exists and
        // only the value is missing.
        Dword(SourcePath, u"", C.WithCount ? u"Count" : u"Other", 0);
        Text(DestinationPath, u"Server2", u"Title", u"kept");
        // Without any server sub-key the copy ends with ERROR_NO_MORE_ITEMS, and Server2 stays
        // even though the source does not have it.
        EXPECT_EQ(Copy(), C.Result);
        EXPECT_EQ(TextOf(DestinationPath, u"Server2", u"Title"), u"kept");
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Test");
    // Both keys are gone here; a missing source key gives the same code as a missing "Count".
    EXPECT_EQ(Copy(), (DWORD)ERROR_FILE_NOT_FOUND) << "no source key";
}

}
