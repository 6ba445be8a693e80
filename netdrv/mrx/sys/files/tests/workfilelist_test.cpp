/*
 * Checks the in-memory list that ties each open file to its work file, from adding and finding to
 * flags, renames, paging and removal. A record is reached through its net root, owner and name,
 * its object handle or its work path, and holds one entry for each open; it goes away with its
 * last entry when opens are removed one by one. The tests use made-up handle numbers and paths, so
 * no work file is needed on disk. They share one list, emptied after each test, and mostly act for
 * a single user.
 */
#include "workfilelist.h"

#include "workfiletest.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

class WorkFileListTest : public DirCacheTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the list calls need the S() it provides.
        DirCacheTest::SetUp();
        Alice.SetFile(u"\\Reports\\report.docx");
        SetOpen(Alice.Open, 0x100, u"\\DosDevices\\C:\\w\\[Collection-12]report.docx");
    }
    void TearDown() override
    {
        // The list is emptied before the base fixture is torn down, because the call still needs
        // S().
        PlvWorkFileList_Clear(S());
        DirCacheTest::TearDown();
    }
    // The handle is a bare number and the path plain text: the tests compare them and never open a
    // file through them.
    static void SetOpen(PlvFobxExtension& Open, ULONG_PTR Handle, const std::u16string& Path)
    {
        Open.WorkFileHandle = (HANDLE)Handle;
        TestSetSlot(Open.WorkFilePath, PLV_OPEN_WORK_PATH_CHARS, Path);
    }
    // Each call records one more entry, even for an open already recorded, so a test must pair
    // each successful Add with one Remove to get rid of the record.
    NTSTATUS Add(WorkShare& Share)
    {
        UNICODE_STRING Name = Share.PathView();
        return PlvWorkFileList_AddForOpen(S(), &Share.SrvOpen, &Share.Open, &Name);
    }
    // With Open NULL, a record of that name is enough, whatever its entries are; otherwise an
    // entry with the same handle and process must exist. Copy may be left out when just the status
    // matters.
    NTSTATUS Find(WorkShare& Share, const PlvFobxExtension* Open, WorkCopy* Copy = NULL)
    {
        UNICODE_STRING Name = Share.PathView();
        return PlvWorkFileList_FindForOpen(S(), &Share.VNetRoot, Open, &Name, Copy != NULL ? &Copy->Copy : NULL);
    }
    NTSTATUS Remove(WorkShare& Share)
    {
        UNICODE_STRING Name = Share.PathView();
        return PlvWorkFileList_RemoveForOpen(S(), &Share.VNetRoot, &Share.Open, &Name);
    }
    // LISTWORKS of srv1 as Caller: the status, the names listed and the bytes.
    NTSTATUS List(const PlvCaller& Caller, ULONG Start, ULONG OutLength, std::vector<std::u16string>* Names,
                  ULONG* Bytes, std::vector<UCHAR>* Out = NULL)
    {
        // One byte more than the call is told about, filled with a known value, shows a write past
        // the end.
        std::vector<UCHAR> Buffer(OutLength + 1, 0xCC);
        UNICODE_STRING Server = TestView(u"srv1");
        // Starts at an impossible count, so that a call which forgets to report its length is
        // noticed.
        ULONG Used = 0xFFFFFFFF;
        NTSTATUS Status = PlvWorkFileList_List(S(), &Caller, &Server, Start, Buffer.data(), OutLength, &Used);
        EXPECT_EQ(Buffer[OutLength], 0xCC) << "written past the buffer";
        *Bytes = Used;
        // Entries follow one another, each starting with its length, and a zero length ends the
        // list. The test on At + 4 keeps the length read inside the bytes reported as used. Names
        // are appended, so callers clear the vector between calls.
        for (ULONG At = 0; NT_SUCCESS(Status) && At + 4 <= Used;) {
            ULONG Length = TestListedLength(Buffer.data() + At);
            if (Length == 0)
                break;
            Names->push_back(TestListedName(Buffer.data() + At, Length));
            At += Length;
        }
        if (Out != NULL)
            *Out = Buffer;
        return Status;
    }

    WorkShare Alice{"ALICE"};
};

TEST_F(WorkFileListTest, RefusesNamesThatNameNoFile)
{
    // An empty name and one that ends in a backslash both lack a file part. Adding and removing
    // refuse them with different codes.
    for (const char16_t* Bad : {u"", u"\\Reports\\"}) {
        Alice.SetPath(Bad);
        EXPECT_EQ(Add(Alice), STATUS_INTERNAL_ERROR);
        UNICODE_STRING Name = Alice.PathView();
        EXPECT_EQ(PlvWorkFileList_RemoveOpen(S(), &Alice.VNetRoot, 0, (HANDLE)-1, &Name), STATUS_INVALID_PARAMETER);
    }
    // A net-root name of 186 bytes does not fit the record.
    std::u16string Long = u"\\PLV@" + std::u16string(88, u's');
    // The prefix is 5 characters, so 5 + 88 = 93 characters, or 186 bytes.
    ASSERT_EQ(Long.size() * 2, 186u);
    // The view points into Long, which therefore has to stay alive and unchanged while Alice uses
    // it.
    Alice.NameView = TestView(Long);
    Alice.SetFile(u"\\a.txt");
    EXPECT_EQ(Add(Alice), STATUS_INTERNAL_ERROR);
    // The refusals must also leave no empty record behind.
    EXPECT_TRUE(IsListEmpty(&S()->WorkFileList));
}

