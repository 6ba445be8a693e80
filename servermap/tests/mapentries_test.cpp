// Single fields, flags and strings of a store entry, with the logoff rule
// that empties a map's secrets once its last logon is given back.
#include "servermap/mapstore.h"

#include "support/bstring.h"
#include "support/regkey.h"

#include "testing/plvtest.h"

#include <memory>
#include <string>

namespace {

// Each test starts from an open store with one logged-on map that has a title, a token and a
// credential. Fields are changed through the store's calls by handle and number, then read back in
// two ways: through the matching getter, and from a full copy made by Loaded, which shows where in
// the entry the value landed. Changes stay in the store, so within a test the order of calls
// matters; lock and logout in particular follow from fields set earlier.
class MapEntriesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        LVClientRegistryKey(u"LvKvt\\Settings").SetDword(u"CanWarnServerMapError", 0);
        // The store must be open before AddMap can write to it.
        ASSERT_TRUE(Store.OpenIpcStore());
        AddMap(Handle);
    }
    // A logged-on map with its secrets.
    void AddMap(DWORD handle)
    {
        LVSERVERMAPINFO Map;
        Map.Set<DWORD>(MapHandle, handle);
        Map.Set<SHORT>(MapLogonCount, 1);
        Map.Set<WORD>(MapStateLow, 0x0400);
        Map.Text(SlotTitle).SetText(u"Title");
        Map.Text(SlotAuthToken).SetText(u"token-text");
        Map.WebLogonCred().SetBytes("cred", 4);
        ASSERT_EQ(Store.UpdateEntry(0, &Map, nullptr), S_OK);
    }
    LVSERVERMAPINFO Loaded(DWORD handle = 0)
    {
        LVSERVERMAPINFO Map;
        // The handle in the map is the search key for LoadEntry; 0 stands for the fixture's own
        // map.
        Map.Set<DWORD>(MapHandle, handle != 0 ? handle : Handle);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(Store.LoadEntry(&Map), S_OK);
        return Map;
    }
    const DWORD Handle = 0x1234;
    LvServerMapBaseStore Store;
};

TEST_F(MapEntriesTest, LastLogonGivenBackLogsOutAndEmptiesTheSecrets)
{
    // Value 2 replaces the logon count and value 3 adds to it as a signed number, so -1 takes one
    // logon away. Both ways down to 0 must end in the same state.
    struct Case {
        const char* What;
        DWORD Value;
        DWORD In;
    } Cases[] = {{"count set to 0", 2, 0}, {"-1 added to 1", 3, (DWORD)-1}};
    DWORD Next = 0x5000;
    for (const Case& C : Cases) {
        // A new handle, 0x5001 and then 0x5002, so the second case does not meet a map that is
        // already logged out.
        AddMap(++Next);
        EXPECT_EQ(Store.SetEntryValue(Next, C.Value, C.In), S_OK) << C.What;
        LVSERVERMAPINFO Map = Loaded(Next);
        EXPECT_EQ(Map.Get<SHORT>(MapLogonCount), 0) << C.What;
        // The whole word is compared: bit 0x0400 from AddMap must be gone and bit 0x0001 set.
        EXPECT_EQ(Map.Get<WORD>(MapStateLow), 0x0001) << C.What;
        EXPECT_EQ(Map.Text(SlotAuthToken).GetLength(), 0) << C.What;
        EXPECT_TRUE(Map.WebLogonCred().Bytes().empty()) << C.What;
        EXPECT_EQ(std::u16string(Map.Text(SlotTitle).GetText()), u"Title") << C.What;
    }
    // A count that stays above 0 keeps them and clears the logged-out bit.
    EXPECT_EQ(Store.SetEntryValue(Handle, 3, 1), S_OK);
    LVSERVERMAPINFO Map = Loaded();
    EXPECT_EQ(Map.Get<SHORT>(MapLogonCount), 2);
    EXPECT_EQ(std::u16string(Map.Text(SlotAuthToken).GetText()), u"token-text");
    DWORD Out = 0;
    // Value 3 can be written but not read, as it is a change and not a field.
    EXPECT_EQ(Store.GetEntryValue(Handle, 3, &Out), E_NOTIMPL);
    EXPECT_EQ(Store.GetEntryValue(Handle, 15, &Out), E_NOTIMPL);
    EXPECT_EQ(Store.GetEntryValue(0, 0, &Out), E_INVALIDARG);
    EXPECT_EQ(Store.GetEntryValue(0x999, 0, &Out), E_INVALIDARG);
}

