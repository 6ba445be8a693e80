// Folder and file maps through the control device, as two users: each
// reaches the records of his own key only.
#include "ioctl.h"

#include "loggedondriver.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

class FolderMapControlTest : public PlvLoggedOnDriverTest {
protected:
    // The u32 answer of a call that must succeed.
    ULONG Word(ULONG Code, const std::vector<UCHAR>& In)
    {
        std::vector<UCHAR> Out;
        ULONG_PTR Information = 0;
        EXPECT_EQ(Call(Code, In, 4, &Out, &Information), STATUS_SUCCESS);
        EXPECT_EQ(Information, 4u);
        ULONG Value = 0xFFFFFFFF;
        memcpy(&Value, Out.data(), 4);
        return Value;
    }
    static std::vector<UCHAR> Record(const char* Owner, const std::u16string& Handle, const std::u16string& Display,
                                     ULONG Flags)
    {
        std::vector<UCHAR> Bytes(PLV_MAP_FIXED_SIZE + Display.size() * 2, 0);
        PlvMapRecord Head{};
        Head.Size = (ULONG)Bytes.size();
        strncpy(Head.SysuserId.Name, Owner, sizeof Head.SysuserId.Name);
        Head.Flags = Flags;
        Head.MapHandle = 5;
        memcpy(Head.ObjectHandle, Handle.data(), Handle.size() * 2);
        memcpy(Bytes.data(), &Head, offsetof(PlvMapRecord, DisplayName));
        memcpy(Bytes.data() + offsetof(PlvMapRecord, DisplayName), Display.data(), Display.size() * 2);
        return Bytes;
    }
    // A selector with a name behind its head.
    static std::vector<UCHAR> Selector(const char* Owner, ULONG Flags, USHORT Index = 0,
                                       const std::u16string& Name = u"")
    {
        std::vector<UCHAR> Bytes(sizeof(PlvMapSelector) + Name.size() * 2 + 2, 0);
        PlvMapSelector Head{};
        strncpy(Head.SysuserId.Name, Owner, sizeof Head.SysuserId.Name);
        Head.StartPosition = Index;
        Head.LookupFlags = Flags;
        Head.Handle = 5;
        memcpy(Bytes.data(), &Head, offsetof(PlvMapSelector, Name));
        memcpy(Bytes.data() + offsetof(PlvMapSelector, Name), Name.data(), Name.size() * 2);
        return Bytes;
    }

};

// The five codes of each list, and the selector flag that picks the kind
// of the records added (none for file maps).
struct Codes {
    const char* List;
    ULONG Add, Remove, Count, Get, Clear;
    ULONG RecordFlags, KindFlag;
    const char16_t* Handle;
};
const Codes Lists[] = {
    {"folder maps", IOCTL_PLVMRX_ADDFOLDERMAP, IOCTL_PLVMRX_REMOVEFOLDERMAP, IOCTL_PLVMRX_COUNTFOLDERMAPS,
     IOCTL_PLVMRX_GETFOLDERMAP, IOCTL_PLVMRX_CLEARFOLDERMAPS, PLV_FOLDERMAP_SHARE, MAPSELECT_SHARES, u"Collection-7"},
    {"file maps", IOCTL_PLVMRX_ADDFILEMAP, IOCTL_PLVMRX_REMOVEFILEMAP, IOCTL_PLVMRX_COUNTFILEMAPS,
     IOCTL_PLVMRX_GETFILEMAP, IOCTL_PLVMRX_CLEARFILEMAPS, 0, 0, u"Document-45"},
};

}  // namespace