TEST_F(WorkFileListTest, EntriesComeAndGoOneOpenAtATime)
{
    // The add takes these values from the open: a nonzero change count becomes the changed flag,
    // and the size and write time are stored in the record.
    Alice.Open.ChangeCount = 1;
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 77;
    Alice.Open.BasicInfo.LastWriteTime.QuadPart = TestEpoch;
    ASSERT_EQ(Add(Alice), STATUS_SUCCESS);
    ASSERT_EQ(Add(Alice), STATUS_SUCCESS);
    WorkCopy Copy;
    ASSERT_EQ(Find(Alice, &Alice.Open, &Copy), STATUS_SUCCESS);
    // The record has two entries, yet the copy counts 1: a lookup by open hands out just the entry
    // it matched, not the record's total.
    EXPECT_EQ(Copy->OpenCount, 1u);
    EXPECT_EQ(Copy->Open.WorkFileHandle, 0x100u);
    EXPECT_EQ(Copy->Record.Name[0], 0);
    EXPECT_EQ(Copy->Record.Flags, PLV_WORK_CHANGED);
    EXPECT_EQ(Copy->Record.WriteTime, TestEpoch);
    EXPECT_EQ(Copy->Record.EndOfFile, 77);
    EXPECT_EQ(TestSlot(Copy->Record.WorkFilePath), u"\\DosDevices\\C:\\w\\[Collection-12]report.docx");
    EXPECT_EQ(std::string(Copy->Record.Owner.Name), "ALICE");

    // Two entries: the first removal leaves the record, the second frees it.
    EXPECT_EQ(Remove(Alice), STATUS_SUCCESS);
    EXPECT_EQ(Find(Alice, &Alice.Open), STATUS_SUCCESS);
    EXPECT_EQ(Remove(Alice), STATUS_SUCCESS);
    EXPECT_EQ(Find(Alice, NULL), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Remove(Alice), STATUS_NO_SUCH_FILE);
}

TEST_F(WorkFileListTest, AnOpenCountsOnlyWithItsOwnHandleAndProcess)
{
    ASSERT_EQ(Add(Alice), STATUS_SUCCESS);
    PlvFobxExtension Other = Alice.Open;
    Other.WorkFileHandle = (HANDLE)0x200;
    EXPECT_EQ(Find(Alice, &Other), STATUS_NO_SUCH_FILE);
    // The same name still answers when no open is given, so the failure above was due to the
    // handle alone.
    EXPECT_EQ(Find(Alice, NULL), STATUS_SUCCESS);
    Other.WorkFileHandle = Alice.Open.WorkFileHandle;
    Other.ProcessId = Alice.Open.ProcessId + 1;
    EXPECT_EQ(Find(Alice, &Other), STATUS_NO_SUCH_FILE);
    UNICODE_STRING Name = Alice.PathView();
    // The right handle under another process id must not remove the entry, because handle values
    // have meaning within one process.
    EXPECT_EQ(PlvWorkFileList_RemoveOpen(S(), &Alice.VNetRoot, Other.ProcessId, Alice.Open.WorkFileHandle, &Name),
              STATUS_NO_SUCH_FILE);
    // Process 0 with handle -1 matches an entry of any open. This was the sole entry, so the
    // record goes with it.
    EXPECT_EQ(PlvWorkFileList_RemoveOpen(S(), &Alice.VNetRoot, 0, (HANDLE)-1, &Name), STATUS_SUCCESS);
    EXPECT_EQ(Find(Alice, NULL), STATUS_NO_SUCH_FILE);
}

