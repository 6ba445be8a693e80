// The temporary-name list: adding owner files of a share and a process,
// taking them by a matching new file, removing them at close and at process
// exit, and their nodes' layout.
#include "tempnames.h"

#include "dircachetest.h"

#include "nt/nttest.h"

#include <string>

namespace {

// Both shares belong to the same user and server and carry the same parent handle, Collection-12.
// When a take succeeds on Home and fails on Other, the share alone can have made the difference.
class TempNameListTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        State = std::make_unique<PlvDeviceState>();
        // The state is zeroed before PlvDeviceState_Init, so a field the init leaves alone reads
        // as zero and not as heap garbage.
        memset(State.get(), 0, sizeof(PlvDeviceState));
        PlvDeviceState_Init(State.get());
        TestSetParent(Home, u"Collection-12");
        TestSetParent(Other, u"Collection-12");
    }
    void TearDown() override
    {
        // Nodes a test leaves in the list are freed here, while the device state that holds the
        // list is still alive.
        PlvTempNameList_Clear(S());
        PlvRootTest::TearDown();
    }
    PlvDeviceState* S() { return State.get(); }
    static void TestSetParent(TestShare& Share, const std::u16string& Parent)
    {
        // The whole slot is cleared first, so a short handle keeps no tail of a longer one and
        // ends in a NUL. Parent has to be shorter than the slot; its length is not checked here.
        memset(Share.FcbExt.ParentHandle, 0, sizeof Share.FcbExt.ParentHandle);
        memcpy(Share.FcbExt.ParentHandle, Parent.data(), Parent.size() * sizeof(WCHAR));
    }
    // With Folder null the list takes the folder handle from the FCB extension, that is, what
    // TestSetParent stored. Second is passed as an empty string when not given, not as a null
    // pointer.
    NTSTATUS Add(TestShare& Share, const std::u16string& Path, ULONGLONG Process = 7,
                 const std::u16string* Folder = NULL, const std::u16string& Second = u"")
    {
        UNICODE_STRING PathView = TestView(Path), SecondView = TestView(Second);
        UNICODE_STRING FolderView = Folder != NULL ? TestView(*Folder) : UNICODE_STRING{};
        return PlvTempNameList_Add(S(), &Share.SrvOpen, Folder != NULL ? &FolderView : NULL, &SecondView, &PathView,
                                   Process);
    }
    // With Copy null only the status comes back. Otherwise a match hands out a separately
    // allocated node that the caller frees with Pool_Free, whether or not the listed node was
    // removed.
    NTSTATUS Take(TestShare& Share, const std::u16string& Folder, const std::u16string& Name, ULONGLONG Process,
                  BOOLEAN Remove, PlvTempNameEntry** Copy = NULL)
    {
        UNICODE_STRING FolderView = TestView(Folder), NameView = TestView(Name);
        return PlvTempNameList_TakeMatch(S(), &Share.Fcb, &FolderView, &NameView, Process, Remove, Copy);
    }
    static std::u16string Text(const PlvTempNameEntry* Entry, const PackedString& Packed)
    {
        // The packed text has meaning only together with its node, because it holds an offset into
        // the area behind that node. Length counts bytes, hence the division on the next line.
        UNICODE_STRING View = PlvTempNameEntry_Text(Entry, Packed);
        return std::u16string(View.Buffer, View.Length / sizeof(WCHAR));
    }
    ULONG Count() { return List_Count(&S()->TempNames); }

    std::unique_ptr<PlvDeviceState> State;
    TestShare Home{"ALICE", u"srv1", u"Home", 31};
    TestShare Other{"ALICE", u"srv1", u"Projects", 31};
};

