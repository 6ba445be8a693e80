// The server list in the registry: entries read with their defaults, bad
// entries dropped, host links and twin handles mended on load, saves that
// write only what they should, and maps that did not fit the block kept.
#include "servermap/mapstore.h"
#include "servermap/registrylist.h"

#include "support/regkey.h"

#include "testing/plvtest.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// The helpers meet the same registry key from two sides. Entry writes raw values by the full path
// under HKEY_CURRENT_USER, while Read and Names go through the server list's own code with the
// path relative to the client's key. A test can therefore set up what the code must read, or check
// what it wrote.
class RegistryListTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        LVClientRegistryKey(u"LvKvt\\Settings").SetDword(u"CanWarnServerMapError", 0);
    }
    // An entry Server<n> with these texts and numbers.
    static void Entry(int n, std::vector<std::pair<const WCHAR*, const WCHAR*>> texts,
                      std::vector<std::pair<const WCHAR*, DWORD>> numbers)
    {
        std::u16string Path = u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server";
        std::string Digits = std::to_string(n);
        // The digits are ASCII, so widening them one char at a time gives correct UTF-16.
        Path += std::u16string(Digits.begin(), Digits.end());
        RegistryKey Key(HKEY_CURRENT_USER, Path.c_str());
        // A failed ASSERT returns from this helper only. The test is marked as failed but runs on.
        ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
        // The pairs hold the name first and the value second, but SetString takes the value first,
        // so the two are swapped here. SetDword below takes the name first.
        for (const auto& Text : texts)
            Key.SetString(Text.second, Text.first);
        for (const auto& Number : numbers)
            Key.SetDword(Number.first, Number.second);
    }
    static LVSERVERMAPINFO Read(int n, HRESULT Expected = S_OK)
    {
        // Both the number and the matching name must be filled in before the call, since no
        // enumeration has set them here.
        PersistRegistryServerMap Entry;
        Entry.Number = n;
        std::string Digits = std::to_string(n);
        Entry.Name = u"Server" + std::u16string(Digits.begin(), Digits.end());
        LVSERVERMAPINFO Map;
        LONG Status = -1;
        EXPECT_EQ(Entry.Read(u"LvKvt\\Servers", Map, &Status), Expected) << n;
        return Map;
    }
    static std::vector<std::u16string> Names()
    {
        std::vector<PersistRegistryServerMap> Entries;
        ServerMapRegistry_Enumerate(u"LvKvt\\Servers", Entries);
        std::vector<std::u16string> Out;
        for (const auto& E : Entries)
            Out.push_back(E.Name);
        return Out;
    }
    // The maps the store holds, by handle.
    static std::vector<DWORD> Handles(LvServerMapBaseStore& Store)
    {
        std::vector<DWORD> Out;
        // Walks the positions until the store reports a failure, which marks the end. A success
        // other than S_OK is a position without a map, so it is skipped rather than ending the
        // walk.
        for (DWORD Position = 0; Position < 128; Position++) {
            DWORD Handle = 0;
            HRESULT Hr = Store.GetEntryHandle(Position, &Handle);
            if (FAILED(Hr))
                break;
            if (Hr == S_OK)
                Out.push_back(Handle);
        }
        return Out;
    }
};

TEST_F(RegistryListTest, EntriesReadWithTheirDefaults)
{
    // Only the low byte of Data is expected to change on reading: 0x00011412 comes back as
    // 0x00011403, where 3 is the number of the entry. State comes back exactly as stored.
    Entry(3, {{u"Title", u"Docs"}, {u"BaseURL", u"https://docs.example:8443/lv/"}},
          {{u"Handle", 0x100}, {u"State", 0x00020005}, {u"Data", 0x00011412}});
    Entry(4, {{u"Title", u"Plain"}, {u"BaseURL", u"http://plain.example/lv/"}}, {{u"Handle", 0x200}});
    Entry(5, {{u"Title", u"No address"}}, {{u"Handle", 0x10000000}});
    LVSERVERMAPINFO Map = Read(3);
    // No server name is stored in the entry. It is taken from BaseURL, without the scheme, the
    // port 8443 or the path.
    EXPECT_EQ(std::u16string(Map.Text(SlotServerName).GetText()), u"docs.example");
    EXPECT_EQ(Map.Get<WORD>(MapVersion), 0x605);
    EXPECT_EQ(Map.Get<WORD>(MapRevision), 0);
    EXPECT_EQ(Map.State(), 0x00020005u);
    EXPECT_EQ(Map.Data(), 0x00011403u);
    EXPECT_EQ(Map.Get<LONG>(MapDefaultLocale), -1);
    EXPECT_EQ(std::u16string(Read(4).Text(SlotServerName).GetText()), u"plain.example");
    Map = Read(5);
    // The version defaults depend on the address. Entry 3 has a BaseURL and no stored version,
    // which gives 0x605 and revision 0; entry 5 has no BaseURL, which gives 0 and 0xFFFF, a
    // placeholder text for the address and an empty server name.
    EXPECT_EQ(Map.Get<WORD>(MapVersion), 0);
    EXPECT_EQ(Map.Get<WORD>(MapRevision), 0xFFFF);
    EXPECT_EQ(std::u16string(Map.Text(SlotBaseURL).GetText()), u"(Unspecified)");
    EXPECT_EQ(std::u16string(Map.Text(SlotServerName).GetText()), u"");
}