// Two users of one server name share the net root, each with his own
// V_NET_ROOT and store: no lookup of one reaches the other's record, and
// the removals of one leave it in place.
TEST_F(WorkFileListTest, EachUserOfOneServerNameReachesOnlyHisOwnRecords)
{
    WorkShare Bob{"BOB"};
    Bob.SetFile(u"\\Reports\\report.docx");
    // Equal lengths show that the net-root names alone do not tell the two users apart.
    ASSERT_EQ(Bob.NameView.Length, Alice.NameView.Length);
    SetOpen(Bob.Open, 0x300, u"\\DosDevices\\C:\\b\\[Collection-12]report.docx");
    // Both files also carry the same object handle, so a lookup by handle has to compare the owner
    // as well.
    Alice.SetObject(u"Document-7");
    Bob.SetObject(u"Document-7");
    ASSERT_EQ(Add(Alice), STATUS_SUCCESS);
    // Her record has changes and is handed to the deferred-close worker.
    auto Image = std::make_unique<PlvWorkFileRecord>();
    memset(Image.get(), 0, sizeof(PlvWorkFileRecord));
    TestSetSlot(Image->WorkFilePath, PLV_WORK_PATH_CHARS, TestSlot(Alice.Open.WorkFilePath));
    Image->Flags = PLV_WORK_CHANGED | PLV_WORK_DEFERRED_CLOSE;
    // With no name given, the record is picked by the work path in the image, and this update
    // rewrites its flags but not its entries.
    ASSERT_EQ(PlvWorkFileList_Rename(S(), &Alice.VNetRoot, NULL, Image.get(), PLV_WORK_UPDATE_FLAGS), STATUS_SUCCESS);

    UNICODE_STRING Name = Bob.PathView(), Handle = TestView(u"Document-7");
    // Bob's open with Alice's work path: a search that compared just the path would end up in her
    // record.
    PlvFobxExtension AlicesPath = Bob.Open;
    TestSetSlot(AlicesPath.WorkFilePath, PLV_OPEN_WORK_PATH_CHARS, TestSlot(Alice.Open.WorkFilePath));
    UString Text{};
    ULONG Flags = 0;
    struct Lookup {
        const char* What;
        NTSTATUS Found;
    } Lookups[] = {
        {"find", Find(Bob, NULL)},
        {"count", PlvWorkFileList_CountOpens(S(), &Bob.VNetRoot, &Name) != 0 ? STATUS_SUCCESS : STATUS_NO_SUCH_FILE},
        {"flags", PlvWorkFileList_TestFlags(S(), &Bob.VNetRoot, &Name, &Handle, PLV_WORK_CHANGED)},
        {"by handle", PlvWorkFileList_FindByHandleOrName(S(), &Bob.NameView, &Bob.Session.User, &Handle, NULL, &Flags)},
        {"deferred", PlvWorkFileList_GetDeferredHandle(S(), &Bob.VNetRoot, &Name, &Text) ? STATUS_SUCCESS
                                                                                          : STATUS_NO_SUCH_FILE},
        {"by path", PlvWorkFileList_SetFlags(S(), &Bob.VNetRoot, &AlicesPath, PLV_WORK_SET_CHANGED)},
        {"query", PlvWorkFile_QueryForCreate(S(), &Bob.VNetRoot, &Name, NULL, NULL, NULL)},
        {"remove", PlvWorkFileList_RemoveOpen(S(), &Bob.VNetRoot, 0, (HANDLE)-1, &Name)},
        {"remove by handle", PlvWorkFileList_FindByName(S(), &Bob.NameView, &Bob.Session.User, 0, &Handle,
                                                        PLV_WORK_DEFERRED_CLOSE, NULL)},
    };
    for (const Lookup& L : Lookups)
        EXPECT_EQ(L.Found, STATUS_NO_SUCH_FILE) << L.What;
    // Hers answer as before.
    EXPECT_EQ(PlvWorkFileList_TestFlags(S(), &Alice.VNetRoot, &Name, &Handle, PLV_WORK_CHANGED), STATUS_SUCCESS);
    EXPECT_EQ(PlvWorkFileList_FindByHandleOrName(S(), &Alice.NameView, &Alice.Session.User, &Handle, NULL, &Flags),
              STATUS_SUCCESS);
    EXPECT_TRUE(PlvWorkFileList_GetDeferredHandle(S(), &Alice.VNetRoot, &Name, &Text));
    EXPECT_EQ(TestSlot(Text.Buffer), u"Document-7");
    // The text was allocated by the successful call and is the caller's to free.
    AString_Free(&Text);
    WorkCopy Kept;
    ASSERT_EQ(Find(Alice, &Alice.Open, &Kept), STATUS_SUCCESS);
    // The flags must be exactly those set above, which also shows that Bob's attempt to update by
    // path did not touch them.
    EXPECT_EQ(Kept->Record.Flags, PLV_WORK_CHANGED | PLV_WORK_DEFERRED_CLOSE);
    EXPECT_EQ(Kept->OpenCount, 1u);

    // Bob's open makes his own record, with his own work file; his close
    // takes only that away.
    ASSERT_EQ(Add(Bob), STATUS_SUCCESS);
    WorkCopy His;
    ASSERT_EQ(Find(Bob, &Bob.Open, &His), STATUS_SUCCESS);
    EXPECT_EQ(std::string(His->Record.Owner.Name), "BOB");
    EXPECT_EQ(TestSlot(His->Record.WorkFilePath), TestSlot(Bob.Open.WorkFilePath));
    EXPECT_EQ(His->Record.Flags, 0u);
    // Bob's new entry has the same path and object handle but is not counted for Alice.
    EXPECT_EQ(PlvWorkFileList_CountOpens(S(), &Alice.VNetRoot, &Name), 1u);
    EXPECT_EQ(Remove(Bob), STATUS_SUCCESS);
    EXPECT_EQ(Find(Bob, NULL), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Find(Alice, &Alice.Open), STATUS_SUCCESS);
    // The mark the deferred-close worker reads is the server object's,
    // whoever's record carries it.
    EXPECT_EQ(PlvWorkFileList_FindByHandleOrName(S(), &Bob.NameView, NULL, &Handle, NULL, &Flags), STATUS_SUCCESS);
    // Bob has no record left by now, so these flags can only be read from hers.
    EXPECT_EQ(Flags, PLV_WORK_CHANGED | PLV_WORK_DEFERRED_CLOSE);
}

