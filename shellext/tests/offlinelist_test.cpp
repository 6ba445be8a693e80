// The offline library's list over a local offline folder: the storage
// names it takes, the merge of a rescan, the throttle, the lookups, and
// entries that stay valid for their holders across a rescan.
#include "shellext/offlinelist.h"
#include "shellext/shextmodule.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The fixture builds a small offline folder on disk and sets what the list reads to find it: the
// LVDrive value and the libraries flag. Tests put files there with Make, scan, and read the result
// through Listed or through entry references they hold. The global list and PlvShextModule are
// shared by the whole process, so both are reset before and after each test. Later moves the
// emulated clock, so the tests of the throttle never wait.
class OfflineListTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvShextModule = {};
        PlvOfflineFileList::Global().Reset();
        PlvShextModule.flags = PlvShextLibrariesIntegration;
        HKEY Key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\Location", 0, NULL, 0,
                                  KEY_ALL_ACCESS, NULL, &Key, NULL),
                  ERROR_SUCCESS);
        const std::u16string Folder = u"C:\\Local";
        // The size is in bytes and counts the terminator: the 8 characters of C:\Local give (8 +
        // 1) * 2 = 18.
        ASSERT_EQ(
            RegSetValueExW(Key, u"LVDrive", 0, REG_SZ, (const BYTE*)Folder.c_str(), (DWORD)(Folder.size() + 1) * 2),
            ERROR_SUCCESS);
        RegCloseKey(Key);
        // The emulated drive C: lies under the test root as the folder C, so this is
        // C:\Local\OfflineFiles as the list sees it.
        Offline = Root() + "/C/Local/OfflineFiles/";
        std::filesystem::create_directories(Offline);
    }
    void TearDown() override
    {
        PlvOfflineFileList::Global().Reset();
        PlvShextModule = {};
        PlvRootTest::TearDown();
    }
    // For a file only the parents are made as folders, and one byte is written so that it exists.
    // With Folder set the whole path becomes a folder.
    void Make(const std::string& Below, bool Folder = false)
    {
        std::filesystem::path Path = Offline + Below;
        std::filesystem::create_directories(Folder ? Path : Path.parent_path());
        if (!Folder)
            std::ofstream(Path) << "x";
    }
    // Each entry as "server|handle|parent|name".
    static std::vector<std::string> Listed(PlvOfflineFileList& List)
    {
        std::vector<std::string> Out;
        for (const PlvOfflineEntryRef& E : List.Entries()) {
            std::u16string Text = E->Server + u"|" + E->Handle + u"|" + E->ParentHandle + u"|" + E->Name;
            // Each UTF-16 unit is cut to one char, which keeps the text intact only for the ASCII
            // names used here.
            Out.push_back(std::string(Text.begin(), Text.end()));
        }
        return Out;
    }
    // The clock counts in units of 100 ns: 60000 ms become 600,000,000. The cast comes before the
    // product, since a 32-bit product would wrap beyond 429,496 ms.
    static void Later(ULONG Milliseconds) { NtTest_AdvanceClock((LONGLONG)Milliseconds * 10000); }

    std::string Offline;
};