TEST_F(RegistryListTest, LoadDropsUntitledEntriesAndMendsLinksAndTwins)
{
    Entry(0, {{u"Title", u"Host"}, {u"BaseURL", u"http://h/"}}, {{u"Handle", 500}, {u"FolderType", 1}, {u"UserHandle", 9}});
    // HostHandle 4242 belongs to no entry. The folder has the same BaseURL as Server0, and after
    // the load its link is expected to be Server0's handle, 500.
    Entry(1, {{u"Title", u"Folder"}, {u"BaseURL", u"http://h/"}},
          {{u"Handle", 600}, {u"FolderType", 2}, {u"HostHandle", 4242}, {u"UserHandle", 9}});
    // The placeholder text counts as no title, just like the title missing altogether from entry
    // 3.
    Entry(2, {{u"Title", u"(Unspecified)"}}, {{u"Handle", 700}});
    Entry(3, {}, {{u"Handle", 800}});
    Entry(4, {{u"Title", u"Twin A"}}, {{u"Handle", 900}});
    Entry(5, {{u"Title", u"Twin B"}}, {{u"Handle", 900}});
    LvServerMapBaseStore Store;
    ASSERT_TRUE(Store.OpenIpcStore());
    LONG Status = -1;
    ASSERT_EQ(Store.LoadFromRegistry(FALSE, &Status), S_OK);
    // The names are read from the registry again, so the untitled entries 2 and 3 are gone from
    // there too, not merely left out of the store.
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Server0", u"Server1", u"Server4", u"Server5"}));
    // Of the twins with handle 900, the earlier entry, Server4, gets a new handle and Server5
    // keeps the old one. The new one is 499, one below the lowest handle in the list, 500.
    EXPECT_EQ(Handles(Store), (std::vector<DWORD>{500, 600, 499, 900}));
    DWORD Value = 0;
    EXPECT_EQ(Store.GetEntryValue(600, 6, &Value), S_OK);
    EXPECT_EQ(Value, 500u);
    EXPECT_EQ(Store.GetEntryValue(500, 8, &Value), S_OK);
    EXPECT_EQ(Value, 0u);
    EXPECT_EQ(Store.GetEntryFlag(900, 2, &Value), S_OK);
    EXPECT_EQ(Value, 1u);
    // The changed handle was written back.
    EXPECT_EQ(Read(4).Get<DWORD>(MapHandle), 499u);
    // Filled once, the default list's block loads nothing more.
    Entry(6, {{u"Title", u"Late"}}, {{u"Handle", 1000}});
    EXPECT_EQ(Store.LoadFromRegistry(FALSE, &Status), S_OK);
    EXPECT_EQ(Store.GetEntryCount(), 4u);
    // TRUE reads the registry again although the block is filled. The count goes from 4 to 5, so
    // the four maps already held are not added a second time.
    EXPECT_EQ(Store.LoadFromRegistry(TRUE, &Status), S_OK);
    EXPECT_EQ(Store.GetEntryCount(), 5u);
}

