/*
 * Checks the class-name lists kept per server: adding, merging and removing names, looking them up
 * by name or hash, copying a list out for a control code, and learning a class from an item's
 * handle. Entries hang on State.ClassEntries under a server key and hold three comma-separated
 * lists, picked by base type 3, 2 or 20. The fixture sets the list head up before a test and frees
 * the entries afterwards, so a test starts with no servers. Many checks write through one call and
 * read the result back through List.
 */
#include "astring.h"
#include "classlist.h"
#include "devstate.h"
#include "mapsession.h"
#include "pool.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <cstring>
#include <string>

namespace {

// The key has the form host:port/path, without a scheme. Its 21 characters are the base of the
// offsets in the layout test.
constexpr char Server[] = "lv.example.com:443/lv";

class ClassListTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // An empty list head points to itself, so a merely zeroed State would not do as an empty
        // list here.
        PlvDeviceState_Init(&State);
    }
    void TearDown() override
    {
        // The entries go before the base class takes its environment down, the reverse of the
        // order in SetUp.
        ClassList_FreeAll(&State);
        PlvRootTest::TearDown();
    }
    // Returns one list as a string. A failed status comes back in angle brackets,
    // STATUS_OBJECT_NAME_NOT_FOUND as <-1073741772>, so a missing entry cannot pass for an empty
    // list.
    std::string List(PCSTR Key, ULONG BaseType)
    {
        AString Text;
        AString_Init(&Text);
        NTSTATUS Status = ClassList_Get(&State, Key, BaseType, &Text);
        if (!NT_SUCCESS(Status))
            return "<" + std::to_string(Status) + ">";
        // std::string must not be given a NULL pointer, so a text without a buffer becomes "". The
        // length, not a terminator, bounds the copy.
        std::string Out(Text.Buffer != NULL ? Text.Buffer : "", Text.Length);
        AString_Free(&Text);
        return Out;
    }
    PlvDeviceState State{};
};