TEST_F(OfflineListTest, OnlyStorageNamesBecomeEntriesOncePerServerAndHandle)
{
    // A storage name needs a handle, an @ and a parent in its brackets, and must lie in a server's
    // folder. So the plain Report.docx, the one without a parent and loose.txt are passed over,
    // which leaves four candidates for three entries.
    Make("s1/[Document-12@Collection-3]Report.docx");
    Make("s1/[Collection-7@Collection-3]Project", true);
    Make("s1/Report.docx");
    Make("s1/[Document-12]Report.docx");
    Make("S1/[Document-12@Collection-3]Copy.docx");
    Make("s2/[Document-12@Collection-4]Other.docx");
    Make("loose.txt");
    PlvOfflineFileList List;
    ASSERT_EQ(List.ScanFolder(), S_OK);
    std::vector<std::string> Entries = Listed(List);
    std::sort(Entries.begin(), Entries.end());
    // Both spellings of s1 are one server: one of the two Document-12 copies.
    ASSERT_EQ(Entries.size(), 3u) << testing::PrintToString(Entries);
    // Which Document-12 copy is met first depends on the order of the folder listing, so only
    // handle and parent are matched and the name is left open.
    EXPECT_EQ(
        std::count_if(Entries.begin(), Entries.end(),
                      [](const std::string& E) { return E.find("|Document-12|Collection-3|") != std::string::npos; }),
        1);
    EXPECT_NE(std::find(Entries.begin(), Entries.end(), "s1|Collection-7|Collection-3|Project"), Entries.end());
    EXPECT_NE(std::find(Entries.begin(), Entries.end(), "s2|Document-12|Collection-4|Other.docx"), Entries.end());
    // The direct call refuses the same form that the scan skips, a handle without its parent.
    EXPECT_EQ(List.AddStorageName(u"[Document-1]x", u"s1"), E_INVALIDARG);
    // Name and parent differ from the entry already there, yet the result is 1 and not S_OK:
    // server and handle alone decide what counts as a duplicate.
    EXPECT_EQ(List.Add(u"again", u"Document-12", u"Collection-9", u"s2"), 1);

    // With the feature off nothing is scanned.
    PlvShextModule.flags = 0;
    PlvOfflineFileList Off;
    EXPECT_EQ(Off.ScanFolder(), 1);
    EXPECT_TRUE(Listed(Off).empty());
}

TEST_F(OfflineListTest, ARescanMergesWhatChangedOnDiskAndKeepsHeldEntriesValid)
{
    PlvOfflineFileList& List = PlvOfflineFileList::Global();
    // This scan runs while the folder is still empty and starts the 60 s interval, so the next
    // Scan returns 1 although two names have come by then.
    PlvOfflineFileList::RescanGlobal();
    EXPECT_TRUE(Listed(List).empty());
    Make("s1/[Document-12@Collection-3]Report.docx");
    Make("s1/[Collection-7@Collection-3]Project", true);
    // Within 60 s nothing happens.
    EXPECT_EQ(List.Scan(), 1);
    EXPECT_TRUE(Listed(List).empty());
    // Exactly 60 s is enough; the limit itself no longer counts as too early.
    Later(60000);
    ASSERT_EQ(List.Scan(), S_OK);
    EXPECT_EQ(Listed(List).size(), 2u);

    // Find takes a name or a handle, with NULL for the one not given, and compares the server
    // without regard to case.
    PlvOfflineEntryRef Report = List.Find(NULL, u"Document-12", u"S1");
    PlvOfflineEntryRef Project = List.Find(u"Project", NULL, u"s1");
    ASSERT_NE(Report, nullptr);
    ASSERT_NE(Project, nullptr);
    // A child stands for a file below an offline collection. Asking again in other case must give
    // the same object, and its SubPath keeps the backslash at both ends.
    PlvOfflineEntryRef Child = List.FindOrAddChild(Project, u"\\sub\\a.txt");
    EXPECT_EQ(List.FindOrAddChild(Project, u"\\SUB\\A.txt"), Child);
    EXPECT_EQ(Child->SubPath, u"\\sub\\");
    EXPECT_EQ(Child->ParentHandle, u"Collection-7");
    // The first part of the path names the entry and the rest one of its children. The lookup adds
    // nothing, so b.txt, which nobody added, is not found; a path without the leading backslash
    // works too.
    EXPECT_EQ(List.FindByServerPath(u"\\Project\\sub\\a.txt", u"s1"), Child);
    EXPECT_EQ(List.FindByServerPath(u"\\Project\\sub\\b.txt", u"s1"), nullptr);
    EXPECT_EQ(List.FindByServerPath(u"Report.docx", u"s1"), Report);
    // These flags are set so that the check after the rescan can show that a dropped entry keeps
    // its state for its holder.
    Report->SyncFlags = OfflineSyncLinked | OfflineSyncInSync;

    // The report goes on disk and a file comes: the rescan drops one entry,
    // keeps the other as the same object (state reset, children dropped),
    // and the holder of the dropped one still reads it.
    std::filesystem::remove(Offline + "s1/[Document-12@Collection-3]Report.docx");
    Make("s1/[Document-13@Collection-3]New.txt");
    Later(60000);
    ASSERT_EQ(List.Scan(), S_OK);
    std::vector<std::string> Entries = Listed(List);
    // The list's order follows the scan, so it is sorted before the comparison with a fixed list.
    std::sort(Entries.begin(), Entries.end());
    EXPECT_EQ(Entries, (std::vector<std::string>{"s1|Collection-7|Collection-3|Project",
                                                 "s1|Document-13|Collection-3|New.txt"}));
    EXPECT_EQ(List.Find(u"Project", NULL, u"s1"), Project);
    EXPECT_TRUE(Project->Children.empty());
    EXPECT_EQ(Report->Name, u"Report.docx");
    EXPECT_EQ(Report->SyncFlags, OfflineSyncLinked | OfflineSyncInSync);
    // The rescan emptied Project's Children, but a held child still points to its parent.
    EXPECT_EQ(Child->Parent, Project);

    EXPECT_EQ(List.Rename(u"Document-13", u"s1", u"Renamed.txt"), S_OK);
    EXPECT_EQ(List.Find(NULL, u"Document-13", u"s1")->Name, u"Renamed.txt");
    EXPECT_EQ(List.RemoveByHandle(u"Document-13", u"s1"), S_OK);
    EXPECT_EQ(List.RemoveByHandle(u"Document-13", u"s1"), E_INVALIDARG);
    EXPECT_EQ(List.Remove(Project), S_OK);
    // The reference held here is still good after the removal; only the list no longer knows the
    // entry.
    EXPECT_EQ(List.Remove(Project), E_INVALIDARG);
}

