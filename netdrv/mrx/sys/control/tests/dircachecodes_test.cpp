// The directory cache's control codes through the control device, as two
// users: the records' layout, the checks on their lengths and texts, each
// CACHECONTROL operation, and the refusal of another user's key.
#include "ioctl.h"
#include "settings.h"

#include "cachecontrolrecord.h"
#include "loadeddriver.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// A record's bytes at given offsets.
struct Golden {
    size_t Offset;
    std::vector<UCHAR> Bytes;
};
// Compares just the listed ranges, so a byte that no Golden covers can change unnoticed. EXPECT
// carries on after a mismatch, and the trace names the offset of the range that differs. The
// record must reach to the end of its furthest range, because memcmp reads there unchecked.
void ExpectBytes(const void* Record, std::initializer_list<Golden> Expected)
{
    for (const Golden& G : Expected) {
        SCOPED_TRACE(G.Offset);
        EXPECT_EQ(memcmp((const UCHAR*)Record + G.Offset, G.Bytes.data(), G.Bytes.size()), 0);
    }
}

// Bob and Alice are both logged on through one file object. The identity set last decides whose
// request it is, so a test changes user by switching the identity and sending on the same File.
class DirCacheControlCodesTest : public PlvLoadedDriverTest {
protected:
    void SetUp() override
    {
        PlvLoadedDriverTest::SetUp();
        // Set after the base SetUp for each test, because the tests change this global:
        // EachCacheControlOperation leaves it at 4.
        PlvDirectoryCacheLevel = 3;
        File = Open();
        NtTest_SetCallerIdentity(1001, "bob", 9);
        ASSERT_EQ(Logon(File, u"bob"), STATUS_SUCCESS);
        // Alice logs on last, so she is the caller for the ADDMAP below and at the start of each
        // test body.
        NtTest_SetCallerIdentity(1000, "alice", 7);
        ASSERT_EQ(Logon(File, u"alice"), STATUS_SUCCESS);
        PlvServerMap M{};
        // M starts zeroed, so the copies can leave out the terminators: "srv" is 3 characters or 6
        // bytes, the address 17 characters or 34 bytes.
        memcpy(M.ServerName, u"srv", 6);
        memcpy(M.ServerAddress, u"http://127.0.0.1/", 34);
        strncpy(M.SysuserId.Name, "ALICE", sizeof M.SysuserId.Name);
        // Map 5 is the default of FsPath and Record; the tests use 6 as a handle without a map.
        M.Handle = 5;
        ASSERT_EQ(Call(IOCTL_PLVMRX_ADDMAP, &M, sizeof M, 4), STATUS_SUCCESS);
    }
    NTSTATUS Call(ULONG Code, const void* In, ULONG InLength, ULONG OutLength = 0, std::vector<UCHAR>* Out = nullptr,
                  ULONG_PTR* Information = nullptr)
    {
        return Control(File, Code, In, InLength, OutLength, Out, Information);
    }
    // The length is the fixed part plus the name: for "b.doc" 424 + 10 = 434 bytes. LongName
    // starts at offset 416, 8 bytes before the fixed part ends, so the zeroed buffer leaves a
    // terminator after any name, even an empty one. The two handle texts are copied without a
    // bound and must be short enough to leave a NUL in their fields.
    static std::vector<UCHAR> FsPath(const char* Owner, const std::u16string& Handle, const std::u16string& Parents,
                                     const std::u16string& Long, ULONG Flags, ULONG MapIndex = 5)
    {
        std::vector<UCHAR> Bytes(sizeof(PlvCacheFsPathRecord) + Long.size() * 2, 0);
        auto* R = (PlvCacheFsPathRecord*)Bytes.data();
        R->Size = (ULONG)Bytes.size();
        R->Flags = Flags | PLV_FSPATH_SENDER;
        R->MapIndex = MapIndex;
        strncpy(R->SysuserId.Name, Owner, sizeof R->SysuserId.Name);
        R->ObjectType = 3;
        memcpy(R->ParentHandles, Parents.data(), Parents.size() * 2);
        memcpy(R->ObjectHandle, Handle.data(), Handle.size() * 2);
        memcpy(R->LongName, Long.data(), Long.size() * 2);
        return Bytes;
    }
    // Length 0 stands for the whole buffer. The Size field inside the record is not adjusted, so a
    // caller can make the two disagree.
    NTSTATUS SendFsPath(const std::vector<UCHAR>& Record, ULONG Length = 0)
    {
        return Call(IOCTL_PLVMRX_CACHEFSPATH, Record.data(), Length != 0 ? Length : (ULONG)Record.size());
    }
    static PlvCacheControlRecord Record(const char* Owner, ULONG Flags, ULONG Value = 5,
                                         const std::u16string& Text = u"")
    {
        return PlvTest_CacheControlRecord(Owner, Flags, Value, Text);
    }
    NTSTATUS CacheControl(const PlvCacheControlRecord& R, ULONG OutLength = 0, std::vector<UCHAR>* Out = nullptr,
                          ULONG_PTR* Information = nullptr)
    {
        return Call(IOCTL_PLVMRX_CACHECONTROL, &R, sizeof R, OutLength, Out, Information);
    }
    // The number of entries the user's first cached folder lists.
    size_t UserEntries(const char* Owner)
    {
        std::vector<UCHAR> Out;
        ULONG_PTR Information = 0;
        // A refused request counts as 0 too, so a test that expects entries to have survived must
        // first switch to a caller who may list them.
        if (CacheControl(Record(Owner, PLV_CACHECTL_LIST_USER, 0), 4096, &Out, &Information) != STATUS_SUCCESS)
            return 0;
        size_t Count = 0;
        // Entries follow one another, each starting with its 16-bit Size, and four zero bytes
        // close the list. One entry of 100 bytes would give Information 104: the first pass counts
        // it, the second reads 0 at 100 and stops.
        for (size_t At = 0; At + 4 <= Information;) {
            USHORT Size;
            memcpy(&Size, Out.data() + At, 2);
            // A zero Size would leave At where it is, so the loop must end here.
            if (Size == 0)
                break;
            Count++;
            At += Size;
        }
        return Count;
    }
    static std::vector<UCHAR> Selector(const char* Owner, ULONG Handle)
    {
        std::vector<UCHAR> Bytes(sizeof(PlvMapSelector), 0);
        auto* S = (PlvMapSelector*)Bytes.data();
        strncpy(S->SysuserId.Name, Owner, sizeof S->SysuserId.Name);
        S->LookupFlags = MAPSELECT_HANDLE;
        S->Handle = Handle;
        return Bytes;
    }

