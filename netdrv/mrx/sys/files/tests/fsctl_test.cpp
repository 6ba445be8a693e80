// File-system controls on drive files through request contexts: the object
// id bytes, the answers of the control table, the item-change record at the
// sizes either side of its boundaries, the key checks, and each kind of
// change as the open and the directory cache see it.
#include "fsctl.h"

#include "dircachetest.h"

#include "entryinfo.h"
#include "entryrecord.h"

#include "testing/recordbytes.h"

#include <vector>

namespace {

// A nonzero fill, so that a byte the control wrote as zero can be told from one it never touched.
constexpr UCHAR Guard = 0xCC;

// Little-endian bytes of an expected answer, field by field.
using Bytes = PlvTestAppendBytes;

// A request on Path of ALICE's Home share, its FCB naming Handle in Parent.
struct FsCtlRequest : TestShare {
    FsCtlRequest() : TestShare("ALICE", u"srv")
    {
        // The numbers in these handles, 123 and 5, are what ObjectIdBytesForBothCodes looks for in
        // the answer, so a change here has to be carried over there.
        SetPath(u"\\Docs\\Memo.doc");
        SetFolder(u"Document-123");
        SetParent(u"Collection-5");
        strcpy(Open.NameUtf8, "Memo.doc");
        Open.ObjectType = PLV_OBJECT_TYPE_DOCUMENT;
        Rx.LowIoContext.ParamsFor.FsCtl.MinorFunction = IRP_MN_USER_FS_REQUEST;
    }
    void SetParent(const std::u16string& Handle)
    {
        // The whole slot is cleared first, so a shorter handle keeps no tail of the one before and
        // ends in a zero. The length in bytes is twice the count of UTF-16 units, and nothing here
        // checks it against the slot.
        memset(FcbExt.ParentHandle, 0, sizeof FcbExt.ParentHandle);
        memcpy(FcbExt.ParentHandle, Handle.data(), Handle.size() * 2);
    }
    // Sends Code with Input and an output buffer of OutputLength bytes
    // followed by guard bytes, which must stay.
    NTSTATUS Send(ULONG Code, std::vector<UCHAR>* Input, ULONG OutputLength = 0)
    {
        // The real buffer is 16 bytes longer than the length told to the control, so a write past
        // the end lands in bytes that are checked. With OutputLength 0 the pointer is still a
        // valid one.
        Output.assign(OutputLength + 16, Guard);
        auto& F = Rx.LowIoContext.ParamsFor.FsCtl;
        F.FsControlCode = Code;
        F.pInputBuffer = Input != NULL ? Input->data() : NULL;
        F.InputBufferLength = Input != NULL ? (ULONG)Input->size() : 0;
        F.pOutputBuffer = Output.data();
        F.OutputBufferLength = OutputLength;
        // Cleared so that a count read after the call was set by this request and not by an
        // earlier one.
        Rx.InformationToReturn = 0;
        NTSTATUS Status = PlvMRxFsCtl(&Rx);
        for (size_t I = OutputLength; I < Output.size(); I++)
            EXPECT_EQ(Output[I], Guard) << "byte " << I;
        // Drops the guard bytes, so that tests can compare Output as a whole with exactly the
        // length they asked for.
        Output.resize(OutputLength);
        return Status;
    }
    std::vector<UCHAR> Output;
};

// The item library's record of one item: the fixed head fields it carries
// and the three strings.
struct ItemRecord {
    // The defaults describe a properties change that names the request's own document but carries
    // no version, time, size or lock owner. Tests that need the open's present values start from
    // Unchanged() instead.
    USHORT Changes = PLV_ITEMCHANGE_PROPERTIES;
    SHORT Version = 0;
    LONGLONG LastWrite = 0;
    LONGLONG EndOfFile = 0;
    ULONG Attributes = 0;
    ULONG LockOwner = 0;
    USHORT ObjectType = PLV_OBJECT_TYPE_DOCUMENT;
    std::string Handle = "Document-123", Parent = "Collection-5", Name = "Memo.doc";
};

// The whole input: key, unread head, record; Size overrides the record's
// length field and Input the input's length, each when not 0.
std::vector<UCHAR> ItemInput(const ItemRecord& Item, const char* Key = "ALICE", ULONG Size = 0, ULONG Input = 0)
{
    // The record starts with an empty head as a placeholder and the strings go behind it. The head
    // is filled in last because its length field depends on how long the strings turn out.
    std::vector<UCHAR> Record(PLV_ENTRY_INFO_HEAD, 0);
    for (const std::string* S : {&Item.Handle, &Item.Parent, &Item.Name}) {
        // Handle, parent and name follow one another in this order, each closed by a zero byte, so
        // an empty string still takes one byte.
        Record.insert(Record.end(), S->begin(), S->end());
        Record.push_back(0);
    }
    // Padding lifts a record with short strings to the least accepted length, and max keeps a
    // longer one from being cut.
    Record.resize(std::max<size_t>(Record.size(), PLV_ITEMCHANGE_MIN_RECORD), 0);
    PlvEntryInfo Head{};
    // A given Size changes what the record claims and not how many bytes it has, which is how a
    // test makes the two disagree. The field is a USHORT, so a record above 65535 bytes would not
    // fit it.
    Head.Size = (USHORT)(Size != 0 ? Size : Record.size());
    // Index is where a record sent to this control carries its change bits.
    Head.Index = Item.Changes;
    Head.ObjectType = Item.ObjectType;
    Head.Version = Item.Version;
    Head.LastWriteTime = Item.LastWrite;
    Head.EndOfFile = Item.EndOfFile;
    Head.Attributes = Item.Attributes;
    Head.LockOwnerId = Item.LockOwner;
    memcpy(Record.data(), &Head, sizeof Head);
    // This local vector hides the alias Bytes declared above for the rest of the function.
    std::vector<UCHAR> Bytes(sizeof(PlvItemChangeHead), 0);
    SysuserId K = TestKey(Key);
    memcpy(Bytes.data() + offsetof(PlvItemChangeHead, SysuserId), &K, sizeof K);
    Bytes.insert(Bytes.end(), Record.begin(), Record.end());
    // Applied to the finished input, so it may cut into the record or add zeros behind it, while
    // the record's length field stays as set. For example 295 drops the last byte of a 96-byte
    // record that needs 296 bytes of input.
    if (Input != 0)
        Bytes.resize(Input, 0);
    return Bytes;
}

// Gives the tests one request R on a document with known state and the directory cache of the base
// fixture. A change goes in through SetItemInfo, and the tests then read the result both from
// R.Open and from the cached entry.
class FsCtlTest : public DirCacheTest {
protected:
    void SetUp() override
    {
        DirCacheTest::SetUp();
        // Set once the base set-up has run and cleared before the base tear-down, so the pointer
        // is in place just while the base fixture is up.
        PlvDevice = S();
        // The starting state the tests measure against: version 4, written at TestEpoch, archive
        // attribute, 100 bytes. CacheDocument gives the cached row the same version.
        R.Open.VersionNumber = 4;
        R.Open.BasicInfo.LastWriteTime.QuadPart = TestEpoch;
        R.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
        R.Open.StandardInfo.EndOfFile.QuadPart = 100;
    }
    void TearDown() override
    {
        PlvDevice = NULL;
        DirCacheTest::TearDown();
    }
    // The folder Docs with the document Memo.doc in the cache.
    void CacheDocument()
    {
        RecordFields Row = Doc(u"Document-123", u"Collection-5", u"Memo.doc");
        Row.Version = 4;
        // A failed ASSERT leaves this helper and not the test that called it, which would then go
        // on without the cached row.
        ASSERT_EQ(Store(R, u"Collection-5", {Row}, 0, u"\\Docs"), STATUS_SUCCESS);
    }
    // An item record sent as SETITEMINFO that carries the open's own state.
    ItemRecord Unchanged() const
    {
        // Reads the open at the time of the call, so within a sequence of requests it follows the
        // changes already made. The lock owner is not copied and stays 0.
        ItemRecord Item;
        Item.Version = R.Open.VersionNumber;
        Item.LastWrite = R.Open.BasicInfo.LastWriteTime.QuadPart;
        Item.EndOfFile = R.Open.StandardInfo.EndOfFile.QuadPart;
        Item.Attributes = R.Open.BasicInfo.FileAttributes;
        return Item;
    }
    NTSTATUS SetItemInfo(const ItemRecord& Item)
    {
        std::vector<UCHAR> Input = ItemInput(Item);
        return R.Send(FSCTL_PLVMRX_SETITEMINFO, &Input);
    }

