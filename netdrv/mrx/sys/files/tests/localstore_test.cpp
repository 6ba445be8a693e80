/*
 * Runs the local store against real files on the test disk: looking up offline items, building
 * entries, working out paths for new files and listing folders. A test lays out files below
 * alice's LVDrive folder, calls the store through a share whose kind selects the folder, and
 * compares the status, the entry and the local path. Offline names on disk have the form
 * [object@parent]name, and much of the checking is about how that bracket turns into handles. The
 * fixture's string Local receives the paths and is freed between successful calls, as are the
 * entries the store hands out.
 */
#include "localstore.h"

#include "dircachetest.h"
#include "direntlist.h"
#include "entryrecord.h"
#include "fshelp.h"
#include "localstoretest.h"
#include "mapsession.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;

// A share of alice's map "srv1" whose session carries her key.
struct LocalShare : TestShare {
    LocalShare(const std::u16string& ShareName, ULONG Kind) : TestShare("ALICE", u"srv1", ShareName, 1, Kind)
    {
        // This key is what ties the session to alice. OfflineLookupMissesAndRefusals swaps it for
        // another user's and is refused.
        Session.User = TestKey("ALICE");
        SrvCall.pSrvCallName = &CallNameView;
    }
    // Has to stay above CallNameView: members are initialized in the order of declaration, and the
    // view is made from this string.
    std::u16string CallName = u"\\PLV@srv1";
    UNICODE_STRING CallNameView = TestView(CallName);
};

class LocalStoreTest : public DirCacheTest {
protected:
    void SetUp() override
    {
        DirCacheTest::SetUp();
        PlvDevice = S();
        // The files of Disk() lie below this user's profile folder, and the paths the store
        // returns are expected there too.
        AddTestUser(S(), Root(), u"alice");
        PlvDirectoryCacheLevel = 1;
        AString_Init(&Local);
    }
    void TearDown() override
    {
        AString_Free(&Local);
        // The dirent list and the users are cleared while the base fixture is still up; its own
        // tear-down comes last.
        PlvDirentList_Clear(S());
        SysUser_FreeAll(S());
        PlvDevice = NULL;
        DirCacheTest::TearDown();
    }
    fs::path Disk(const std::string& Folder, const std::string& Rest = "")
    {
        // Disk("OfflineFiles", "a.txt") gives Users\alice\LVDrive\OfflineFiles\srv1\a.txt, and
        // without Rest the server's folder itself.
        return TestDiskPath(Root(), "Users\\alice\\LVDrive\\" + Folder + "\\srv1" + (Rest.empty() ? "" : "\\" + Rest));
    }
    void MakeFile(const fs::path& Path, size_t Size = 0)
    {
        // Missing folders on the way are made too, so a path such as
        // [Collection-5@Collection-3]Projects\plan.txt also sets up the offline folder.
        fs::create_directories(Path.parent_path());
        // The stream is a temporary and closes at the end of the statement, so the file has its
        // full size before the store looks at it.
        std::ofstream(Path, std::ios::binary) << std::string(Size, 'x');
    }
    static std::u16string Local16(const std::string& Tail)
    {
        // The same place as Disk() in the form the store returns. Characters are widened one by
        // one, which holds for ASCII names.
        std::u16string Out = u"\\DosDevices\\C:\\Users\\alice\\LVDrive\\";
        return Out + std::u16string(Tail.begin(), Tail.end());
    }
    // Entry texts by LongName.
    struct Texts {
        std::u16string Handle, Parents, Short;
        ULONG Attributes;
        LONGLONG EndOfFile;
    };
    std::map<std::u16string, Texts> List(LocalShare& Share, const std::u16string* Folder, LONG Depth,
                                         const std::u16string* Pattern = NULL, NTSTATUS* Status = NULL,
                                         size_t* Count = NULL)
    {
        UNICODE_STRING FolderView = Folder != NULL ? TestView(*Folder) : UNICODE_STRING{0, 0, NULL};
        UNICODE_STRING PatternView = Pattern != NULL ? TestView(*Pattern) : UNICODE_STRING{0, 0, NULL};
        PtrVector* Entries = NULL;
        // FALSE leaves the dirent list out of the call; PruneDropsTheWorkFileEntries passes TRUE
        // itself.
        NTSTATUS Result = PlvLocalStore_ListFolder(S(), &Share.Rx, Folder != NULL ? &FolderView : NULL, Depth,
                                                   Pattern != NULL ? &PatternView : NULL, FALSE, &Entries);
        if (Status != NULL)
            *Status = Result;
        // Keyed by name, so two entries of the same name become one here. Count reports the number
        // of entries before that and stays as it was when no vector came back.
        std::map<std::u16string, Texts> Out;
        if (Entries != NULL) {
            for (LONG I = 0; I < Entries->Count; I++) {
                auto* E = (PlvDirEntry*)Entries->Items[I];
                Out[TestText(E, E->LongName)] = {TestText(E, E->ObjectHandle), TestText(E, E->ParentHandles),
                                                 TestText(E, E->ShortName), E->Attributes, E->EndOfFile};
            }
            if (Count != NULL)
                *Count = (size_t)Entries->Count;
        }
        // Everything the caller gets was copied into the map before the vector is deleted.
        PtrVector_Delete(&Entries);
        return Out;
    }