// A user's map added, counted, read back by index and by handle, removed
// and cleared; the selector must name the map by handle. The records left
// behind at the end are freed by the unload.
TEST_F(FolderMapControlTest, MapsOfTheirOwnUserThroughTheControlDevice)
{
    for (const Codes& L : Lists) {
        SCOPED_TRACE(L.List);
        std::vector<UCHAR> Docs = Record("ALICE", L.Handle, u"Docs", L.RecordFlags);
        std::vector<UCHAR> Out;
        ULONG_PTR Information = 0;
        // Too short a reply buffer: the record is added all the same.
        EXPECT_EQ(Call(L.Add, Docs, 2), STATUS_INFO_LENGTH_MISMATCH);
        EXPECT_EQ(Word(L.Add, Docs), 0u);
        EXPECT_EQ(Word(L.Add, Record("ALICE", L.Handle, u"Papers", L.RecordFlags)), 2u);
        EXPECT_EQ(Word(L.Add, Record("ALICE", u"Collection-8", u"More", 0)), 1u);

        EXPECT_EQ(Call(L.Count, Selector("ALICE", L.KindFlag), 4), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(Word(L.Count, Selector("ALICE", MAPSELECT_HANDLE | L.KindFlag)), L.KindFlag != 0 ? 1u : 2u);
        // Folder maps: a selector naming neither kind counts none.
        EXPECT_EQ(Word(L.Count, Selector("ALICE", MAPSELECT_HANDLE)), L.KindFlag != 0 ? 0u : 2u);

        std::vector<UCHAR> Papers = Record("ALICE", L.Handle, u"Papers", L.RecordFlags);
        ASSERT_EQ(Call(L.Get, Selector("ALICE", MAPSELECT_HANDLE | L.KindFlag), 512, &Out, &Information),
                  STATUS_SUCCESS);
        ASSERT_EQ(Information, Papers.size());
        EXPECT_EQ(memcmp(Out.data(), Papers.data(), Papers.size()), 0);
        EXPECT_EQ(Call(L.Get, Selector("ALICE", MAPSELECT_HANDLE | MAPSELECT_BY_NAME | L.KindFlag, 0, L.Handle), 512,
                       &Out, &Information),
                  STATUS_SUCCESS);
        EXPECT_EQ(Information, Papers.size());
        EXPECT_EQ(Call(L.Get, Selector("ALICE", MAPSELECT_HANDLE | L.KindFlag, 2), 512), STATUS_OBJECT_NAME_NOT_FOUND);

        EXPECT_EQ(Word(L.Remove, Papers), 1u);
        EXPECT_EQ(Word(L.Remove, Papers), 0u);
        EXPECT_EQ(Call(L.Add, Record("ALICE", L.Handle, u"..", L.RecordFlags), 4), STATUS_OBJECT_NAME_INVALID);
        EXPECT_EQ(Call(L.Clear, Selector("ALICE", 0)), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(Call(L.Clear, Selector("ALICE", MAPSELECT_HANDLE)), STATUS_SUCCESS);
        EXPECT_EQ(Word(L.Count, Selector("ALICE", MAPSELECT_HANDLE | MAPSELECT_PLACES)), 0u);
        EXPECT_EQ(Word(L.Add, Docs), 1u);
    }
}

// Another user's key is refused on every code; the system account acts
// for every user.
TEST_F(FolderMapControlTest, AnotherUsersMapsAreRefused)
{
    for (const Codes& L : Lists) {
        SCOPED_TRACE(L.List);
        std::vector<UCHAR> Docs = Record("ALICE", L.Handle, u"Docs", L.RecordFlags);
        std::vector<UCHAR> Select = Selector("ALICE", MAPSELECT_HANDLE | L.KindFlag);
        ASSERT_EQ(Word(L.Add, Docs), 1u);

        NtTest_SetCallerIdentity(1001, "bob", 9);
        EXPECT_EQ(Call(L.Add, Record("ALICE", u"Collection-9", u"Planted", 0), 4), STATUS_ACCESS_DENIED);
        EXPECT_EQ(Call(L.Remove, Docs, 4), STATUS_ACCESS_DENIED);
        EXPECT_EQ(Call(L.Count, Select, 4), STATUS_ACCESS_DENIED);
        EXPECT_EQ(Call(L.Get, Select, 512), STATUS_ACCESS_DENIED);
        EXPECT_EQ(Call(L.Clear, Select), STATUS_ACCESS_DENIED);

        // His own key on a map of the same number reaches his records only.
        std::vector<UCHAR> BobSelect = Selector("BOB", MAPSELECT_HANDLE | L.KindFlag);
        EXPECT_EQ(Word(L.Count, BobSelect), 0u);
        EXPECT_EQ(Call(L.Get, BobSelect, 512), STATUS_OBJECT_NAME_NOT_FOUND);
        EXPECT_EQ(Word(L.Remove, Record("BOB", L.Handle, u"Docs", L.RecordFlags)), 0u);
        EXPECT_EQ(Call(L.Clear, BobSelect), STATUS_SUCCESS);

        NtTest_SetCallerSystem();
        EXPECT_EQ(Word(L.Count, Select), 1u);
        NtTest_SetCallerIdentity(1000, "alice", 7);
        EXPECT_EQ(Word(L.Count, Select), 1u);
    }
}