TEST_F(MapEntriesTest, ValuesRoundTripAndTheStateWordMarksLockAndLogout)
{
    // Values 1, 7, 9 and 10 keep the low 16 bits: 0x12345605 reads back as 0x5605 and 0x10002 as
    // 2. The cases share one map, and the 2 left in value 9 is needed further down.
    struct Case {
        DWORD Value;
        DWORD In;
        DWORD Out;
    } Cases[] = {{0, 0xAABBCCDD, 0xAABBCCDD}, {1, 0x12345605, 0x5605},     {4, 77, 77},
                 {6, 0x5678, 0x5678},         {7, 0xFFFF0001, 0x0001},     {8, 9, 9},
                 {9, 0x10002, 0x0002},        {10, 0x10007, 0x0007},       {11, 0x33, 0x33},
                 {12, 3600, 3600},            {13, 0xFFFFFFFE, 0xFFFFFFFE}, {14, 0x01020304, 0x01020304}};
    for (const Case& C : Cases) {
        DWORD Out = 0;
        EXPECT_EQ(Store.SetEntryValue(Handle, C.Value, C.In), S_OK) << C.Value;
        EXPECT_EQ(Store.GetEntryValue(Handle, C.Value, &Out), S_OK) << C.Value;
        EXPECT_EQ(Out, C.Out) << C.Value;
    }
    // 0xFFFFFFFE is widened to 64 bits as a signed number, giving -2; widened without sign it
    // would be 4294967294.
    EXPECT_EQ(Loaded().Get<LONGLONG>(MapLastLogonTime), -2);
    // Value 5: the protection mark set above locks the map, count 1 keeps it logged in.
    DWORD State = 0;
    EXPECT_EQ(Store.SetEntryValue(Handle, 5, 0x00030000 | 0x0456), S_OK);
    EXPECT_EQ(Store.GetEntryValue(Handle, 5, &State), S_OK);
    // The low word comes back as given, but the high word does not: 3 was written and 2 is read,
    // because the lock and logout bits follow the entry's own fields.
    EXPECT_EQ(State, 0x00020456u);
    EXPECT_EQ(Loaded().Get<WORD>(MapStateLow), 0x0002);
    // With value 9 at 0 the lock bit goes, and with the count at 0 the logout bit comes, so the
    // high word turns from 2 into 1.
    EXPECT_EQ(Store.SetEntryValue(Handle, 9, 0), S_OK);
    EXPECT_EQ(Store.SetEntryValue(Handle, 2, 0), S_OK);
    EXPECT_EQ(Store.GetEntryValue(Handle, 5, &State), S_OK);
    EXPECT_EQ(State >> 16, 0x0001u);
}