    PFILE_OBJECT File = nullptr;
};

}  // namespace

// Pins the records' field offsets and widths as little-endian bytes, since sender and driver must
// agree on them. Moving or resizing a field breaks this test even where both sides still compile.
TEST(DirCacheControlRecords, GoldenBytes)
{
    PlvCacheControlRecord Control{};
    Control.Flags = 0x00030010;
    memcpy(Control.SysuserId.Name, "ALICE", 5);
    Control.Value = 5;
    memcpy(Control.Text, u"C-1", 6);
    ExpectBytes(&Control, {{0, {0x10, 0x00, 0x03, 0x00, 'A', 'L', 'I', 'C', 'E', 0}},
                           {36, {5, 0, 0, 0, 'C', 0, '-', 0, '1', 0, 0, 0}}});

    PlvPathElement Element{};
    Element.Size = 0x1A;
    Element.Index = 0x8001;
    Element.ObjectHandle = {4, 0};
    Element.LongName = {2, 3};
    Element.ShortName = {0, 5};
    ExpectBytes(&Element, {{0, {0x1A, 0, 0x01, 0x80, 4, 0, 0, 0, 2, 0, 3, 0, 0, 0, 5, 0}}});

    // Two bytes beyond the struct make 424 + 2 = 426, the Size set below, whose bytes are AA 01.
    std::vector<UCHAR> Bytes(sizeof(PlvCacheFsPathRecord) + 2, 0);
    auto* R = (PlvCacheFsPathRecord*)Bytes.data();
    R->Size = 426;
    R->Flags = 0x80000401;
    R->MapIndex = 5;
    memcpy(R->SysuserId.Name, "BOB", 3);
    R->PathDepth = 2;
    R->ObjectType = 3;
    R->ParentCount = 1;
    // Minus one shows the field's width: it must fill exactly the two bytes at offset 58, between
    // ParentCount at 56 and OwnerId at 60.
    R->Version = -1;
    R->OwnerId = 0x11;
    R->ModifierId = 0x22;
    R->LockOwnerId = 0x33;
    R->CreationTime = 0x0102030405060708;
    R->LastWriteTime = 0x1112131415161718;
    R->EndOfFile = 0x1000;
    R->ParentHandles[0] = 'P';
    R->ObjectHandle[0] = 'D';
    R->LongName[0] = 'n';
    ExpectBytes(R, {{0, {0xAA, 0x01, 0, 0, 0x01, 0x04, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 'B', 'O', 'B'}},
                    {52, {2, 0, 3, 0, 1, 0, 0xFF, 0xFF, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0}},
                    {72, {8, 7, 6, 5, 4, 3, 2, 1, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0, 0x10, 0, 0}},
                    {96, {'P', 0, 0, 0}},
                    {256, {'D', 0, 0, 0}},
                    {416, {'n', 0, 0, 0}}});
}