TEST_F(ClassListTest, EntryLayoutHoldsKeyAndThreeLists)
{
    ASSERT_EQ(ClassList_Add(&State, Server, "Invoice,Memo", "Binder", NULL), STATUS_SUCCESS);
    PlvClassEntry* Copy = NULL;
    // The key is found whatever its letter case. The result is a separate allocation that the
    // caller releases with Pool_Free.
    ASSERT_EQ(ClassList_Find(&State, "LV.EXAMPLE.COM:443/LV", &Copy), STATUS_SUCCESS);
    ASSERT_NE(Copy, nullptr);
    // Key and lists lie end to end with a NUL after each: 21+1 = 22, 22+12+1 = 35, 35+6+1 = 42,
    // 42+0+1 = 43. The NULL third list takes up just its NUL, and here the literal's own closing
    // NUL is that 43rd byte.
    const char Texts[] = "lv.example.com:443/lv\0Invoice,Memo\0Binder\0";
    EXPECT_EQ(Copy->DocumentOffset, 22);
    EXPECT_EQ(Copy->CollectionOffset, 35);
    EXPECT_EQ(Copy->WorkspaceOffset, 42);
    EXPECT_EQ(Copy->EndOffset, 43);
    EXPECT_EQ(Copy->RecordSize, offsetof(PlvClassEntry, Texts) + 43);
    EXPECT_EQ(std::string(Copy->Texts, 43), std::string(Texts, 43));
    Pool_Free(Copy);
    EXPECT_EQ(ClassList_Find(&State, "other:80/", NULL), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ClassList_Add(&State, "", "a", "b", "c"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ClassList_Add(&State, NULL, "a", "b", "c"), STATUS_INVALID_PARAMETER);
    // 70000 characters are more than a 16-bit size can count (65535). The list is refused as a bad
    // parameter, not cut short.
    std::string Huge(70000, 'x');
    EXPECT_EQ(ClassList_Add(&State, Server, Huge.c_str(), "", ""), STATUS_INVALID_PARAMETER);
}

TEST_F(ClassListTest, AddAndRemoveClasses)
{
    // A server without entry gets one with only this class.
    ASSERT_EQ(PlvObjectClassList_AddClassEntry(&State, Server, 2, "Binder"), STATUS_SUCCESS);
    EXPECT_EQ(List(Server, 2), "Binder");
    EXPECT_EQ(List(Server, 3), "");
    EXPECT_EQ(List(Server, 20), "");
    // Twice keeps one copy.
    EXPECT_EQ(PlvObjectClassList_AddClassEntry(&State, Server, 2, "Binder"), STATUS_SUCCESS);
    EXPECT_EQ(List(Server, 2), "Binder");
    // Merging goes name by name: Binder is already there and keeps its place, while Folder and Box
    // are appended in the order given.
    ASSERT_EQ(ClassList_AddList(&State, Server, 2, "Folder,Binder,Box"), STATUS_SUCCESS);
    EXPECT_EQ(List(Server, 2), "Binder,Folder,Box");
    // Names compare case-sensitively and as whole elements.
    ASSERT_EQ(PlvObjectClassList_AddClassEntry(&State, Server, 2, "binder"), STATUS_SUCCESS);
    ASSERT_EQ(PlvObjectClassList_AddClassEntry(&State, Server, 2, "Bin"), STATUS_SUCCESS);
    EXPECT_EQ(List(Server, 2), "Binder,Folder,Box,binder,Bin");
    EXPECT_EQ(ClassList_Contains(&State, Server, 2, "Folder"), STATUS_SUCCESS);
    EXPECT_EQ(ClassList_Contains(&State, Server, 2, "Fold"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ClassList_Contains(&State, Server, 3, "Folder"), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(ClassList_AddList(&State, Server, 3, "Invoice"), STATUS_SUCCESS);

    // The rows build on each other, so their order matters: each starts from the list the row
    // before it left. Removing "Bin" must spare Binder, and removing "Binder" must spare binder.
    // After "Box" the list is empty but the server's entry still exists, since List gives "" and
    // not a status.
    struct Case {
        const char* Name;
        NTSTATUS Status;
        const char* After;
    } Cases[] = {
        {"Folder", STATUS_SUCCESS, "Binder,Box,binder,Bin"},
        {"Bin", STATUS_SUCCESS, "Binder,Box,binder"},
        {"Binder", STATUS_SUCCESS, "Box,binder"},
        {"Nope", STATUS_OBJECT_NAME_NOT_FOUND, "Box,binder"},
        {"binder", STATUS_SUCCESS, "Box"},
        {"Box", STATUS_SUCCESS, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(PlvObjectClassList_RemoveClassEntry(&State, Server, 2, C.Name), C.Status);
        EXPECT_EQ(List(Server, 2), C.After);
    }
    // An empty class empties only the chosen list.
    ASSERT_EQ(ClassList_AddList(&State, Server, 20, "Room,Space"), STATUS_SUCCESS);
    EXPECT_EQ(PlvObjectClassList_RemoveClassEntry(&State, Server, 20, ""), STATUS_SUCCESS);
    EXPECT_EQ(List(Server, 20), "");
    EXPECT_EQ(List(Server, 3), "Invoice");
    EXPECT_EQ(PlvObjectClassList_RemoveClassEntry(&State, "nobody:1/", 3, NULL), STATUS_OBJECT_NAME_NOT_FOUND);
    // An empty text means "clear the list" for removal but is an error for adding.
    EXPECT_EQ(ClassList_AddList(&State, Server, 3, ""), STATUS_INVALID_PARAMETER);
}

TEST_F(ClassListTest, BaseTypeFiveIsRefusedEverywhere)
{
    // The server exists and "a" is one of its classes, so the base type is the one thing the calls
    // below can object to.
    ASSERT_EQ(ClassList_Add(&State, Server, "a", "b", "c"), STATUS_SUCCESS);
    AString Text;
    AString_Init(&Text);
    UString Name;
    AString_Init(&Name);
    char Buffer[8];
    ULONG Length;
    EXPECT_EQ(PlvObjectClassList_AddClassEntry(&State, Server, 5, "x"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvObjectClassList_RemoveClassEntry(&State, Server, 5, "a"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ClassList_AddList(&State, Server, 5, "x"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ClassList_Get(&State, Server, 5, &Text), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ClassList_Contains(&State, Server, 5, "a"), STATUS_INVALID_PARAMETER);
    // 'a' is the true hash of the name "a" (1 * 97), so a lookup that ignored the base type could
    // find a match.
    EXPECT_EQ(ClassList_FindByHash(&State, Server, 5, 'a', &Name), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ClassList_GetIoctl(&State, Server, 5, Buffer, sizeof(Buffer), &Length), STATUS_INVALID_PARAMETER);
}

TEST_F(ClassListTest, IoctlCopyNeedsTextAndNul)
{
    ASSERT_EQ(ClassList_Add(&State, Server, "Invoice,Memo", "", ""), STATUS_SUCCESS);
    char Buffer[32];
    ULONG Length = 0;
    // "Invoice,Memo" has 12 characters, so 13 bytes are the smallest buffer that works. The
    // returned length counts the NUL.
    ASSERT_EQ(ClassList_GetIoctl(&State, Server, 3, Buffer, 13, &Length), STATUS_SUCCESS);
    EXPECT_EQ(Length, 13u);
    EXPECT_STREQ(Buffer, "Invoice,Memo");
    memset(Buffer, 'z', sizeof(Buffer));
    // One byte short: the needed size is still reported, so a caller can retry with it, and the
    // buffer stays as it was.
    EXPECT_EQ(ClassList_GetIoctl(&State, Server, 3, Buffer, 12, &Length), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Length, 13u);
    EXPECT_EQ(Buffer[0], 'z');
    // An empty list is a success that writes a single NUL. It differs from a server without an
    // entry, which fails below.
    ASSERT_EQ(ClassList_GetIoctl(&State, Server, 2, Buffer, 1, &Length), STATUS_SUCCESS);
    EXPECT_EQ(Length, 1u);
    EXPECT_EQ(Buffer[0], 0);
    EXPECT_EQ(ClassList_GetIoctl(&State, "none:1/", 3, Buffer, 32, &Length), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(ClassListTest, FindByHashUsesByteSums)
{
    ASSERT_EQ(ClassList_Add(&State, Server, "Memo,Invoice", "", ""), STATUS_SUCCESS);
    ULONG Sum = 0;
    const char* Invoice = "Invoice";
    // Each byte is weighted by its position counted from 1, so the order of letters matters.
    // "Invoice" gives 73 + 220 + 354 + 444 + 525 + 594 + 707 = 2917. It stands second in the list,
    // so the count must restart at each name.
    for (ULONG I = 0; Invoice[I] != 0; I++)
        Sum += (I + 1) * (UCHAR)Invoice[I];
    UString Name;
    AString_Init(&Name);
    ASSERT_EQ(ClassList_FindByHash(&State, Server, 3, Sum, &Name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Name.Buffer, Name.Length / 2), u"Invoice");
    AString_Free(&Name);
    EXPECT_EQ(ClassList_FindByHash(&State, Server, 3, Sum + 1, &Name), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ClassList_FindByHash(&State, "", 3, Sum, &Name), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(ClassListTest, RewritesInPlaceOrReplacesAtTheTail)
{
    ASSERT_EQ(ClassList_Add(&State, "a:1/", "Long,List,Of,Names", "", ""), STATUS_SUCCESS);
    ASSERT_EQ(ClassList_Add(&State, "b:1/", "x", "", ""), STATUS_SUCCESS);
    // Remembers the entry of a:1/ by address, to tell a rewrite in place from a replacement.
    PLIST_ENTRY First = State.ClassEntries.Flink;
    // Smaller texts fit the old entry: it stays where it is.
    ASSERT_EQ(ClassList_Add(&State, "a:1/", "Short", "", ""), STATUS_SUCCESS);
    EXPECT_EQ(State.ClassEntries.Flink, First);
    EXPECT_EQ(List("a:1/", 3), "Short");
    // A longer one is a new entry at the tail.
    ASSERT_EQ(ClassList_Add(&State, "a:1/", "Much,Longer,List,Of,Class,Names", "", ""), STATUS_SUCCESS);
    PlvClassEntry* Tail = CONTAINING_RECORD(State.ClassEntries.Blink, PlvClassEntry, Link);
    EXPECT_STREQ(Tail->Texts, "a:1/");
    EXPECT_EQ(List_Count(&State.ClassEntries), 2u);
    EXPECT_EQ(List("a:1/", 3), "Much,Longer,List,Of,Class,Names");
    // The replacement needs a new allocation. When that fails, the old entry must still be linked
    // with its old text.
    NtTest_FailAllocations(1);
    EXPECT_EQ(ClassList_Add(&State, "a:1/", "Much,Longer,List,Of,Class,Names,And,More", "", ""),
              STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
    EXPECT_EQ(List("a:1/", 3), "Much,Longer,List,Of,Class,Names");
}

// The reply parser adds the classes of the items it meets to the server of
// the request's map.
TEST_F(ClassListTest, ClassesOfItemsGoToTheSessionsServer)
{
    PlvServerMap Map{};
    const char16_t Address[] = u"https://lv.example.com/lv";
    memcpy(Map.ServerAddress, Address, sizeof Address);
    PlvMapSession Session{};
    V_NET_ROOT VNetRoot{};
    VNetRoot.Context = &Session;
    SRV_OPEN SrvOpen{};
    SrvOpen.pVNetRoot = &VNetRoot;
    RX_CONTEXT Rx{};
    Rx.pRelevantSrvOpen = &SrvOpen;

    // The session has no server map yet, so there is no server to file the class under.
    EXPECT_EQ(ClassList_AddFromItem(&State, &Rx, 3, u"Invoice-7"), STATUS_INVALID_PARAMETER);
    Session.ServerMap = &Map;
    EXPECT_EQ(ClassList_AddFromItem(&State, &Rx, 3, u"Invoice-7"), STATUS_SUCCESS);
    // The class ends at the last hyphen: Big-Invoice-8 gives Big-Invoice, where a cut at the first
    // would give Big.
    EXPECT_EQ(ClassList_AddFromItem(&State, &Rx, 3, u"Big-Invoice-8"), STATUS_SUCCESS);
    EXPECT_EQ(List(Server, 3), "Invoice,Big-Invoice");
    EXPECT_EQ(ClassList_AddFromItem(&State, &Rx, 2, u"Binder-1"), STATUS_SUCCESS);
    EXPECT_EQ(List(Server, 2), "Binder");
    EXPECT_EQ(ClassList_AddFromItem(&State, &Rx, 5, u"Binder-1"), STATUS_INVALID_PARAMETER);

    // Nothing to add: no hyphen, or nothing before it.
    for (const char16_t* Handle : {u"Invoice", u"-7", u"", (const char16_t*)NULL})
        EXPECT_EQ(ClassList_AddFromItem(&State, &Rx, 2, Handle), STATUS_SUCCESS);
    EXPECT_EQ(List(Server, 2), "Binder");

    const char16_t Bad[] = u"not a url";
    memset(Map.ServerAddress, 0, sizeof Map.ServerAddress);
    memcpy(Map.ServerAddress, Bad, sizeof Bad);
    // An address that yields no key is reported with the same status as a failed allocation, so
    // callers cannot tell the two apart.
    EXPECT_EQ(ClassList_AddFromItem(&State, &Rx, 2, u"Room-1"), STATUS_INSUFFICIENT_RESOURCES);
    // A ServerAddress that fills its field has no terminator.
    for (WCHAR& C : Map.ServerAddress)
        C = u'x';
    EXPECT_EQ(ClassList_AddFromItem(&State, &Rx, 2, u"Room-1"), STATUS_INSUFFICIENT_RESOURCES);
}

}  // namespace