    // The three shares have the same user and server, so the kind decides where files are looked
    // for: OfflineFiles, SubmissionBoxes or, for Home, WorkFiles.
    LocalShare Offline{u"Offline Files", PlvNetRoot_OfflineFiles};
    LocalShare Boxes{u"Submission Boxes", PlvNetRoot_SubmissionBoxes};
    LocalShare Home{u"Home", PlvNetRoot_Home};
    UString Local;
};

TEST(LocalStoreNames, BracketedOfflineNames)
{
    // The shortest accepted name here has 17 characters, "[Doc-7@Coll-3]a.b"; one character less
    // is refused. A second closing bracket, a missing @, a leading space, an empty name and
    // handles with dots or backslashes are refused as well.
    struct Row {
        std::u16string Name;
        bool Parsed;
        std::u16string Handle, Parent, Proper;
    } Rows[] = {
        {u"[Document-7@Collection-3]Report.docx", true, u"Document-7", u"Collection-3", u"Report.docx"},
        {u"[Document-7@Collection-3]x]y.txt", false, u"", u"", u"[Document-7@Collection-3]x]y.txt"},
        {u"[Doc-7@Coll-3]a.b", true, u"Doc-7", u"Coll-3", u"a.b"},
        {u"[Doc-7@Coll-3]ab", false, u"", u"", u"[Doc-7@Coll-3]ab"},  // 16 characters
        {u" [Document-7@Collection-3]Report.docx", false, u"", u"", u" [Document-7@Collection-3]Report.docx"},
        {u"[Document-7Collection-3]Report.docx", false, u"", u"", u"[Document-7Collection-3]Report.docx"},
        {u"[Document-7@Collection-3]", false, u"", u"", u"[Document-7@Collection-3]"},
        {u"[..@Collection-3]Report.docx", false, u"", u"", u"[..@Collection-3]Report.docx"},
        {u"[Document-7@..\\..\\x]Report.docx", false, u"", u"", u"[Document-7@..\\..\\x]Report.docx"},
    };
    for (const Row& R : Rows) {
        UNICODE_STRING Name = TestView(R.Name);
        PlvBracketName Parts;
        EXPECT_EQ(PlvLocalStore_ParseBracketName(&Name, &Parts) != FALSE, R.Parsed) << std::string(R.Name.begin(), R.Name.end());
        // Read after a refusal too, so the parser has to set the parts in both cases: empty
        // handles and the whole input as the name.
        EXPECT_EQ(TestString(Parts.ObjectHandle), R.Handle);
        EXPECT_EQ(TestString(Parts.ParentHandle), R.Parent);
        EXPECT_EQ(TestString(Parts.Name), R.Proper);
    }
}