// Sends malformed records before good ones, so that the entry count afterwards also shows that the
// refused ones stored nothing under another handle.
TEST_F(DirCacheControlCodesTest, CacheFsPathRecordsAreCheckedWholeBeforeTheyAreRead)
{
    std::vector<UCHAR> Empty = FsPath("ALICE", u"Document-1", u"Collection-1", u"", PLV_FSPATH_ATTRIBUTES);
    std::vector<UCHAR> Named = FsPath("ALICE", u"Document-2", u"Collection-1", u"b.doc", PLV_FSPATH_ATTRIBUTES);
    // The buffer is 434 + 96 = 530 bytes, but its Size field still says 434.
    std::vector<UCHAR> Padded(Named.size() + 96, 0);
    memcpy(Padded.data(), Named.data(), Named.size());
    // The table lets 96 bytes through; the record needs its fixed part.
    std::vector<UCHAR> Short(423, 0);
    ((PlvCacheFsPathRecord*)Short.data())->Size = 423;
    // This copy and the next two each spoil one text of the valid Named, so the missing terminator
    // is the one reason left for a refusal.
    std::vector<UCHAR> Unterminated = Named;
    auto* U = (PlvCacheFsPathRecord*)Unterminated.data();
    for (WCHAR& C : U->ObjectHandle)
        C = 'x';
    std::vector<UCHAR> LongNoNul = Named;
    // The long name runs past its declared field to the record's end.
    auto* L = (WCHAR*)(LongNoNul.data() + PLV_FSPATH_FIXED_SIZE);
    // Fills up to the last character of the record, which also overwrites the zeros that FsPath
    // leaves behind the name.
    for (size_t I = 0; I < (LongNoNul.size() - PLV_FSPATH_FIXED_SIZE) / 2; I++)
        L[I] = 'y';
    std::vector<UCHAR> ParentsNoNul = Named;
    for (WCHAR& C : ((PlvCacheFsPathRecord*)ParentsNoNul.data())->ParentHandles)
        C = 'z';
    // Two different statuses tell which check refused: below 96 bytes the request fails as an
    // invalid device request, from there on the record's own checks answer with an invalid
    // parameter. Short carries Size 423 to match its length, so that only the minimum of 424 can
    // reject it.
    struct Case {
        const char* Name;
        const std::vector<UCHAR>* Record;
        ULONG Length;
        NTSTATUS Status;
    } Cases[] = {
        {"95 bytes", &Named, 95, STATUS_INVALID_DEVICE_REQUEST},
        {"96 bytes", &Named, 96, STATUS_INVALID_PARAMETER},
        {"423 bytes", &Short, 423, STATUS_INVALID_PARAMETER},
        {"Size differs from the length", &Padded, (ULONG)Padded.size(), STATUS_INVALID_PARAMETER},
        {"handle without NUL", &Unterminated, 0, STATUS_INVALID_PARAMETER},
        {"parents without NUL", &ParentsNoNul, 0, STATUS_INVALID_PARAMETER},
        {"long name without NUL", &LongNoNul, 0, STATUS_INVALID_PARAMETER},
        {"424 bytes, empty name", &Empty, 0, STATUS_SUCCESS},
        {"named", &Named, 0, STATUS_SUCCESS},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(SendFsPath(*C.Record, C.Length), C.Status);
    }
    EXPECT_EQ(UserEntries("ALICE"), 2u);
    // A map index that names no map of the user.
    EXPECT_EQ(SendFsPath(FsPath("ALICE", u"Document-3", u"", u"c.doc", 0, 6)), STATUS_INVALID_PARAMETER);
    // Below level 2 the code is refused.
    PlvDirectoryCacheLevel = 1;
    EXPECT_EQ(SendFsPath(Named), STATUS_INVALID_DEVICE_REQUEST);
    // Back to 3, or the removal below would be refused for its level like the request above.
    PlvDirectoryCacheLevel = 3;
    EXPECT_EQ(SendFsPath(FsPath("ALICE", u"Document-2", u"Collection-1", u"b.doc", PLV_FSPATH_REMOVE)),
              STATUS_SUCCESS);
    // Document-2 is gone and Document-1 stays in the same folder.
    EXPECT_EQ(UserEntries("ALICE"), 1u);
}