TEST_F(TempNameListTest, AnAddedOwnerFileIsTakenByItsDocumentInTheSameFolder)
{
    // In this owner file's name, ~$ stands in place of the document's first two characters:
    // Report2023.docx becomes ~$port2023.docx, with the same length.
    ASSERT_EQ(Add(Home, u"\\Reports\\~$port2023.docx"), STATUS_SUCCESS);
    PlvTempNameEntry* Copy = NULL;
    // Wrong name, process, folder (handles compare exactly) or share: no match.
    EXPECT_EQ(Take(Home, u"Collection-12", u"Report2023.doc", 7, TRUE), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Take(Home, u"Collection-12", u"Report2023.docx", 8, TRUE), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Take(Home, u"collection-12", u"Report2023.docx", 7, TRUE), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Take(Other, u"Collection-12", u"Report2023.docx", 7, TRUE), STATUS_NO_SUCH_FILE);
    // A copy without removing keeps the node.
    ASSERT_EQ(Take(Home, u"Collection-12", u"\\Reports\\Report2023.docx", 7, FALSE, &Copy), STATUS_SUCCESS);
    ASSERT_NE(Copy, nullptr);
    EXPECT_EQ(Copy->ProcessId, 7u);
    // The map handle comes from the share, which the fixture built with 31.
    EXPECT_EQ(Copy->MapHandle, 31u);
    EXPECT_EQ(Text(Copy, Copy->NetRootName), u"\\PLV@srv1\\Home");
    EXPECT_EQ(Text(Copy, Copy->TempPath), u"\\Reports\\~$port2023.docx");
    EXPECT_EQ(Text(Copy, Copy->SecondName), u"");
    EXPECT_EQ(Text(Copy, Copy->Pattern), u"??PORT2023.DOCX");
    EXPECT_EQ(Text(Copy, Copy->FolderHandle), u"Collection-12");
    // The copy is an allocation of its own, so freeing it leaves the listed node alone and the
    // count stays at one.
    Pool_Free(Copy);
    EXPECT_EQ(Count(), 1u);
    // The share's name compares ignoring case; removing frees the node.
    std::u16string Upper = u"\\PLV@SRV1\\HOME";
    UNICODE_STRING UpperView = TestView(Upper);
    // The name pointer is aimed at a local string for the next take and has to be set back before
    // that string goes out of scope at the end of the test.
    Home.NetRoot.pNetRootName = &UpperView;
    EXPECT_EQ(Take(Home, u"Collection-12", u"REPORT2023.DOCX", 7, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(Take(Home, u"Collection-12", u"Report2023.docx", 7, TRUE), STATUS_NO_SUCH_FILE);
    Home.NetRoot.pNetRootName = &Home.NameView;
}

TEST_F(TempNameListTest, AddKeepsOneNodePerNameAndRefusesOtherNames)
{
    std::u16string Folder = u"Workspace-3";
    ASSERT_EQ(Add(Home, u"\\~$Book1.xlsx"), STATUS_SUCCESS);
    // A duplicate that differs only in case is reported as success but adds no node, so a caller
    // need not check first.
    EXPECT_EQ(Add(Home, u"\\~$BOOK1.XLSX"), STATUS_SUCCESS);
    EXPECT_EQ(Count(), 1u);
    // Another process, share or second name is another node.
    EXPECT_EQ(Add(Home, u"\\~$Book1.xlsx", 8), STATUS_SUCCESS);
    EXPECT_EQ(Add(Other, u"\\~$Book1.xlsx"), STATUS_SUCCESS);
    // The same path, share and process as the first node, but with a second name and another
    // folder: this makes the fourth node.
    EXPECT_EQ(Add(Home, u"\\~$Book1.xlsx", 7, &Folder, u"Budget.xlsx"), STATUS_SUCCESS);
    // The path differs here, yet no node is added. A second name that is equal ignoring case is
    // enough to make it a duplicate, so the count stays at four.
    EXPECT_EQ(Add(Home, u"\\~$Other.xlsx", 7, &Folder, u"budget.XLSX"), STATUS_SUCCESS);
    EXPECT_EQ(Count(), 4u);
    // The given folder handle wins over the FCB's.
    EXPECT_EQ(Take(Home, u"Collection-12", u"Book1.xlsx", 7, TRUE), STATUS_SUCCESS);
    // After the first take this node is the one left for process 7 on Home. It still answers to
    // Book1.xlsx, so the duplicate add with ~$Other.xlsx did not replace its path.
    EXPECT_EQ(Take(Home, u"Workspace-3", u"Book1.xlsx", 7, TRUE), STATUS_SUCCESS);

    // The first name lacks the ~$ prefix. The others have it and are still refused, so the prefix
    // alone does not make an owner file; the extension counts too.
    for (const char16_t* Name : {u"\\report.docx", u"\\~$deck.ppt", u"\\~$a.x", u"\\~$noext"}) {
        SCOPED_TRACE(std::string(Name, Name + std::char_traits<char16_t>::length(Name)));
        EXPECT_EQ(Add(Home, Name), STATUS_INVALID_PARAMETER);
    }
    // Without a net root there is no share name to store, so the add is refused even for a good
    // file name.
    Home.Fcb.pNetRoot = NULL;
    EXPECT_EQ(Add(Home, u"\\~$Book1.xlsx"), STATUS_INVALID_PARAMETER);
    Home.Fcb.pNetRoot = &Home.NetRoot;
    // Four nodes less the two taken; the refused adds left nothing behind.
    EXPECT_EQ(Count(), 2u);
}

TEST_F(TempNameListTest, CloseAndProcessExitFreeTheirNodes)
{
    ASSERT_EQ(Add(Home, u"\\~$Book1.xlsx"), STATUS_SUCCESS);
    ASSERT_EQ(Add(Home, u"\\~$Book2.xlsx"), STATUS_SUCCESS);
    ASSERT_EQ(Add(Home, u"\\~$Book3.xlsx", 8), STATUS_SUCCESS);
    std::u16string Path = u"\\~$BOOK1.xlsx";
    UNICODE_STRING PathView = TestView(Path);
    // Other has the same folder handle but no such node, and process 8 owns only Book3. Share and
    // process must both agree before a close removes anything.
    EXPECT_EQ(PlvTempNameList_Remove(S(), &Other.Fcb, 7, &PathView), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvTempNameList_Remove(S(), &Home.Fcb, 8, &PathView), STATUS_NO_SUCH_FILE);
    // The path was added as ~$Book1.xlsx and is removed as ~$BOOK1.xlsx, so removal ignores case
    // as well. A second removal finds nothing.
    EXPECT_EQ(PlvTempNameList_Remove(S(), &Home.Fcb, 7, &PathView), STATUS_SUCCESS);
    EXPECT_EQ(PlvTempNameList_Remove(S(), &Home.Fcb, 7, &PathView), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Count(), 2u);
    // The process id arrives in a HANDLE and is compared as a number. An exit of a process without
    // nodes is reported as STATUS_NO_SUCH_FILE.
    EXPECT_EQ(PlvTempNameList_OnProcessExit(S(), (HANDLE)(ULONG_PTR)9), STATUS_NO_SUCH_FILE);
    // Book2 is the node process 7 has left; Book3 belongs to process 8 and must survive.
    EXPECT_EQ(PlvTempNameList_OnProcessExit(S(), (HANDLE)(ULONG_PTR)7), STATUS_SUCCESS);
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(Take(Home, u"Collection-12", u"Book3.xlsx", 8, FALSE), STATUS_SUCCESS);
}

TEST_F(TempNameListTest, FailedAllocationsLeaveTheListAsItWas)
{
    // No memory for the pattern, then for the node.
    for (ULONG At : {1u, 2u}) {
        NtTest_FailAllocationAt(At);
        EXPECT_EQ(Add(Home, u"\\~$Book1.xlsx"), STATUS_NO_MEMORY) << At;
        // Disarmed before the next round, so that counting starts again from the first allocation
        // of the next add.
        NtTest_FailAllocationAt(0);
    }
    EXPECT_EQ(Count(), 0u);
    ASSERT_EQ(Add(Home, u"\\~$Book1.xlsx"), STATUS_SUCCESS);
    // A pointer that is neither null nor valid shows that a failed take writes null to it and does
    // not just leave it alone.
    PlvTempNameEntry* Copy = reinterpret_cast<PlvTempNameEntry*>(1);
    NtTest_FailAllocations(1);
    // Removal was asked for, yet the node stays when its copy cannot be allocated. The caller can
    // try again without losing the owner file.
    EXPECT_EQ(Take(Home, u"Collection-12", u"Book1.xlsx", 7, TRUE, &Copy), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
    EXPECT_EQ(Copy, nullptr);
    EXPECT_EQ(Count(), 1u);
}

TEST_F(TempNameListTest, NodesHoldTheirTextsAndRefuseWhatOffsetsCannotReach)
{
    std::u16string Root = u"\\PLV@srv1\\Home", Second = u"Budget.xlsx", Path = u"\\~$Book1.xlsx",
                   Pattern = u"BOOK1.XLSX", Folder = u"Collection-12";
    UNICODE_STRING V[] = {TestView(Root), TestView(Second), TestView(Path), TestView(Pattern), TestView(Folder)};
    PlvTempNameEntry* Entry = NULL;
    ASSERT_EQ(PlvTempNameEntry_Create(&V[0], &V[1], &V[2], &V[3], &V[4], 31, 7, &Entry), STATUS_SUCCESS);
    // The texts have 14, 11, 13, 10 and 13 characters, 61 in all. With five NULs that is 66
    // characters, or 132 bytes behind the fixed part.
    EXPECT_EQ(Entry->Size, sizeof(PlvTempNameEntry) + (Root.size() + Second.size() + Path.size() + Pattern.size() +
                                                       Folder.size() + 5) * sizeof(WCHAR));
    // Each text is followed by one NUL, in the order of the fields.
    const WCHAR* Area = (const WCHAR*)((const UCHAR*)Entry + sizeof(PlvTempNameEntry));
    EXPECT_EQ(Entry->NetRootName.Offset, 0u);
    // Offsets count characters from the end of the fixed part, not bytes: 14 for the root and one
    // NUL put this text at 15. It comes right after the root although it is the third argument.
    EXPECT_EQ(Entry->TempPath.Offset, Root.size() + 1);
    EXPECT_EQ(Area[Entry->TempPath.Offset - 1], 0);
    EXPECT_EQ(Text(Entry, Entry->SecondName), Second);
    EXPECT_EQ(Text(Entry, Entry->FolderHandle), Folder);
    EXPECT_EQ(Area[Entry->FolderHandle.Offset + Folder.size()], 0);
    Pool_Free(Entry);

    // Two texts of the longest counted string overrun 16-bit offsets.
    std::u16string Long(USTRING_MAX_CHARS, u'x');
    UNICODE_STRING LongView = TestView(Long);
    // Entry still holds the address of the node freed above. A refusal must overwrite it with
    // null, or a caller could free it twice.
    EXPECT_EQ(PlvTempNameEntry_Create(&LongView, NULL, &LongView, NULL, NULL, 31, 7, &Entry), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Entry, nullptr);
    // One text of that length fits, and null texts are accepted, so the limit is on what the texts
    // take together.
    ASSERT_EQ(PlvTempNameEntry_Create(&LongView, NULL, NULL, NULL, NULL, 31, 7, &Entry), STATUS_SUCCESS);
    Pool_Free(Entry);
}

}  // namespace