TEST_F(LocalStoreTest, OfflineTopLevelEntryFieldByField)
{
    MakeFile(Disk("OfflineFiles", "[Document-7@Collection-3]Report.docx"), 8192);
    MakeFile(Disk("OfflineFiles", "[Document-8@Collection-3]Empty.txt"), 0);
    // This lookup has a leading backslash and the one for Empty.txt has none; both are accepted.
    UNICODE_STRING Name = TestView(u"\\Report.docx");
    PlvDirEntry* Entry = NULL;
    ASSERT_EQ(PlvLocalStore_FindOfflineItem(S(), &Offline.Rx, &Name, FALSE, &Entry, &Local), STATUS_SUCCESS);
    EntryCopy Held(Entry);
    EXPECT_EQ(TestString(Local), Local16("OfflineFiles\\srv1\\[Document-7@Collection-3]Report.docx"));
    // A fixed part of 176 bytes and then the three strings at two bytes a character, without
    // terminators: 176 + 2 * 33 = 242.
    EXPECT_EQ(Entry->Size, 176u + 2 * (10 + 12 + 11));
    EXPECT_EQ(TestText(Entry, Entry->ObjectHandle), u"Document-7");
    EXPECT_EQ(TestText(Entry, Entry->ParentHandles), u"Collection-3");
    EXPECT_EQ(TestText(Entry, Entry->LongName), u"Report.docx");
    EXPECT_EQ(Entry->Title.Length, 0);
    EXPECT_EQ(Entry->EndOfFile, 8192);
    // A size that is a whole multiple of 4096 gets one block more: 8192 gives 12288, and the empty
    // file below gives 4096.
    EXPECT_EQ(Entry->AllocationSize, 12288);
    EXPECT_TRUE(PlvDirEntry_IsWellFormed(Entry, Entry->Size));
    FILE_BASIC_INFORMATION Basic;
    // Reads the file through the path the lookup returned, which also shows that the path can be
    // opened. It has to come before Local is freed.
    ASSERT_EQ(Filesys_QueryBasicInfo(Local.Buffer, &Basic, NULL), STATUS_SUCCESS);
    EXPECT_EQ(Entry->Attributes, Basic.FileAttributes);
    const TIME_FIELDS* Fields[] = {&Entry->CreationTime, &Entry->LastAccessTime, &Entry->LastWriteTime,
                                   &Entry->ChangeTime};
    const LARGE_INTEGER* Times[] = {&Basic.CreationTime, &Basic.LastAccessTime, &Basic.LastWriteTime,
                                    &Basic.ChangeTime};
    for (int I = 0; I < 4; I++) {
        TIME_FIELDS Expected;
        RtlTimeToTimeFields(const_cast<PLARGE_INTEGER>(Times[I]), &Expected);
        EXPECT_EQ(memcmp(Fields[I], &Expected, sizeof Expected), 0) << I;
    }

    AString_Free(&Local);
    Name = TestView(u"Empty.txt");
    ASSERT_EQ(PlvLocalStore_FindOfflineItem(S(), &Offline.Rx, &Name, FALSE, &Entry, &Local), STATUS_SUCCESS);
    EXPECT_EQ(Entry->EndOfFile, 0);
    EXPECT_EQ(Entry->AllocationSize, 4096);
    Pool_Free(Entry);
}