    FsCtlRequest R;
};

}  // namespace

TEST_F(FsCtlTest, ObjectIdBytesForBothCodes)
{
    // Four different bytes show which part of the owner is used: the id takes the low three, 11 22
    // 33. The fourth place holds the low byte of the object type, so 0x103 gives 03.
    R.Open.OwnerId = 0x44332211;
    R.Open.ObjectType = 0x103;
    // The id has 4+2+4+2+4 = 16 bytes. Its first type word is expected to be the document type
    // although the open's type was set to 0x103.
    std::vector<UCHAR> Id = Bytes()
                                .U32(123).U16(PLV_OBJECT_TYPE_DOCUMENT)
                                .U32(5).U16(PLV_OBJECT_TYPE_COLLECTION)
                                .U8(0x11).U8(0x22).U8(0x33).U8(0x03)
                                .V;
    // Volume serial 78 56 34 12, server map 1, then the birth id.
    std::vector<UCHAR> Expected = Bytes().Append(Id).U32(0x12345678).U32(1).Zero(8).Append(Id).Zero(16).V;
    // The 16-byte id, 16 bytes of volume and server map, the id once more and 16 zero bytes make
    // 64.
    ASSERT_EQ(Expected.size(), 64u);
    for (ULONG Code : {PLV_FSCTL_GET_OBJECT_ID, PLV_FSCTL_CREATE_OR_GET_OBJECT_ID}) {
        SCOPED_TRACE(Code);
        ASSERT_EQ(R.Send(Code, NULL, 64), STATUS_SUCCESS);
        EXPECT_EQ(R.Output, Expected);
        EXPECT_EQ(R.Rx.InformationToReturn, 64u);
        // A larger buffer gets the same 64 bytes and nothing behind them: byte 64 must still hold
        // the guard value.
        EXPECT_EQ(R.Send(Code, NULL, 80), STATUS_SUCCESS);
        EXPECT_EQ(std::vector<UCHAR>(R.Output.begin(), R.Output.begin() + 64), Expected);
        EXPECT_EQ(R.Output[64], Guard);
    }
}