TEST_F(MapEntriesTest, FlagsAndStrings)
{
    struct Case {
        DWORD Flag;
        DWORD Offset;
        WORD Bit;
    } Cases[] = {{0, MapDataLow, 0x0400},  {1, MapStateLow, 0x8000}, {2, MapStateLow, 0x0001},
                 {5, MapStateLow, 0x0004}, {6, MapStateLow, 0x0008}, {7, MapStateLow, 0x4000}};
    for (const Case& C : Cases) {
        // Starts at 2, which neither answer can be, so a getter that writes nothing is noticed.
        DWORD Out = 2;
        EXPECT_EQ(Store.SetEntryFlag(Handle, C.Flag, 1), S_OK);
        EXPECT_EQ(Store.GetEntryFlag(Handle, C.Flag, &Out), S_OK);
        EXPECT_EQ(Out, 1u) << C.Flag;
        // Checks the bit in the entry itself; a setter and getter that agreed on a wrong bit would
        // pass the check above.
        EXPECT_NE(Loaded().Get<WORD>(C.Offset) & C.Bit, 0) << C.Flag;
        EXPECT_EQ(Store.SetEntryFlag(Handle, C.Flag, 0), S_OK);
        EXPECT_EQ(Loaded().Get<WORD>(C.Offset) & C.Bit, 0) << C.Flag;
    }
    DWORD Out = 0;
    // Flag 4 refuses to be set but can be read, and reads 0.
    EXPECT_EQ(Store.SetEntryFlag(Handle, 4, 1), E_NOTIMPL);
    EXPECT_EQ(Store.GetEntryFlag(Handle, 4, &Out), S_OK);
    EXPECT_EQ(Out, 0u);
    // Any value other than 0 counts as set: 9 goes in and 1 comes out.
    EXPECT_EQ(Store.SetEntryFlag(Handle, 3, 9), S_OK);
    EXPECT_EQ(Store.GetEntryFlag(Handle, 3, &Out), S_OK);
    EXPECT_EQ(Out, 1u);

    // String 0 is the title, 5 the token; a longer title moves into a rebuilt block.
    LVSERVERMAPPROP_STR Text;
    Text.SetText(u"A title longer than the first");
    EXPECT_EQ(Store.SetEntryString(Handle, 0, Text), S_OK);
    LvBstr Read;
    EXPECT_EQ(Store.GetEntryStringText(Handle, 0, Read.Put()), S_OK);
    EXPECT_EQ(std::u16string(Read.Get()), u"A title longer than the first");
    // Emptied before the variable serves as an out parameter again.
    Read.Reset();
    EXPECT_EQ(Store.GetEntryStringText(Handle, 5, Read.Put()), S_OK);
    // The token must survive the rebuilding that the longer title caused.
    EXPECT_EQ(std::u16string(Read.Get()), u"token-text");
    EXPECT_EQ(Store.GetEntryString(Handle, 10, Text), E_NOTIMPL);
    EXPECT_EQ(Store.ClearEntryCredential(Handle), S_OK);
    EXPECT_TRUE(Loaded().WebLogonCred().Bytes().empty());
    // S_FALSE is the answer no. It is compared exactly because SUCCEEDED would accept it just like
    // S_OK.
    EXPECT_EQ(Store.HasMapDataVersion(Handle), S_FALSE);
}

TEST_F(MapEntriesTest, TimesOfAnEntryAndOfTheSpareEntry)
{
    // The time needs more than 32 bits, so a shortened value would show.
    EXPECT_EQ(Store.SetEntryTime(Handle, 0x123456789LL), S_OK);
    EXPECT_EQ(Loaded().Get<LONGLONG>(MapLastLogonTime), 0x123456789LL);
    LONGLONG Old = 5;
    // No map has been removed yet, so there is no spare entry and the call is refused.
    EXPECT_EQ(Store.SetSpareEntryTime(7, &Old), E_INVALIDARG);
    LVSERVERMAPINFO Other;
    Other.Set<DWORD>(MapHandle, 0x99);
    ASSERT_EQ(Store.UpdateEntry(0, &Other, nullptr), S_OK);
    // Removing the first map while the other stays gives the store its spare entry.
    ASSERT_EQ(Store.RemoveEntry(0, Handle), S_OK);
    EXPECT_EQ(Store.SetSpareEntryTime(7, &Old), S_OK);
    // The former time is handed out as 0, neither the 5 put in beforehand nor the time the removed
    // map had.
    EXPECT_EQ(Old, 0);
    EXPECT_EQ(Store.SetSpareEntryTime(0, &Old), S_OK);
    // Each call returns the time it replaces, here the 7 from the call before.
    EXPECT_EQ(Old, 7);
}

}  // namespace