TEST_F(LocalStoreTest, OfflineLookupMissesAndRefusals)
{
    fs::create_directories(Disk("OfflineFiles"));
    // The name ends in "]Report.docx" like a real item but has no opening bracket and no handles.
    MakeFile(Disk("OfflineFiles", "plain]Report.docx"));
    PlvDirEntry* Entry = NULL;
    UNICODE_STRING Name = TestView(u"Report.docx");
    // A name that matches the search but is not bracketed is not an item.
    EXPECT_EQ(PlvLocalStore_FindOfflineItem(S(), &Offline.Rx, &Name, FALSE, &Entry, &Local),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // A failed lookup leaves no path behind, so there is nothing to free before the next call.
    EXPECT_EQ(Local.Length, 0);
    Name = TestView(u"Missing.docx");
    // With TRUE a missing item is no error: there is no entry, but the path the name would have in
    // the offline folder is returned.
    ASSERT_EQ(PlvLocalStore_FindOfflineItem(S(), &Offline.Rx, &Name, TRUE, &Entry, &Local), STATUS_SUCCESS);
    EXPECT_EQ(Entry, nullptr);
    EXPECT_EQ(TestString(Local), Local16("OfflineFiles\\srv1\\Missing.docx"));
    AString_Free(&Local);
    // Tolerating a missing item does not extend to names with wildcards, a colon or a step
    // upwards. They are refused before they become part of a path.
    for (const char16_t* Bad : {u"..", u"*", u"a?b", u"x:y"}) {
        Name = TestView(Bad);
        EXPECT_EQ(PlvLocalStore_FindOfflineItem(S(), &Offline.Rx, &Name, TRUE, &Entry, &Local),
                  STATUS_OBJECT_NAME_INVALID);
        EXPECT_EQ(Local.Length, 0);
    }
    LocalShare Stranger(u"Offline Files", PlvNetRoot_OfflineFiles);
    // Same share and server name but another key. The name is a valid one and a missing item is
    // tolerated, so the refusal comes from the key.
    Stranger.Session.User = TestKey("MALLORY");
    Name = TestView(u"Report.docx");
    EXPECT_EQ(PlvLocalStore_FindOfflineItem(S(), &Stranger.Rx, &Name, TRUE, &Entry, &Local), STATUS_INVALID_PARAMETER);
}

TEST_F(LocalStoreTest, EntriesBelowAnOfflineFolder)
{
    MakeFile(Disk("OfflineFiles", "[Collection-5@Collection-3]Projects\\plan.txt"), 10);
    UNICODE_STRING Path = TestView(u"\\Projects\\plan.txt");
    PlvDirEntry* Entry = NULL;
    // The depth counts the folders above the last component, 1 for \Projects\plan.txt and 0 for
    // \top.txt.
    ASSERT_EQ(PlvLocalStore_BuildEntry(S(), &Offline.Rx, &Path, 1, FALSE, &Entry, &Local), STATUS_SUCCESS);
    EXPECT_EQ(TestString(Local), Local16("OfflineFiles\\srv1\\[Collection-5@Collection-3]Projects\\plan.txt"));
    EXPECT_EQ(TestText(Entry, Entry->ObjectHandle), u"");
    // The file has no bracket of its own, so it has no object handle. Its parent is the handle in
    // the bracket of the top-level folder, and that bracket does not appear in the long name.
    EXPECT_EQ(TestText(Entry, Entry->ParentHandles), u"Collection-5");
    EXPECT_EQ(TestText(Entry, Entry->LongName), u"Projects\\plan.txt");
    EXPECT_EQ(Entry->EndOfFile, 10);
    Pool_Free(Entry);
    AString_Free(&Local);

    // A missing file below a found folder: names only, when tolerated.
    Path = TestView(u"\\Projects\\new.txt");
    EXPECT_EQ(PlvLocalStore_BuildEntry(S(), &Offline.Rx, &Path, 1, FALSE, &Entry, &Local), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Local.Length, 0);
    ASSERT_EQ(PlvLocalStore_BuildEntry(S(), &Offline.Rx, &Path, 1, TRUE, &Entry, &Local), STATUS_SUCCESS);
    EXPECT_EQ(TestText(Entry, Entry->LongName), u"Projects\\new.txt");
    EXPECT_EQ(TestText(Entry, Entry->ParentHandles), u"Collection-5");
    EXPECT_EQ(Entry->EndOfFile, 0);
    // No file was there to read times from, so they stay zero. The handle and the names are filled
    // in all the same.
    EXPECT_EQ(Entry->LastWriteTime.Year, 0);
    Pool_Free(Entry);
    AString_Free(&Local);

    // A missing top-level folder, tolerated: the path only.
    Path = TestView(u"\\Other\\x.txt");
    ASSERT_EQ(PlvLocalStore_BuildEntry(S(), &Offline.Rx, &Path, 1, TRUE, &Entry, &Local), STATUS_SUCCESS);
    EXPECT_EQ(Entry, nullptr);
    EXPECT_EQ(TestString(Local), Local16("OfflineFiles\\srv1\\Other\\x.txt"));
    AString_Free(&Local);

    // A climb out of the folder, a colon and an empty component are refused although the folder
    // exists and missing files are tolerated.
    for (const char16_t* Bad : {u"\\Projects\\..\\..\\..\\x", u"\\Projects\\a:b", u"\\Projects\\\\x"}) {
        Path = TestView(Bad);
        EXPECT_EQ(PlvLocalStore_BuildEntry(S(), &Offline.Rx, &Path, 1, TRUE, &Entry, &Local),
                  STATUS_OBJECT_NAME_INVALID);
        EXPECT_EQ(Local.Length, 0);
    }
}

TEST_F(LocalStoreTest, PlainEntriesAndOfflineFallbacks)
{
    MakeFile(Disk("SubmissionBoxes", "Box\\a.txt"), 3);
    MakeFile(Disk("SubmissionBoxes", "top.txt"), 4);
    // The row with two upward steps would lead from SubmissionBoxes\srv1 into the neighbouring
    // OfflineFiles folder. Even a single dot as a component is refused.
    struct Row {
        const char16_t* Path;
        LONG Depth;
        NTSTATUS Status;
        std::u16string Long;
    } Rows[] = {
        {u"\\Box\\a.txt", 1, STATUS_SUCCESS, u"Box\\a.txt"},
        {u"\\top.txt", 0, STATUS_SUCCESS, u"top.txt"},
        {u"\\missing.txt", 0, STATUS_OBJECT_NAME_NOT_FOUND, u""},
        {u"", 0, STATUS_OBJECT_NAME_INVALID, u""},
        {u"\\..\\..\\OfflineFiles\\srv1\\x", 3, STATUS_OBJECT_NAME_INVALID, u""},
        {u"\\Box\\.\\a.txt", 2, STATUS_OBJECT_NAME_INVALID, u""},
    };
    for (const Row& R : Rows) {
        UNICODE_STRING Path = TestView(R.Path);
        // Reset for each row, so that an entry left by the row before is neither checked nor freed
        // again.
        PlvDirEntry* Entry = NULL;
        EXPECT_EQ(PlvLocalStore_GetEntry(S(), &Boxes.Rx, &Path, R.Depth, &Entry, &Local), R.Status)
            << std::string(R.Path, R.Path + std::char_traits<char16_t>::length(R.Path));
        if (Entry != NULL) {
            EXPECT_EQ(TestText(Entry, Entry->LongName), R.Long);
            EXPECT_EQ(TestText(Entry, Entry->ParentHandles), u"");
        }
        Pool_Free(Entry);
        AString_Free(&Local);
    }

    // Offline opens fall back to the plain file below a top-level folder and
    // to a plain path in the offline folder.
    MakeFile(Disk("OfflineFiles", "[Collection-5@Collection-3]Projects\\plan.txt"), 10);
    MakeFile(Disk("OfflineFiles", "loose.txt"), 2);
    UNICODE_STRING Path = TestView(u"\\loose.txt");
    PlvDirEntry* Entry = NULL;
    // FindOfflineItem does not accept a name without a bracket; this lookup falls back to the
    // plain file of that name.
    ASSERT_EQ(PlvLocalStore_LookupOffline(S(), &Offline.Rx, &Path, 0, FALSE, &Entry, &Local), STATUS_SUCCESS);
    EXPECT_EQ(TestText(Entry, Entry->LongName), u"loose.txt");
    EXPECT_EQ(TestString(Local), Local16("OfflineFiles\\srv1\\loose.txt"));
    Pool_Free(Entry);
    AString_Free(&Local);
    Path = TestView(u"\\Projects\\plan.txt");
    ASSERT_EQ(PlvLocalStore_LookupOffline(S(), &Offline.Rx, &Path, 1, FALSE, &Entry, &Local), STATUS_SUCCESS);
    EXPECT_EQ(TestText(Entry, Entry->ParentHandles), u"Collection-5");
    Pool_Free(Entry);
    AString_Free(&Local);
    // A file missing below the folder is not found (the create makes it
    // there); a path below a folder that is no offline item has no folder.
    Path = TestView(u"\\Projects\\none.txt");
    // The two kinds of miss have different statuses: here the folder was found and the file was
    // not, while below the folder itself is no offline item.
    EXPECT_EQ(PlvLocalStore_LookupOffline(S(), &Offline.Rx, &Path, 1, FALSE, &Entry, &Local),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Local.Length, 0);
    Path = TestView(u"\\Elsewhere\\none.txt");
    EXPECT_EQ(PlvLocalStore_LookupOffline(S(), &Offline.Rx, &Path, 1, FALSE, &Entry, &Local),
              STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_EQ(Local.Length, 0);
}

TEST_F(LocalStoreTest, NewFilePaths)
{
    // The one folder that exists. Box, Sub and Elsewhere are not on the disk and still get a path,
    // while Projects is replaced by its bracketed name.
    fs::create_directories(Disk("OfflineFiles", "[Collection-5@Collection-3]Projects"));
    // A colon gives STATUS_OBJECT_PATH_NOT_FOUND here, where BuildEntry answers
    // STATUS_OBJECT_NAME_INVALID. Upward steps are invalid names in both.
    struct Row {
        LocalShare* Share;
        const char16_t* Path;
        LONG Depth;
        NTSTATUS Status;
        std::string Local;
    } Rows[] = {
        {&Boxes, u"\\Box\\new.txt", 1, STATUS_SUCCESS, "SubmissionBoxes\\srv1\\Box\\new.txt"},
        {&Boxes, u"\\new.txt", 0, STATUS_SUCCESS, "SubmissionBoxes\\srv1\\new.txt"},
        {&Offline, u"\\Projects\\Sub\\new.txt", 2, STATUS_SUCCESS,
         "OfflineFiles\\srv1\\[Collection-5@Collection-3]Projects\\Sub\\new.txt"},
        {&Offline, u"\\Elsewhere\\new.txt", 1, STATUS_SUCCESS, "OfflineFiles\\srv1\\Elsewhere\\new.txt"},
        {&Home, u"\\new.txt", 0, STATUS_SUCCESS, "WorkFiles\\srv1\\new.txt"},
        {&Boxes, u"\\Box\\new.txt:stream", 1, STATUS_OBJECT_PATH_NOT_FOUND, ""},
        {&Offline, u"\\Projects\\new.txt:x", 1, STATUS_OBJECT_PATH_NOT_FOUND, ""},
        {&Boxes, u"\\..\\x.txt", 1, STATUS_OBJECT_NAME_INVALID, ""},
        {&Offline, u"\\Projects\\..\\..\\x.txt", 2, STATUS_OBJECT_NAME_INVALID, ""},
    };
    for (const Row& R : Rows) {
        UNICODE_STRING Path = TestView(R.Path);
        SCOPED_TRACE(std::string(R.Path, R.Path + std::char_traits<char16_t>::length(R.Path)));
        EXPECT_EQ(PlvLocalStore_BuildNewFilePath(S(), &R.Share->Rx, &Path, R.Depth, &Local), R.Status);
        // A row without a local path expects Local to be empty, so a refused request may not leave
        // a half-built one.
        EXPECT_EQ(TestString(Local), R.Local.empty() ? u"" : Local16(R.Local));
        AString_Free(&Local);
    }
}

TEST_F(LocalStoreTest, ParentFolderEntry)
{
    MakeFile(Disk("SubmissionBoxes", "Box\\a.txt"), 3);
    UNICODE_STRING Path = TestView(u"\\Box\\a.txt");
    PlvDirEntry* Entry = NULL;
    // Asked with the path of a file, the store answers for the folder that holds it: Box and not
    // a.txt. Sizes are 0 for a folder, but its times are filled in.
    ASSERT_EQ(PlvLocalStore_QueryFile(S(), &Boxes.Rx, &Path, 1, &Entry), STATUS_SUCCESS);
    EXPECT_EQ(TestText(Entry, Entry->LongName), u"Box");
    EXPECT_NE(Entry->Attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(Entry->EndOfFile, 0);
    EXPECT_EQ(Entry->AllocationSize, 0);
    EXPECT_NE(Entry->LastWriteTime.Year, 0);
    Pool_Free(Entry);
}

TEST_F(LocalStoreTest, SubmissionBoxListingGrowsPastFiftyNames)
{
    // Long names so that the listing takes several 4096-byte batches.
    std::set<std::u16string> Expected;
    // The names have 57 to 59 characters, at least 114 bytes each, so a batch of 4096 bytes holds
    // at most 35 of them. The size of each file is its number, which lets the last check tie an
    // entry to its file.
    for (int I = 0; I < 300; I++) {
        std::string Name = "submission-" + std::string(40, 'n') + "-" + std::to_string(I) + ".txt";
        MakeFile(Disk("SubmissionBoxes", Name), (size_t)I);
        Expected.insert(std::u16string(Name.begin(), Name.end()));
    }
    fs::create_directories(Disk("SubmissionBoxes", "Folder"));
    // Not added to Expected: a name that starts with a dot must not be listed.
    fs::create_directories(Disk("SubmissionBoxes", ".hidden"));
    Expected.insert(u"Folder");
    NTSTATUS Status;
    size_t Count = 0;
    auto Listed = List(Boxes, NULL, -1, NULL, &Status, &Count);
    ASSERT_EQ(Status, STATUS_SUCCESS);
    // Compares the raw count, 301, because the map would hide an entry that was returned twice at
    // the edge of a batch.
    EXPECT_EQ(Count, Expected.size());
    std::set<std::u16string> Names;
    for (auto& [Name, T] : Listed) {
        Names.insert(Name);
        // The files were made without this attribute, so the listing adds it, and the normal
        // attribute must not stand beside it.
        EXPECT_NE(T.Attributes & FILE_ATTRIBUTE_READONLY, 0u);
        EXPECT_EQ(T.Attributes & FILE_ATTRIBUTE_NORMAL, 0u);
        EXPECT_EQ(T.Handle, u"");
        EXPECT_EQ(T.Parents, u"");
    }
    EXPECT_EQ(Names, Expected);
    EXPECT_EQ(Listed[u"submission-" + std::u16string(40, u'n') + u"-299.txt"].EndOfFile, 299);
}

TEST_F(LocalStoreTest, WorkFileListingSplitsTheBracket)
{
    MakeFile(Disk("WorkFiles", "[Collection-3]a.txt"));
    MakeFile(Disk("WorkFiles", "[Collection-4]b.txt"));
    MakeFile(Disk("WorkFiles", "[Bogus]c.txt"));
    MakeFile(Disk("WorkFiles", "plain.txt"));
    MakeFile(Disk("WorkFiles", "[Collection-3]"));  // no name behind the bracket
    fs::create_directories(Disk("WorkFiles", "[Collection-9]Folder"));
    auto Listed = List(Home, NULL, -1);
    // Six things are on the disk and five are listed: the file that is nothing but a bracket is
    // dropped. The folder keeps its bracket as part of its name.
    EXPECT_EQ(Listed.size(), 5u);
    EXPECT_EQ(Listed[u"a.txt"].Parents, u"Collection-3");
    EXPECT_EQ(Listed[u"b.txt"].Parents, u"Collection-4");
    EXPECT_EQ(Listed[u"c.txt"].Parents, u"Bogus");
    EXPECT_EQ(Listed[u"plain.txt"].Parents, u"");
    EXPECT_EQ(Listed.count(u"[Collection-9]Folder"), 1u);
    for (auto& [Name, T] : Listed)
        EXPECT_EQ(T.Handle, u"");

    // The pattern is matched against the name on disk, bracket included, while the entry it finds
    // is listed as a.txt.
    std::u16string Pattern = u"[Collection-3]*.*";
    Listed = List(Home, NULL, -1, &Pattern);
    EXPECT_EQ(Listed.size(), 1u);
    EXPECT_EQ(Listed.count(u"a.txt"), 1u);

    // With AdminOptions 0x100000 only folder handles of the class list stay apart.
    ULONG Saved = PlvAdminOptions;
    PlvAdminOptions |= 0x100000;
    Listed = List(Home, NULL, -1);
    // Put back straight after the listing and before the checks, so the changed option does not
    // reach other tests.
    PlvAdminOptions = Saved;
    EXPECT_EQ(Listed[u"a.txt"].Parents, u"Collection-3");
    // With the option set, Bogus is no longer split off as a parent and the file keeps its full
    // name.
    EXPECT_EQ(Listed.count(u"[Bogus]c.txt"), 1u);
}

TEST_F(LocalStoreTest, OfflineListingAtTopAndBelow)
{
    MakeFile(Disk("OfflineFiles", "[Document-7@Collection-3]Report.docx"), 5);
    MakeFile(Disk("OfflineFiles", "short]x.txt"));
    MakeFile(Disk("OfflineFiles", "[Collection-5@Collection-3]Projects\\plan.txt"), 10);
    fs::create_directories(Disk("OfflineFiles", "[Collection-5@Collection-3]Projects\\Sub"));
    auto Top = List(Offline, NULL, -1);
    // Checked before the lookups below, because operator[] on the map would add an empty entry for
    // a missing name. What lies inside Projects is not part of the three.
    EXPECT_EQ(Top.size(), 3u);
    EXPECT_EQ(Top[u"Report.docx"].Handle, u"Document-7");
    EXPECT_EQ(Top[u"Report.docx"].Parents, u"Collection-3");
    EXPECT_EQ(Top[u"Projects"].Handle, u"Collection-5");
    EXPECT_EQ(Top[u"short]x.txt"].Handle, u"");

    std::u16string Folder = u"\\Projects";
    NTSTATUS Status;
    // The share's root is listed with no folder and depth -1, a folder directly below it with
    // depth 0.
    auto Below = List(Offline, &Folder, 0, NULL, &Status);
    ASSERT_EQ(Status, STATUS_SUCCESS);
    EXPECT_EQ(Below.size(), 2u);
    // Entries below a folder are named from the share's root, so the folder is part of the long
    // name. They take their parent from its bracket.
    EXPECT_EQ(Below[u"Projects\\plan.txt"].Parents, u"Collection-5");
    EXPECT_EQ(Below[u"Projects\\plan.txt"].Handle, u"");
    EXPECT_EQ(Below[u"Projects\\Sub"].Parents, u"Collection-5");

    Folder = u"\\Projects\\..\\..";
    List(Offline, &Folder, 1, NULL, &Status);
    EXPECT_EQ(Status, STATUS_OBJECT_NAME_INVALID);
}

TEST_F(LocalStoreTest, ListingFailures)
{
    // This kind of share has no folder in the local store, so it is refused as a parameter and not
    // reported as a missing path.
    LocalShare Ipc(u"IPC$", PlvNetRoot_Ipc);
    NTSTATUS Status;
    List(Ipc, NULL, -1, NULL, &Status);
    EXPECT_EQ(Status, STATUS_INVALID_PARAMETER);
    // A share whose folder does not exist yet.
    List(Boxes, NULL, -1, NULL, &Status);
    EXPECT_EQ(Status, STATUS_OBJECT_PATH_NOT_FOUND);
}

TEST_F(LocalStoreTest, PruneDropsTheWorkFileEntries)
{
    MakeFile(Disk("WorkFiles", "[Collection-3]a.txt"));
    // The record matches the work file: parent Collection-3 and name a.txt, the two parts of
    // [Collection-3]a.txt.
    EntryCopy Entry(MakeRecord(Doc(u"Document-7", u"Collection-3", u"a.txt")));
    ASSERT_EQ(PlvDirentList_Add(S(), &Home.Rx, Entry.Entry), STATUS_SUCCESS);
    PtrVector* Entries = NULL;
    // TRUE asks for the pruning. The file is still listed, and its record has to be gone from the
    // dirent list afterwards.
    ASSERT_EQ(PlvLocalStore_ListFolder(S(), &Home.Rx, NULL, -1, NULL, TRUE, &Entries), STATUS_SUCCESS);
    EXPECT_EQ(Entries->Count, 1);
    PtrVector_Delete(&Entries);
    PlvDirentRecord* Copy = NULL;
    EXPECT_EQ(PlvDirentList_Find(S(), &Home.Rx, u"Document-7", &Copy), STATUS_NO_SUCH_FILE);
}

}  // namespace