TEST_F(FsCtlTest, ObjectIdRefusals)
{
    // One byte short of the full answer. The guard bytes must all remain, since a refused request
    // may not leave a partial id behind.
    EXPECT_EQ(R.Send(PLV_FSCTL_GET_OBJECT_ID, NULL, 63), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(R.Output, std::vector<UCHAR>(63, Guard));
    EXPECT_EQ(R.Rx.InformationToReturn, 0u);
    // An empty object handle has no number to build the id from. The buffer is large enough here,
    // so the size check is not what refuses.
    R.SetFolder(u"");
    EXPECT_EQ(R.Send(PLV_FSCTL_GET_OBJECT_ID, NULL, 64), STATUS_INTERNAL_ERROR);
    EXPECT_EQ(R.Output, std::vector<UCHAR>(64, Guard));
}

TEST_F(FsCtlTest, ControlTableAndRefusedRequests)
{
    // All codes get the 64 bytes that suffice for an object id, so the answers depend on the code
    // and not on the buffer.
    struct Case {
        ULONG Code;
        NTSTATUS Expected;
    } Cases[] = {
        {PLV_FSCTL_SET_OBJECT_ID, STATUS_ACCESS_DENIED},
        {PLV_FSCTL_DELETE_OBJECT_ID, STATUS_ACCESS_DENIED},
        {PLV_FSCTL_GET_REPARSE_POINT, STATUS_UNSUCCESSFUL},
        {FSCTL_PLVMRX_RESERVED, STATUS_INVALID_HANDLE},
        {0x90094, STATUS_INVALID_DEVICE_REQUEST},
        {0x94094, STATUS_INVALID_DEVICE_REQUEST},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(R.Send(C.Code, NULL, 64), C.Expected) << std::hex << C.Code;
    std::vector<UCHAR> Input(400, 0);
    EXPECT_EQ(R.Send(FSCTL_PLVMRX_RESERVED, &Input, 400), STATUS_INVALID_HANDLE);

    R.Rx.LowIoContext.ParamsFor.FsCtl.MinorFunction = IRP_MN_USER_FS_REQUEST + 1;
    EXPECT_EQ(R.Send(PLV_FSCTL_GET_OBJECT_ID, NULL, 64), STATUS_INVALID_DEVICE_REQUEST);
    // Put back before the loop, which would otherwise be refused for the minor function and prove
    // nothing about the kind of share.
    R.Rx.LowIoContext.ParamsFor.FsCtl.MinorFunction = IRP_MN_USER_FS_REQUEST;
    for (ULONG Kind : {(ULONG)PlvNetRoot_Unknown, (ULONG)PlvNetRoot_Ipc}) {
        R.Session.NetRootKind = Kind;
        EXPECT_EQ(R.Send(PLV_FSCTL_GET_OBJECT_ID, NULL, 64), STATUS_INVALID_DEVICE_REQUEST) << Kind;
    }
    // The share kind is still the last one of the loop, PlvNetRoot_Ipc, when this call is made.
    EXPECT_EQ(PlvMRxIoCtl(&R.Rx), STATUS_INVALID_DEVICE_REQUEST);
}

// Every refusal leaves the open as it was, however much of the input is
// there.
TEST_F(FsCtlTest, ItemChangeRecordBoundaries)
{
    // The records carry a new read-only bit, so a request that was wrongly carried out would show
    // in the open's attributes.
    ItemRecord Changed = Unchanged();
    Changed.Attributes |= FILE_ATTRIBUTE_READONLY;
    ItemRecord NoBits = Changed;
    NoBits.Changes = 0x0F;
    ItemRecord Unterminated = Changed;
    // A name of 200 characters makes the record longer than the minimum, so there is no padding
    // and the input's last byte is the name's terminator. Cutting one byte then leaves the name
    // open.
    Unterminated.Name = std::string(200, 'n');
    std::vector<UCHAR> Long = ItemInput(Unterminated);
    // The head before the record takes 200 bytes: a record of 96 just fits into 296 bytes of
    // input, one of 97 reaches past it, and one of 95 is too short in itself.
    struct Case {
        const char* Name;
        std::vector<UCHAR> Input;
        NTSTATUS Expected;
    } Cases[] = {
        {"295 bytes", ItemInput(Changed, "ALICE", 0, 295), STATUS_INVALID_PARAMETER},
        {"record length 95", ItemInput(Changed, "ALICE", 95, 296), STATUS_DATA_ERROR},
        {"record beyond the input", ItemInput(Changed, "ALICE", 97, 296), STATUS_DATA_ERROR},
        {"name runs to the record's end", std::vector<UCHAR>(Long.begin(), Long.end() - 1), STATUS_DATA_ERROR},
        {"another user's key", ItemInput(Changed, "BOB"), STATUS_INVALID_PARAMETER},
        {"no change bits", ItemInput(NoBits), STATUS_INVALID_PARAMETER},
    };
    // The cut record ends inside its name: its length says so.
    USHORT CutSize = (USHORT)(Long.size() - 1 - sizeof(PlvItemChangeHead));
    // The length field is the first two bytes of the record. The row is picked by index, so a row
    // put in before it moves the index.
    memcpy(Cases[3].Input.data() + sizeof(PlvItemChangeHead), &CutSize, sizeof CutSize);
    for (Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(R.Send(FSCTL_PLVMRX_SETITEMINFO, &C.Input), C.Expected);
        EXPECT_EQ(R.Open.BasicInfo.FileAttributes, (ULONG)FILE_ATTRIBUTE_ARCHIVE);
    }
    EXPECT_EQ(R.Send(FSCTL_PLVMRX_SETITEMINFO, NULL), STATUS_INVALID_PARAMETER);

    // 96 bytes of record in 296 of input are enough.
    CacheDocument();
    ItemRecord Short = Changed;
    // The strings may be empty for a change of properties: the request still succeeds and changes
    // the open it was sent on.
    Short.Handle = Short.Parent = Short.Name = "";
    std::vector<UCHAR> Exact = ItemInput(Short, "ALICE", 96, 296);
    EXPECT_EQ(R.Send(FSCTL_PLVMRX_SETITEMINFO, &Exact), STATUS_SUCCESS);
    EXPECT_EQ(R.Open.BasicInfo.FileAttributes, (ULONG)(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
}

// The key must be the map's, and a caller other than the system acts only
// for a key he holds himself.
TEST_F(FsCtlTest, CallerMayNotSpeakForAnotherUser)
{
    CacheDocument();
    ItemRecord Changed = Unchanged();
    Changed.Attributes |= FILE_ATTRIBUTE_READONLY;
    // The record still has ALICE's key, which is also the key of the map, so the caller's identity
    // is the one thing that differs from the accepted request below.
    NtTest_SetCallerIdentity(1001, "mallory", 7);
    NTSTATUS Status = SetItemInfo(Changed);
    // Restored before the checks, so that the second send runs as the system. That it succeeds
    // with the same record shows that the first was refused for its caller.
    NtTest_SetCallerSystem();
    EXPECT_EQ(Status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(R.Open.BasicInfo.FileAttributes, (ULONG)FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(SetItemInfo(Changed), STATUS_SUCCESS);
}

TEST_F(FsCtlTest, OneAttributeGroupPerRequest)
{
    CacheDocument();
    ItemRecord Item = Unchanged();
    // Two differences from the open at once. The first request takes over just the read-only bit.
    // The second finds that bit equal already and goes on to the associated-collection bit.
    Item.Attributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY | PLV_ATTRIBUTE_ASSOCIATED_COLLECTION;
    ASSERT_EQ(SetItemInfo(Item), STATUS_SUCCESS);
    EXPECT_EQ(R.Open.BasicInfo.FileAttributes, (ULONG)(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
    EntryCopy First(Find(R, u"Document-123"));
    ASSERT_TRUE(First);
    // The mask leaves the row's other attributes out of the comparison.
    EXPECT_EQ(First->Attributes & (FILE_ATTRIBUTE_READONLY | PLV_ATTRIBUTE_ASSOCIATED_COLLECTION),
              (ULONG)FILE_ATTRIBUTE_READONLY);

    ASSERT_EQ(SetItemInfo(Item), STATUS_SUCCESS);
    EXPECT_EQ(R.Open.BasicInfo.FileAttributes, Item.Attributes);
    EntryCopy Second(Find(R, u"Document-123"));
    ASSERT_TRUE(Second);
    EXPECT_EQ(Second->Attributes & (FILE_ATTRIBUTE_READONLY | PLV_ATTRIBUTE_ASSOCIATED_COLLECTION),
              (ULONG)(FILE_ATTRIBUTE_READONLY | PLV_ATTRIBUTE_ASSOCIATED_COLLECTION));
}

TEST_F(FsCtlTest, ContentChangesReachTheOpenAndTheCache)
{
    CacheDocument();
    struct Case {
        const char* Name;
        SHORT Version, ExpectedVersion;
        LONGLONG LastWrite, EndOfFile, ExpectedLastWrite;
    } Cases[] = {
        {"newer version", 6, 6, TestEpoch, 100, TestEpoch},
        {"older version stays", 3, 6, TestEpoch, 100, TestEpoch},
        {"version 1 is none", 1, 6, TestEpoch, 100, TestEpoch},
        {"later write", 6, 6, TestEpoch + 2 * TestSecond, 100, TestEpoch + 2 * TestSecond},
        {"earlier write stays", 6, 6, TestEpoch + TestSecond, 100, TestEpoch + 2 * TestSecond},
        // Another size brings the record's time along, even an earlier one.
        {"other size", 6, 6, TestEpoch + TestSecond, 250, TestEpoch + TestSecond},
    };
    // The rows build on each other and must stay in order. Version 6 from the first row is what 3
    // and 1 fail to replace. The write time moves to two seconds past TestEpoch, holds against one
    // second at the same size, and goes back to one second when the size becomes 250.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ItemRecord Item = Unchanged();
        Item.Version = C.Version;
        Item.LastWrite = C.LastWrite;
        Item.EndOfFile = C.EndOfFile;
        ASSERT_EQ(SetItemInfo(Item), STATUS_SUCCESS);
        EXPECT_EQ(R.Open.VersionNumber, C.ExpectedVersion);
        EXPECT_EQ(R.Open.StandardInfo.EndOfFile.QuadPart, C.EndOfFile);
        EXPECT_EQ(R.Open.BasicInfo.LastWriteTime.QuadPart, C.ExpectedLastWrite);
    }
    EntryCopy Entry(Find(R, u"Document-123"));
    ASSERT_TRUE(Entry);
    EXPECT_EQ(Entry->EndOfFile, 250);
    EXPECT_EQ(Entry->Version, 6);
}

TEST_F(FsCtlTest, LockOwnerChanges)
{
    CacheDocument();
    ItemRecord Item = Unchanged();
    Item.LockOwner = 7;  // the session's user
    ASSERT_EQ(SetItemInfo(Item), STATUS_SUCCESS);
    EXPECT_EQ(R.Open.LockOwnerId, 7u);
    {
        EntryCopy Entry(Find(R, u"Document-123"));
        ASSERT_TRUE(Entry);
        EXPECT_EQ(Entry->LockOwnerId, 7u);
    }
    Item.LockOwner = 0;
    ASSERT_EQ(SetItemInfo(Item), STATUS_SUCCESS);
    EXPECT_EQ(R.Open.LockOwnerId, 0u);
    {
        EntryCopy Entry(Find(R, u"Document-123"));
        ASSERT_TRUE(Entry);
        EXPECT_EQ(Entry->LockOwnerId, 0u);
    }
    // Another user's lock is an attribute change: the cache does not take
    // it for the session's user.
    Item.LockOwner = 9;
    ASSERT_EQ(SetItemInfo(Item), STATUS_SUCCESS);
    EXPECT_EQ(R.Open.LockOwnerId, 9u);
    // The unlock before this left 0 in the cache, so a 9 taken over by mistake would show.
    EntryCopy Entry(Find(R, u"Document-123"));
    ASSERT_TRUE(Entry);
    EXPECT_EQ(Entry->LockOwnerId, 0u);
}

TEST_F(FsCtlTest, ALockRecordOfTheItemLibraryLeavesTheFilesSizeAndWriteTime)
{
    CacheDocument();
    // As the item library sends a lock and an unlock: the lock owner and
    // the locked bit, but no version, write time or size.
    for (ULONG Owner : {7u, 0u}) {
        SCOPED_TRACE(Owner != 0 ? "a lock" : "an unlock");
        // Built from the defaults and not from Unchanged(), so version, write time and size are
        // all 0. A size of 0 beside the open's 100 must not count as another size here, unlike the
        // 250 in ContentChangesReachTheOpenAndTheCache.
        ItemRecord Item;
        Item.LockOwner = Owner;
        Item.Attributes = Owner != 0 ? PLV_ATTRIBUTE_LOCKED : 0;
        ASSERT_EQ(SetItemInfo(Item), STATUS_SUCCESS);
        EXPECT_EQ(R.Open.LockOwnerId, Owner);
        EXPECT_EQ(R.Open.StandardInfo.EndOfFile.QuadPart, 100);
        EXPECT_EQ(R.Open.BasicInfo.LastWriteTime.QuadPart, TestEpoch);
        EntryCopy Entry(Find(R, u"Document-123"));
        ASSERT_TRUE(Entry);
        EXPECT_EQ(Entry->LockOwnerId, Owner);
        EXPECT_EQ(Entry->EndOfFile, 100);
    }
}

TEST_F(FsCtlTest, NameChangeRenamesTheCachedEntry)
{
    CacheDocument();
    ItemRecord Item = Unchanged();
    // Replaces the default properties bit, so the request carries the name bit alone.
    Item.Changes = PLV_ITEMCHANGE_NAME;
    // The colon comes back as a caret in the open as well as in the cached entry.
    Item.Name = "Plan:v2.doc";
    ASSERT_EQ(SetItemInfo(Item), STATUS_SUCCESS);
    EXPECT_STREQ(R.Open.NameUtf8, "Plan^v2.doc");
    EntryCopy Entry(Find(R, u"Document-123"));
    ASSERT_TRUE(Entry);
    EXPECT_EQ(TestText(Entry.Entry, Entry->LongName), u"Plan^v2.doc");

    // The same name again, and an empty one, change nothing.
    for (const char* Same : {"Plan^v2.doc", ""}) {
        Item.Name = Same;
        EXPECT_EQ(SetItemInfo(Item), STATUS_SUCCESS);
        EXPECT_STREQ(R.Open.NameUtf8, "Plan^v2.doc");
    }
}

TEST_F(FsCtlTest, CreatedItemJoinsTheFolderAndDeletedOneLeaves)
{
    CacheDocument();
    // Sent on the folder.
    R.SetPath(u"\\Docs");
    R.SetFolder(u"Collection-5");
    R.Open.ObjectType = PLV_OBJECT_TYPE_COLLECTION;
    // The default parent, Collection-5, is the folder the request is sent on, so this record is
    // accepted. Self names the folder as its own new child and Elsewhere names another parent, and
    // neither may leave an entry.
    ItemRecord Created;
    Created.Changes = PLV_ITEMCHANGE_CREATED;
    Created.Handle = "Document-124";
    Created.Name = "New.doc";
    Created.EndOfFile = 42;
    ItemRecord Self = Created;
    Self.Handle = "Collection-5";
    ItemRecord Elsewhere = Created;
    Elsewhere.Parent = "Collection-6";
    EXPECT_EQ(SetItemInfo(Self), STATUS_INVALID_HANDLE);
    EXPECT_EQ(SetItemInfo(Elsewhere), STATUS_DATA_ERROR);
    EXPECT_EQ(Find(R, u"Document-124"), nullptr);
    ASSERT_EQ(SetItemInfo(Created), STATUS_SUCCESS);
    std::u16string Handle;
    ASSERT_EQ(FindChild(R, u"Collection-5", u"New.doc", 0, &Handle), STATUS_SUCCESS);
    EXPECT_EQ(Handle, u"Document-124");

    // Deleted: sent on the item.
    R.SetPath(u"\\Docs\\New.doc");
    R.SetFolder(u"Document-124");
    ItemRecord Deleted;
    // The record still names Document-123 by default while the request is on Document-124. It is
    // New.doc that leaves the folder, so the open decides what is deleted and not the record.
    Deleted.Changes = PLV_ITEMCHANGE_DELETED;
    ASSERT_EQ(SetItemInfo(Deleted), STATUS_SUCCESS);
    EXPECT_EQ(FindChild(R, u"Collection-5", u"New.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    // The entry is gone after the first deletion, so the same request now finds nothing to remove.
    EXPECT_EQ(SetItemInfo(Deleted), STATUS_NO_SUCH_FILE);
}