TEST_F(OfflineListTest, AnUnreachableServerMarksEveryLinkedEntryOfIt)
{
    PlvOfflineFileList& List = PlvOfflineFileList::Global();
    ASSERT_EQ(List.Add(u"a.txt", u"Document-1", u"Collection-2", u"s1"), S_OK);
    ASSERT_EQ(List.Add(u"b.txt", u"Document-2", u"Collection-2", u"s1"), S_OK);
    ASSERT_EQ(List.Add(u"c.txt", u"Document-3", u"Collection-2", u"s2"), S_OK);
    PlvOfflineEntryRef A = List.Find(u"a.txt", NULL, u"s1");
    // Only this entry is given the in-sync flag, so that its loss can be seen below.
    A->SyncFlags = OfflineSyncLinked | OfflineSyncInSync;
    List.MarkServerUnreachable(A);
    for (const PlvOfflineEntryRef& E : List.Entries()) {
        SCOPED_TRACE(std::string(E->Name.begin(), E->Name.end()));
        // Both sides are truth values: the flag must be set for the two entries of s1 and absent
        // for the one of s2.
        EXPECT_EQ((E->SyncFlags & OfflineSyncUnreachable) != 0, E->Server == u"s1");
        EXPECT_EQ(E->SyncFlags & OfflineSyncInSync, 0u);
    }
    // The state word then stands as it is.
    EXPECT_EQ(List.GetSyncState(A, u"\\\\PLV@s1\\Offline Files\\a.txt", FILE_ATTRIBUTE_NORMAL),
              OfflineSyncLinked | OfflineSyncUnreachable);
    // No entry means no state at all, not an error.
    EXPECT_EQ(List.GetSyncState(nullptr, u"x", 0), 0u);
}

}  // namespace