// Takes the operations in an order that matters: the listings and the settings need the two stored
// entries or the defaults untouched, and the removal of the user's folders comes last.
TEST_F(DirCacheControlCodesTest, EachCacheControlOperation)
{
    ASSERT_EQ(SendFsPath(FsPath("ALICE", u"Collection-1", u"", u"Top", PLV_FSPATH_ATTRIBUTES)), STATUS_SUCCESS);
    ASSERT_EQ(SendFsPath(FsPath("ALICE", u"Document-2", u"Collection-1", u"b.doc", PLV_FSPATH_ATTRIBUTES)),
              STATUS_SUCCESS);
    std::vector<UCHAR> Out;
    ULONG_PTR Information = 0;

    // Listing the children of Collection-1 and the path of Document-2.
    ASSERT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_LIST_CHILDREN, 5, u"Collection-1"), 512, &Out, &Information),
              STATUS_SUCCESS);
    PlvEntryInfo Info;
    memcpy(&Info, Out.data(), sizeof Info);
    // One child is listed, followed by the four closing bytes.
    EXPECT_EQ(Information, Info.Size + 4u);
    // The child's handle comes back in single-byte characters, although the request carried it in
    // UTF-16.
    EXPECT_STREQ((const char*)Out.data() + sizeof Info, "Document-2");
    ASSERT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_LIST_PATH, 5, u"Document-2"), 512, &Out, &Information),
              STATUS_SUCCESS);
    PlvPathElement Element;
    // Skips the first element, Document-2: 24 fixed bytes plus its handle, long and short name, 24
    // + 2 * 20 = 64. The path thus runs from the object up to its parent.
    memcpy(&Element, Out.data() + 24 + 2 * (10 + 5 + 5), sizeof Element);
    EXPECT_EQ(Element.Index, 1);
    // 64 bytes for Document-2, 24 + 2 * 18 = 60 for Collection-1 with its name "Top" twice, and 4
    // to close: 128.
    EXPECT_EQ(Information, 24u + 2 * (10 + 5 + 5) + 24 + 2 * (12 + 3 + 3) + 4);
    // An unterminated text is refused.
    PlvCacheControlRecord Open = Record("ALICE", PLV_CACHECTL_LIST_CHILDREN);
    for (WCHAR& C : Open.Text)
        C = 'x';
    EXPECT_EQ(CacheControl(Open, 512), STATUS_INVALID_PARAMETER);

    // The settings: three or four values, or too small.
    struct Read {
        ULONG OutLength;
        NTSTATUS Status;
        ULONG_PTR Information;
    } Reads[] = {{8, STATUS_BUFFER_TOO_SMALL, 0}, {12, STATUS_SUCCESS, 12}, {15, STATUS_SUCCESS, 12},
                 {16, STATUS_SUCCESS, 16}};
    // Whole values are returned, so 15 bytes of room still give 12. The 16-byte read has to stay
    // last, because the values checked below are taken from what it leaves in Out.
    for (const Read& R : Reads) {
        SCOPED_TRACE(R.OutLength);
        EXPECT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_READ_SETTINGS), R.OutLength, &Out, &Information),
                  R.Status);
        EXPECT_EQ(Information, R.Information);
    }
    ULONG Values[4];
    memcpy(Values, Out.data(), 16);
    EXPECT_EQ(Values[0], PLV_DEFAULT_DIR_EXPIRE_PASS);
    EXPECT_EQ(Values[1], PLV_DEFAULT_DIR_MULTI_QUERY_EXPIRY);
    EXPECT_EQ(Values[2], PLV_DEFAULT_DIR_SINGLE_QUERY_EXPIRY);
    EXPECT_EQ(Values[3], PLV_DEFAULT_DIR_FAST_EXPIRY);
    // Each setting is machine-wide: a user may not change it; the system
    // account may, without bounds.
    ULONG Sets[] = {PLV_CACHECTL_SET_EXPIRE_PASS, PLV_CACHECTL_SET_MULTI_QUERY, PLV_CACHECTL_SET_SINGLE_QUERY,
                    PLV_CACHECTL_SET_FAST_EXPIRY};
    // Sets follows the order in which the values are read back, and each gets its own number,
    // 100000 to 100003, so a setting stored in the wrong place would show.
    for (ULONG I = 0; I < 4; I++) {
        SCOPED_TRACE(Sets[I]);
        EXPECT_EQ(CacheControl(Record("ALICE", Sets[I], 100000 + I)), STATUS_ACCESS_DENIED);
        NtTest_SetCallerSystem();
        EXPECT_EQ(CacheControl(Record("ALICE", Sets[I], 100000 + I)), STATUS_SUCCESS);
        // Alice again, so that the next round's first request is a user's and is refused.
        NtTest_SetCallerIdentity(1000, "alice", 7);
    }
    ASSERT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_READ_SETTINGS), 16, &Out, &Information), STATUS_SUCCESS);
    memcpy(Values, Out.data(), 16);
    for (ULONG I = 0; I < 4; I++)
        EXPECT_EQ(Values[I], 100000 + I);

    // No operation bit goes to the read cache, which knows none; its bit
    // takes the request from the directory cache, whose folders stay.
    EXPECT_EQ(CacheControl(Record("ALICE", 0)), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_READ_CACHE | PLV_CACHECTL_REMOVE_USER)), STATUS_SUCCESS);
    EXPECT_EQ(UserEntries("ALICE"), 2u);
    // The expire pass finds nothing aged; at level 4 it is off.
    EXPECT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_EXPIRE, 5, u"Collection-1")), STATUS_NO_SUCH_FILE);
    PlvDirectoryCacheLevel = 4;
    EXPECT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_EXPIRE, 5, u"Collection-1")), STATUS_NO_MORE_ENTRIES);
    // Removing comes first: 0x3 removes the user's folders.
    EXPECT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_REMOVE_USER | PLV_CACHECTL_EXPIRE)), STATUS_SUCCESS);
    // The expire pass alone has just answered STATUS_NO_MORE_ENTRIES at this level, so the success
    // above came from the removal.
    EXPECT_EQ(UserEntries("ALICE"), 0u);
}