TEST_F(RegistryListTest, SavesWriteTheMapsAndOnlyTheDataVersionWhenAsked)
{
    LvServerMapBaseStore Store;
    ASSERT_TRUE(Store.OpenIpcStore());
    LONG Status = -1;
    ASSERT_EQ(Store.LoadFromRegistry(FALSE, &Status), S_OK);
    LVSERVERMAPINFO Map;
    Map.Set<DWORD>(MapHandle, 77);
    // This number decides which entry the map is saved to: 2 makes it Server2.
    Map.Set<WORD>(MapDataLow, 2);
    Map.Set<DWORD>(MapDataVersionOffset, 4);
    Map.Text(SlotTitle).SetText(u"Saved");
    Map.Text(SlotAuthToken).SetText(u"not for the registry");
    Map.Locales().SetLocales({{u"en", u"English"}});
    Map.Set<LONG>(MapDefaultLocale, 0);
    ASSERT_EQ(Store.UpdateEntry(0, &Map, nullptr), S_OK);
    // Written after the load, so the store has never seen it. The save removes such an entry,
    // which is why Server2 alone is left.
    Entry(9, {{u"Title", u"Stale"}}, {{u"Handle", 5}});
    ASSERT_EQ(Store.SaveToRegistry(0, &Status), S_OK);
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Server2"}));
    LVSERVERMAPINFO Back = Read(2);
    EXPECT_EQ(std::u16string(Back.Text(SlotTitle).GetText()), u"Saved");
    // An entry without a stored locale reads as -1, so the 0 shows that the value was really
    // written.
    EXPECT_EQ(Back.Get<LONG>(MapDefaultLocale), 0);
    WCHAR Token[64];
    RegistryKey Key(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server2");
    // The token was set on the map in the store, but the save leaves it out of the registry.
    EXPECT_NE(Key.QueryString(u"AuthToken", 64, Token), ERROR_SUCCESS);

    PersistRegistryServerMap Entry2;
    Entry2.Number = 2;
    Entry2.Name = u"Server2";
    Map.Text(SlotTitle).SetText(u"Other");
    Map.Set<DWORD>(MapDataVersionOffset, 9);
    // With 1 as the third argument, only the data version is written. The version becomes 9, while
    // the title stays "Saved" although the map passed in says "Other".
    ASSERT_EQ(Entry2.Write(u"LvKvt\\Servers", Map, 1, &Status), S_OK);
    Back = Read(2);
    EXPECT_EQ(Back.Get<DWORD>(MapDataVersionOffset), 9u);
    EXPECT_EQ(std::u16string(Back.Text(SlotTitle).GetText()), u"Saved");

    DWORD Token2 = 0;
    ASSERT_EQ(Store.Protect(&Token2), S_OK);
    // Once Protect has given out a token, a save must bring that same token; one more than it is
    // refused. The earlier save passed with 0 because the store was not yet protected.
    EXPECT_EQ(Store.SaveToRegistry(Token2 + 1, &Status), E_ACCESSDENIED);
    EXPECT_EQ(Status, -504);
}

TEST_F(RegistryListTest, MapsThatDidNotFitTheBlockKeepTheirEntries)
{
    // Three large maps, of which the smallest block holds two.
    std::u16string Long(4000, u'x');
    // Each map carries four texts of 4000 characters, which is 32000 bytes in UTF-16, so the third
    // map would bring the texts alone to 96000 bytes.
    for (int n = 0; n < 3; n++)
        Entry(n,
              {{u"Title", u"Big"},
               {u"Proxy", Long.c_str()},
               {u"WipDir", Long.c_str()},
               {u"Domain", Long.c_str()},
               {u"UserName", Long.c_str()}},
              {{u"Handle", (DWORD)(10 + n)}});
    // The size is set before the store is opened, so that it is in place when the block is made.
    LVClientRegistryKey(u"LvKvt\\Servers").SetDword(u"MapStorageSize", StoreMinimumSize);
    LvServerMapBaseStore Store;
    ASSERT_TRUE(Store.OpenIpcStore());
    LONG Status = -1;
    // A map that finds no room does not make the load fail.
    ASSERT_EQ(Store.LoadFromRegistry(FALSE, &Status), S_OK);
    EXPECT_EQ(Handles(Store), (std::vector<DWORD>{10, 11}));
    ASSERT_EQ(Store.SaveToRegistry(0, &Status), S_OK);
    // Server2 is not in the store when it saves, just like the stale entry in the test before, but
    // this one was met during the load and has to survive. Its handle is still 10 + 2.
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Server0", u"Server1", u"Server2"}));
    EXPECT_EQ(Read(2).Get<DWORD>(MapHandle), 12u);
}

}  // namespace

namespace {

TEST_F(RegistryListTest, DataVersionAndSchemaVersionOfOneMap)
{
    LvServerMapBaseStore Store;
    ASSERT_TRUE(Store.OpenIpcStore());
    LONG Status = -1;
    ASSERT_EQ(Store.LoadFromRegistry(FALSE, &Status), S_OK);
    LVSERVERMAPINFO Map;
    Map.Set<DWORD>(MapHandle, 31);
    Map.Set<WORD>(MapDataLow, 7);
    Map.Text(SlotTitle).SetText(u"Seven");
    Map.Text(SlotClassSchemaVersion).SetText(u"schema-12");
    ASSERT_EQ(Store.UpdateEntry(0, &Map, nullptr), S_OK);
    // Bit 0 writes the version alone, once.
    EXPECT_EQ(Store.SetMapDataVersion(31, 1), S_OK);
    EXPECT_EQ(Store.HasMapDataVersion(31), S_OK);
    RegistryKey Key(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server7");
    EXPECT_EQ(Key.QueryDword(u"MapDataVersion", 0), 1u);
    WCHAR Text[64];
    EXPECT_NE(Key.QueryString(u"Title", 64, Text), ERROR_SUCCESS);
    // The version is already in the entry, so nothing is left to write and the result is S_FALSE,
    // which still counts as success.
    EXPECT_EQ(Store.SetMapDataVersion(31, 1), S_FALSE);
    EXPECT_EQ(Store.SaveClassSchemaVersion(31), S_OK);
    ASSERT_EQ(Key.QueryString(u"ClassSchemaVersion", 64, Text), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Text), u"schema-12");
    // Without bit 0 the whole entry is written.
    EXPECT_EQ(Store.SetMapDataVersion(31, 0), S_OK);
    EXPECT_EQ(std::u16string(Read(7).Text(SlotTitle).GetText()), u"Seven");
    // No map in the store has the handle 99.
    EXPECT_EQ(Store.SetMapDataVersion(99, 0), E_INVALIDARG);
}

}  // namespace