// A record keeps its object handle for an FCB without one only when it
// stands for a renamed-away object (flags exactly 0x2023).
TEST_F(WorkFileListTest, ObjectHandlesOfRecordAndFcbAreReconciled)
{
    // The middle row has the full keep mask plus one more bit, which shows that the test is for
    // equality and not for the bits being present.
    struct Row {
        ULONG Flags;
        bool FcbTakes;
    } Rows[] = {{PLV_WORK_KEEPS_HANDLE, true}, {PLV_WORK_KEEPS_HANDLE | PLV_WORK_CHANGED, false}, {0, false}};
    for (const Row& R : Rows) {
        // Each row needs a list of its own; otherwise the first add would join the record the
        // previous row left behind.
        PlvWorkFileList_Clear(S());
        Alice.SetObject(u"Document-7");
        ASSERT_EQ(Add(Alice), STATUS_SUCCESS);
        ASSERT_EQ(PlvWorkFileList_SetFlagsByWorkPath(S(), &Alice.VNetRoot, &Alice.Open, R.Flags), STATUS_SUCCESS);
        // The FCB loses its handle, and the next add has to settle the difference: either the FCB
        // takes the record's handle, or the record gives its own up.
        Alice.SetObject(u"");
        ASSERT_EQ(Add(Alice), STATUS_SUCCESS);
        WorkCopy Copy;
        ASSERT_EQ(Find(Alice, NULL, &Copy), STATUS_SUCCESS);
        EXPECT_EQ(TestSlot(Alice.FcbExt.ObjectHandle), R.FcbTakes ? u"Document-7" : u"") << R.Flags;
        EXPECT_EQ(TestSlot(Copy->Record.ObjectHandle), R.FcbTakes ? u"Document-7" : u"") << R.Flags;
    }
    // A record without a handle learns the FCB's.
    Alice.SetObject(u"Document-9");
    // The last row left a record with an empty handle, so here the handle flows the other way,
    // from the FCB to the record.
    ASSERT_EQ(Add(Alice), STATUS_SUCCESS);
    WorkCopy Copy;
    ASSERT_EQ(Find(Alice, NULL, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(TestSlot(Copy->Record.ObjectHandle), u"Document-9");
}

TEST_F(WorkFileListTest, FlagsFollowTheOpenByWorkPath)
{
    ASSERT_EQ(Add(Alice), STATUS_SUCCESS);
    UNICODE_STRING Name = Alice.PathView();
    // The call's mask says which items to update, and the open says to what: the change count, the
    // locked attribute and the object handle are all read from it.
    Alice.Open.ChangeCount = 2;
    Alice.Open.BasicInfo.FileAttributes = PLV_ATTRIBUTE_LOCKED;
    TestSetSlot(Alice.Open.ObjectHandle, PLV_OPEN_HANDLE_CHARS, u"Document-3");
    ASSERT_EQ(PlvWorkFileList_SetFlags(S(), &Alice.VNetRoot, &Alice.Open,
                                       PLV_WORK_SET_CHANGED | PLV_WORK_SET_LOCKED | PLV_WORK_SET_UPLOADING |
                                           PLV_WORK_SET_DECIDED | PLV_WORK_SET_HANDLE),
              STATUS_SUCCESS);
    WorkCopy Copy;
    ASSERT_EQ(Find(Alice, &Alice.Open, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(Copy->Record.Flags, PLV_WORK_CHANGED | PLV_WORK_LOCKED | PLV_WORK_DECIDED);
    // Uploading is a state of the one open and is kept in its entry, while the other flags belong
    // to the record.
    EXPECT_EQ(Copy->Open.EntryFlags, PLV_WORK_ENTRY_UPLOADING);
    EXPECT_EQ(TestSlot(Copy->Record.ObjectHandle), u"Document-3");

    Alice.Open.ChangeCount = 0;
    // A zero change count now clears the changed flag. When uploading and uploaded are both asked
    // for, uploaded wins and the entry flag ends clear. Locked and decided are not in this mask
    // and stay.
    ASSERT_EQ(PlvWorkFileList_SetFlags(S(), &Alice.VNetRoot, &Alice.Open,
                                       PLV_WORK_SET_CHANGED | PLV_WORK_SET_UPLOADING | PLV_WORK_SET_UPLOADED),
              STATUS_SUCCESS);
    WorkCopy After;
    ASSERT_EQ(Find(Alice, &Alice.Open, &After), STATUS_SUCCESS);
    EXPECT_EQ(After->Record.Flags, PLV_WORK_LOCKED | PLV_WORK_DECIDED);
    EXPECT_EQ(After->Open.EntryFlags, 0u);

    EXPECT_EQ(PlvWorkFileList_TestFlags(S(), &Alice.VNetRoot, &Name, NULL, PLV_WORK_LOCKED), STATUS_SUCCESS);
    // Three answers are possible: success when the flag is set, unsuccessful when the record
    // exists without it, and no such file when there is no record.
    EXPECT_EQ(PlvWorkFileList_TestFlags(S(), &Alice.VNetRoot, &Name, NULL, PLV_WORK_DEFERRED_CLOSE),
              STATUS_UNSUCCESSFUL);
    UNICODE_STRING Handle = TestView(u"Document-3"), Other = TestView(u"document-3");
    EXPECT_EQ(PlvWorkFileList_TestFlags(S(), &Alice.VNetRoot, NULL, &Handle, PLV_WORK_LOCKED), STATUS_SUCCESS);
    // Handles are compared exactly.
    EXPECT_EQ(PlvWorkFileList_TestFlags(S(), &Alice.VNetRoot, NULL, &Other, PLV_WORK_LOCKED), STATUS_NO_SUCH_FILE);

    // The update finds its record by work path, so an unknown path fails even though the name and
    // the handle still match.
    TestSetSlot(Alice.Open.WorkFilePath, PLV_OPEN_WORK_PATH_CHARS, u"\\DosDevices\\C:\\w\\other");
    EXPECT_EQ(PlvWorkFileList_SetFlags(S(), &Alice.VNetRoot, &Alice.Open, PLV_WORK_SET_CHANGED), STATUS_NO_SUCH_FILE);
}

TEST_F(WorkFileListTest, WaitEndsWhenTheWorkFileIsRecorded)
{
    UNICODE_STRING Handle = TestView(u"Document-7");
    Alice.SetObject(u"Document-7");
    // The record appears 300 ms later from another thread, normally while the main thread is
    // already waiting.
    std::thread Adder([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(Add(Alice), STATUS_SUCCESS);
    });
    auto Start = std::chrono::steady_clock::now();
    // EXPECT rather than ASSERT: returning before the join would destroy a joinable thread and end
    // the whole test program.
    EXPECT_EQ(PlvWaitForWorkfileCreate(S(), &Alice.NameView, &Alice.Session.User, &Handle, NULL), STATUS_SUCCESS);
    Adder.join();
    // Five seconds is about half of the wait's own limit, so passing means that the new record
    // ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(5));
}

TEST_F(WorkFileListTest, WaitGivesUpAfterAboutTenSeconds)
{
    UNICODE_STRING Name = TestView(u"\\Reports\\missing.docx");
    auto Start = std::chrono::steady_clock::now();
    // No handle is given, so this wait looks by name.
    EXPECT_EQ(PlvWaitForWorkfileCreate(S(), &Alice.NameView, &Alice.Session.User, NULL, &Name), STATUS_TIMEOUT);
    auto Waited = std::chrono::steady_clock::now() - Start;
    // The lower bound leaves 100 ms of slack below ten seconds, and the upper one leaves room for
    // a busy machine.
    EXPECT_GE(Waited, std::chrono::milliseconds(9900));
    EXPECT_LT(Waited, std::chrono::seconds(20));
}

TEST_F(WorkFileListTest, ListingPagesThroughTheCallersOwnEntries)
{
    // Second belongs to the same user, and OtherServer to the same user on another server; its
    // file must never show in a listing of srv1.
    WorkShare Second{"ALICE"}, Bob{"BOB"}, OtherServer{"ALICE", u"srv2", 2};
    Second.SetFile(u"\\b.txt");
    SetOpen(Second.Open, 0x300, u"\\DosDevices\\C:\\w\\b");
    Bob.SetFile(u"\\bob.txt");
    SetOpen(Bob.Open, 0x400, u"\\DosDevices\\C:\\w\\bob");
    OtherServer.SetFile(u"\\far.txt");
    SetOpen(OtherServer.Open, 0x500, u"\\DosDevices\\C:\\w\\far");
    ASSERT_EQ(Add(Alice), STATUS_SUCCESS);
    ASSERT_EQ(Add(Second), STATUS_SUCCESS);
    ASSERT_EQ(Add(Bob), STATUS_SUCCESS);
    ASSERT_EQ(Add(OtherServer), STATUS_SUCCESS);
    PlvCaller System{};
    System.IsSystem = TRUE;

    // Newest first: b.txt, then report.docx; bob.txt only for the system account.
    std::vector<std::u16string> Names;
    ULONG Bytes = 0;
    // The name has 6 characters, so it adds 12 bytes to the fixed part.
    ULONG First = PLV_LISTWORKS_ENTRY_FIXED + 12;  // "\b.txt"
    ASSERT_EQ(List(System, 0, 8192, &Names, &Bytes), STATUS_SUCCESS);
    EXPECT_EQ(Names, (std::vector<std::u16string>{u"\\bob.txt", u"\\b.txt", u"\\Reports\\report.docx"}));

    // Too small for the first entry and its terminator.
    Names.clear();
    // One byte short: an entry needs its own length plus a 4-byte zero terminator. Start 1 skips
    // bob.txt, the newest.
    EXPECT_EQ(List(System, 1, First + 3, &Names, &Bytes), STATUS_BUFFER_TOO_SMALL);
    // A failure must report no bytes, replacing the impossible count the helper starts with.
    EXPECT_EQ(Bytes, 0u);
    // Room for the first and its terminator only: the second waits for the next call.
    Names.clear();
    std::vector<UCHAR> Out;
    ASSERT_EQ(List(System, 1, First + 4, &Names, &Bytes, &Out), STATUS_SUCCESS);
    EXPECT_EQ(Names, (std::vector<std::u16string>{u"\\b.txt"}));
    EXPECT_EQ(Bytes, First + 4);
    WCHAR Path[PLV_LISTWORKS_PATH_CHARS];
    // Fields are copied out rather than read through a cast pointer, because a byte buffer
    // promises no alignment for the entry.
    memcpy(Path, Out.data() + offsetof(PlvListWorksEntry, WorkFilePath), sizeof Path);
    EXPECT_EQ(TestSlot(Path), u"\\DosDevices\\C:\\w\\b");
    PlvWorkFileOpenEntry Open;
    memcpy(&Open, Out.data() + offsetof(PlvListWorksEntry, Open), sizeof Open);
    EXPECT_EQ(Open.WorkFileHandle, 0x300u);
    Names.clear();
    // An exact fit again: "\Reports\report.docx" has 20 characters, or 40 bytes, plus 4 for the
    // terminator.
    ASSERT_EQ(List(System, 2, PLV_LISTWORKS_ENTRY_FIXED + 40 + 4, &Names, &Bytes), STATUS_SUCCESS);
    EXPECT_EQ(Names, (std::vector<std::u16string>{u"\\Reports\\report.docx"}));
    // Past the end: only the terminator.
    Names.clear();
    // Entries 0 to 2 are the whole list, so start 3 succeeds with no names. A caller pages on
    // until it meets this empty answer.
    ASSERT_EQ(List(System, 3, 8192, &Names, &Bytes), STATUS_SUCCESS);
    EXPECT_TRUE(Names.empty());
    EXPECT_EQ(Bytes, 4u);
}

TEST_F(WorkFileListTest, RenamesRecordTheEditorsSavePattern)
{
    UNICODE_STRING Name = Alice.PathView(), New = TestView(u"report.docx"), Temp = TestView(u"~wrl0001.tmp");
    // A local rename: the record stands for the new name with the flags given.
    ASSERT_EQ(PlvWorkFileList_RenameLocal(S(), &Alice.SrvOpen, &Alice.Open, &Name, &Temp, PLV_WORK_RENAMED_AWAY),
              STATUS_SUCCESS);
    WorkCopy Local;
    ASSERT_EQ(Find(Alice, &Alice.Open, &Local), STATUS_SUCCESS);
    EXPECT_EQ(TestSlot(Local->Record.CurrentName), u"~wrl0001.tmp");
    EXPECT_EQ(Local->Record.Flags, PLV_WORK_RENAMED_AWAY);

    // A smart save: the old open gives way to the new one, formerly its name.
    PlvFobxExtension Old = Alice.Open;
    // The old open's own name is what the record will keep as its former name.
    strcpy(Old.NameUtf8, "old.docx");
    // A new handle value makes the two opens distinguishable, since the old entry must go and the
    // new one stay.
    Alice.Open.WorkFileHandle = (HANDLE)0x101;
    ASSERT_EQ(PlvWorkFileList_SmartSaveRename(S(), &Alice.SrvOpen, &Old, &Alice.Open, &Name, &New, PLV_WORK_CHANGED),
              STATUS_SUCCESS);
    EXPECT_EQ(Find(Alice, &Old), STATUS_NO_SUCH_FILE);
    WorkCopy Saved;
    ASSERT_EQ(Find(Alice, &Alice.Open, &Saved), STATUS_SUCCESS);
    EXPECT_EQ(TestSlot(Saved->Record.FormerName), u"old.docx");
    EXPECT_EQ(TestSlot(Saved->Record.CurrentName), u"report.docx");
    // The flags are replaced and not merged: the renamed-away bits of the first step are gone.
    EXPECT_EQ(Saved->Record.Flags, PLV_WORK_CHANGED);

    // Found again by its folder and former name, not by another folder's.
    UNICODE_STRING Folder = TestView(u"\\Reports\\"), Other = TestView(u"\\Other\\"), Former = TestView(u"OLD.docx");
    WorkCopy ByPath;
    EXPECT_EQ(PlvWorkFileList_FindByPath(S(), &Alice.VNetRoot, &Alice.Open, &Folder, &Former, &ByPath.Copy),
              STATUS_SUCCESS);
    EXPECT_EQ(PlvWorkFileList_FindByPath(S(), &Alice.VNetRoot, NULL, &Other, &Former, NULL), STATUS_NO_SUCH_FILE);
    // The stale open of the renamed-away record goes.
    UNICODE_STRING Bare = TestView(u"\\Reports");
    // The temporary name has been overwritten by the save, so it no longer picks out the record.
    EXPECT_EQ(PlvWorkFileList_RemoveRenamedOpen(S(), &Alice.VNetRoot, &Bare, &Temp, &New), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvWorkFileList_RemoveRenamedOpen(S(), &Alice.VNetRoot, &Bare, &Former, &New), STATUS_SUCCESS);
    EXPECT_EQ(Find(Alice, NULL), STATUS_NO_SUCH_FILE);
}

TEST_F(WorkFileListTest, ARecordMovesToANewNameInItsFolder)
{
    Alice.SetObject(u"Document-7");
    ASSERT_EQ(Add(Alice), STATUS_SUCCESS);
    // The second add gives the record two entries, to see whether a move keeps both.
    ASSERT_EQ(Add(Alice), STATUS_SUCCESS);
    auto Image = std::make_unique<PlvWorkFileRecord>();
    memset(Image.get(), 0, sizeof(PlvWorkFileRecord));
    TestSetSlot(Image->CurrentName, PLV_WORK_NAME_CHARS, u"final.docx");
    // Chosen by its work path when no name is given.
    TestSetSlot(Image->WorkFilePath, PLV_WORK_PATH_CHARS, u"\\DOSDEVICES\\C:\\w\\[Collection-12]report.docx");
    // The new name is the old folder plus the image's current name: "\Reports\" and "final.docx"
    // give "\Reports\final.docx".
    ASSERT_EQ(PlvWorkFileList_Rename(S(), &Alice.VNetRoot, NULL, Image.get(), PLV_WORK_UPDATE_MOVE), STATUS_SUCCESS);
    EXPECT_EQ(Find(Alice, NULL), STATUS_NO_SUCH_FILE);
    Alice.SetPath(u"\\Reports\\final.docx");
    WorkCopy Moved;
    ASSERT_EQ(Find(Alice, &Alice.Open, &Moved), STATUS_SUCCESS);
    // The image held no object handle and no owner, so a move must carry these over from the old
    // record instead of blanking them.
    EXPECT_EQ(TestSlot(Moved->Record.ObjectHandle), u"Document-7");
    EXPECT_EQ(std::string(Moved->Record.Owner.Name), "ALICE");
    // Both entries came along.
    EXPECT_EQ(Remove(Alice), STATUS_SUCCESS);
    EXPECT_EQ(Find(Alice, NULL), STATUS_SUCCESS);

    // Chosen by object handle and names; dropping the entries alone changes nothing counted.
    memset(Image.get(), 0, sizeof(PlvWorkFileRecord));
    TestSetSlot(Image->ObjectHandle, PLV_WORK_HANDLE_CHARS, u"Document-7");
    TestSetSlot(Image->NetRootName, PLV_WORK_NET_ROOT_CHARS, u"\\PLV@srv1\\Home");
    // The status is no sign of the effect: the call reports no such file, yet the record it chose
    // has lost its work path afterwards.
    EXPECT_EQ(PlvWorkFileList_Rename(S(), &Alice.VNetRoot, NULL, Image.get(), PLV_WORK_UPDATE_DROP_OPENS),
              STATUS_NO_SUCH_FILE);
    WorkCopy Dropped;
    ASSERT_EQ(Find(Alice, NULL, &Dropped), STATUS_SUCCESS);
    EXPECT_EQ(Dropped->Record.WorkFilePath[0], 0);
    // The image has no work path, so the object handle decides, and it is compared exactly; lower
    // case finds nothing.
    TestSetSlot(Image->ObjectHandle, PLV_WORK_HANDLE_CHARS, u"document-7");
    EXPECT_EQ(PlvWorkFileList_Rename(S(), &Alice.VNetRoot, NULL, Image.get(), PLV_WORK_UPDATE_FLAGS), STATUS_NO_SUCH_FILE);

    // A name without a folder cannot move.
    Alice.SetPath(u"top.docx");
    ASSERT_EQ(Add(Alice), STATUS_SUCCESS);
    UNICODE_STRING Top = Alice.PathView();
    EXPECT_EQ(PlvWorkFileList_Rename(S(), &Alice.VNetRoot, &Top, Image.get(), PLV_WORK_UPDATE_MOVE), STATUS_INTERNAL_ERROR);
}

TEST_F(WorkFileListTest, TheDeferredCloseFindsItsRecordByObject)
{
    Alice.SetObject(u"Document-7");
    ASSERT_EQ(Add(Alice), STATUS_SUCCESS);
    UNICODE_STRING Name = Alice.PathView(), Handle = TestView(u"Document-7"), Lower = TestView(u"document-7");
    auto Image = std::make_unique<PlvWorkFileRecord>();
    memset(Image.get(), 0, sizeof(PlvWorkFileRecord));
    Image->Flags = PLV_WORK_DEFERRED_CLOSE;
    // The parent handle travels with the flag update and is handed back when the worker claims the
    // record below.
    strcpy(Image->ParentHandleUtf8, "Collection-12");
    ASSERT_EQ(PlvWorkFileList_Rename(S(), &Alice.VNetRoot, &Name, Image.get(), PLV_WORK_UPDATE_FLAGS), STATUS_SUCCESS);

    UString Text;
    AString_Init(&Text);
    // The text must be initialised before the call and freed after it, as it owns its buffer.
    EXPECT_TRUE(PlvWorkFileList_GetDeferredHandle(S(), &Alice.VNetRoot, &Name, &Text));
    EXPECT_EQ(TestString(Text), u"Document-7");
    AString_Free(&Text);
    EXPECT_TRUE(PlvWorkFileList_IsDeferredHandle(S(), &Alice.VNetRoot, &Name, &Handle));
    EXPECT_FALSE(PlvWorkFileList_IsDeferredHandle(S(), &Alice.VNetRoot, &Name, &Lower));

    UNICODE_STRING Empty = TestView(u"");
    // An empty handle is refused outright, so it cannot match a record that has none.
    EXPECT_EQ(PlvWorkFileList_FindByName(S(), &Alice.NameView, &Alice.Session.User, 0, &Empty, PLV_WORK_DEFERRED_CLOSE, NULL),
              STATUS_INVALID_PARAMETER);
    // The record lacks the changed flag, so it does not qualify, and this miss must leave it in
    // place for the next call.
    EXPECT_EQ(PlvWorkFileList_FindByName(S(), &Alice.NameView, &Alice.Session.User, 0, &Handle, PLV_WORK_CHANGED, NULL),
              STATUS_NO_SUCH_FILE);
    AString Parent;
    AString_Init(&Parent);
    // Finding the record also takes it off the list, although its entry was never removed, so a
    // second claim finds nothing.
    ASSERT_EQ(PlvWorkFileList_FindByName(S(), &Alice.NameView, &Alice.Session.User, 0, &Handle, PLV_WORK_DEFERRED_CLOSE, &Parent),
              STATUS_SUCCESS);
    // The length is passed explicitly because the string is counted.
    EXPECT_EQ(std::string(Parent.Buffer, Parent.Length), "Collection-12");
    AString_Free(&Parent);
    EXPECT_FALSE(PlvWorkFileList_GetDeferredHandle(S(), &Alice.VNetRoot, &Name, &Text));
    EXPECT_EQ(Find(Alice, NULL), STATUS_NO_SUCH_FILE);
}

TEST_F(WorkFileListTest, SkipLockNeedsTheRecordedTimeAndSize)
{
    Alice.Open.BasicInfo.LastWriteTime.QuadPart = TestEpoch;
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 10;
    // The add below records these three values, and the skip is granted only against them.
    Alice.Open.ChangeCount = 1;
    ASSERT_EQ(Add(Alice), STATUS_SUCCESS);
    LARGE_INTEGER Same, Later;
    Same.QuadPart = TestEpoch;
    Later.QuadPart = TestEpoch + 1;
    PlvFobxExtension Other = Alice.Open;
    Other.WorkFileHandle = (HANDLE)0x999;
    // One tick later than recorded is already a mismatch; times must be equal, with no 30-second
    // allowance here.
    EXPECT_EQ(PlvWorkFileList_SetSkipLock(S(), &Alice.VNetRoot, &Alice.Open, &Later, 0), STATUS_INVALID_PARAMETER);
    // The time is right, but with the needs-entry option the open's own handle must be in the
    // record, and 0x999 is not.
    EXPECT_EQ(PlvWorkFileList_SetSkipLock(S(), &Alice.VNetRoot, &Other, &Same, PLV_WORK_SKIP_LOCK_NEEDS_ENTRY),
              STATUS_INVALID_PARAMETER);
    UNICODE_STRING Name = Alice.PathView();
    // The refusals above must leave the changed flag set; it is the granted call that clears it.
    EXPECT_EQ(PlvWorkFileList_TestFlags(S(), &Alice.VNetRoot, &Name, NULL, PLV_WORK_CHANGED), STATUS_SUCCESS);
    EXPECT_EQ(PlvWorkFileList_SetSkipLock(S(), &Alice.VNetRoot, &Alice.Open, &Same, PLV_WORK_SKIP_LOCK_NEEDS_ENTRY),
              STATUS_SUCCESS);
    EXPECT_EQ(PlvWorkFileList_TestFlags(S(), &Alice.VNetRoot, &Name, NULL, PLV_WORK_CHANGED), STATUS_UNSUCCESSFUL);
    // An unknown work path is told apart from a mismatch: no such file instead of invalid
    // parameter.
    TestSetSlot(Other.WorkFilePath, PLV_OPEN_WORK_PATH_CHARS, u"\\x");
    EXPECT_EQ(PlvWorkFileList_SetSkipLock(S(), &Alice.VNetRoot, &Other, &Same, 0), STATUS_NO_SUCH_FILE);
}

TEST_F(WorkFileListTest, RemovesByWorkPathOnlyForItsOwnFolderHandle)
{
    ASSERT_EQ(Add(Alice), STATUS_SUCCESS);
    // The parent handle is in lower case while the paths have "[Collection-12]", so this
    // comparison ignores case.
    UNICODE_STRING Parent = TestView(u"collection-12"), Folder = TestView(u"\\Reports");
    // In turn: no bracketed prefix, a bracket never closed, another folder's handle, and no file
    // name at all. Each must be refused before anything is removed.
    for (const char16_t* Bad : {u"C:\\w\\report.docx", u"C:\\w\\[Collection-12report.docx",
                                u"C:\\w\\[Collection-13]report.docx", u"C:\\w\\"}) {
        UNICODE_STRING Path = TestView(Bad);
        EXPECT_EQ(PlvWorkFileList_RemoveForWorkPath(S(), &Alice.VNetRoot, 0, &Parent, &Path, &Folder),
                  STATUS_INVALID_PARAMETER);
    }
    // The path lacks the "\DosDevices\" start that the recorded one has, and the record is still
    // found. Its entry is taken whatever its handle, as none is passed.
    UNICODE_STRING Path = TestView(u"C:\\w\\[Collection-12]report.docx");
    EXPECT_EQ(PlvWorkFileList_RemoveForWorkPath(S(), &Alice.VNetRoot, 0, &Parent, &Path, &Folder), STATUS_SUCCESS);
    EXPECT_EQ(Find(Alice, NULL), STATUS_NO_SUCH_FILE);
}

// Each allocation of an add failed in turn, for a new name and for one that
// has its record: a failure leaves no record made for nothing and no entry.
TEST_F(WorkFileListTest, ShortMemoryLeavesNoHalfBuiltRecord)
{
    ULONG Refused = 0, Added = 0;
    for (ULONG K = 1; K <= 12; K++) {
        // A new name each round, from "\fb.txt" for K = 1 to "\fm.txt" for K = 12, so that each
        // add has to build its record from nothing.
        Alice.SetFile(u"\\f" + std::u16string(1, (char16_t)(u'a' + K)) + u".txt");
        NtTest_FailAllocationAt(K);
        NTSTATUS Status = Add(Alice);
        // Failing is switched off at once, so that the checks below run with normal memory.
        NtTest_FailAllocationAt(0);
        if (Status == STATUS_SUCCESS)
            continue;
        EXPECT_EQ(Status, STATUS_INSUFFICIENT_RESOURCES) << K;
        EXPECT_EQ(Find(Alice, NULL), STATUS_NO_SUCH_FILE) << K;
        Refused++;
    }
    // At least three rounds must really have failed; without this the loop could pass while
    // testing nothing.
    EXPECT_GE(Refused, 3u);
    Alice.SetFile(u"\\kept.txt");
    ASSERT_EQ(Add(Alice), STATUS_SUCCESS);
    // Now the record exists, so a failing add must drop just its own entry. Successes are counted,
    // because the number of allocations is not fixed here.
    for (ULONG K = 1; K <= 12; K++) {
        NtTest_FailAllocationAt(K);
        NTSTATUS Status = Add(Alice);
        NtTest_FailAllocationAt(0);
        Added += Status == STATUS_SUCCESS;
    }
    // The first entry and each added one: no more, no fewer.
    for (ULONG I = 0; I <= Added; I++)
        EXPECT_EQ(Remove(Alice), STATUS_SUCCESS) << I;
    EXPECT_EQ(Find(Alice, NULL), STATUS_NO_SUCH_FILE);
}

}  // namespace