// Bob sends well-formed requests that carry Alice's key. Her map 5 and her entry exist, so the
// refusals come from the key and not from a missing target.
TEST_F(DirCacheControlCodesTest, AnotherUsersKeyIsRefused)
{
    ASSERT_EQ(SendFsPath(FsPath("ALICE", u"Document-2", u"Collection-1", u"b.doc", PLV_FSPATH_ATTRIBUTES)),
              STATUS_SUCCESS);
    NtTest_SetCallerIdentity(1001, "bob", 9);
    ULONG Operations[] = {PLV_CACHECTL_REMOVE_USER, PLV_CACHECTL_EXPIRE, PLV_CACHECTL_LIST_CHILDREN,
                          PLV_CACHECTL_LIST_PATH, PLV_CACHECTL_LIST_USER};
    for (ULONG Flags : Operations) {
        SCOPED_TRACE(Flags);
        EXPECT_EQ(CacheControl(Record("ALICE", Flags, 5, u"Collection-1"), 512), STATUS_ACCESS_DENIED);
    }
    std::vector<UCHAR> Clear = Selector("ALICE", 5);
    EXPECT_EQ(Call(IOCTL_PLVMRX_CLEARDIRCACHE, Clear.data(), (ULONG)Clear.size()), STATUS_ACCESS_DENIED);
    EXPECT_EQ(SendFsPath(FsPath("ALICE", u"Document-2", u"Collection-1", u"b.doc", PLV_FSPATH_REMOVE)),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(SendFsPath(FsPath("ALICE", u"Document-9", u"Collection-1", u"c.doc", 0)), STATUS_ACCESS_DENIED);
    // Bob's own key reaches nothing of Alice's.
    EXPECT_EQ(UserEntries("BOB"), 0u);
    // Alice has to ask for herself, since a refusal would read as 0. One entry means Document-2
    // was not removed and Document-9 not added.
    NtTest_SetCallerIdentity(1000, "alice", 7);
    EXPECT_EQ(UserEntries("ALICE"), 1u);
    // The system account acts for everyone.
    NtTest_SetCallerSystem();
    EXPECT_EQ(UserEntries("ALICE"), 1u);
}

// The refused requests go first, so that the count between them and the valid one shows they
// cleared nothing.
TEST_F(DirCacheControlCodesTest, ClearDirCacheDropsTheHomeFolderOfAMap)
{
    ASSERT_EQ(SendFsPath(FsPath("ALICE", u"Document-2", u"Collection-1", u"b.doc", PLV_FSPATH_ATTRIBUTES)),
              STATUS_SUCCESS);
    std::vector<UCHAR> Other = Selector("ALICE", 6), Own = Selector("ALICE", 5);
    // One byte below the shortest selector accepted, which is refused before the unknown handle 6
    // matters; at full length that handle gives the invalid parameter.
    EXPECT_EQ(Call(IOCTL_PLVMRX_CLEARDIRCACHE, Other.data(), 47), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(Call(IOCTL_PLVMRX_CLEARDIRCACHE, Other.data(), (ULONG)Other.size()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(UserEntries("ALICE"), 1u);
    EXPECT_EQ(Call(IOCTL_PLVMRX_CLEARDIRCACHE, Own.data(), (ULONG)Own.size()), STATUS_SUCCESS);
    EXPECT_EQ(UserEntries("ALICE"), 0u);
}
