// The local side of the bulk upload: the entry list made from packed item
// records, the walk of a folder tree on its worker thread with its
// hand-over of each item and the target the caller gives a folder's
// contents, paths of 260 characters or more left out and reported while
// the rest is still handed over, and a walk destroyed in the middle.
#include "gateway/tasks/fileenum.h"

#include "gateway/base/gatewaytext.h"

#include "support/records/itemhandle.h"
#include "support/records/lvxinfobuild.h"
#include "support/texthelpers.h"

#include "testing/plvtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

class FileEnumTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\up", NULL));
    }
    // A failed ASSERT in this helper or in File leaves only the helper; the test is marked as
    // failed but runs on.
    static void Folder(const std::u16string& path) { ASSERT_TRUE(CreateDirectoryW(path.c_str(), NULL)); }
    static void File(const std::u16string& path, DWORD size)
    {
        HANDLE Handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(Handle, INVALID_HANDLE_VALUE) << Wide_ToNarrow(path.c_str(), CP_ACP);
        std::string Bytes(size, 'x');
        DWORD Written = 0;
        // A size of 0 leaves the new file empty without a write.
        if (size != 0) {
            ASSERT_TRUE(WriteFile(Handle, Bytes.data(), size, &Written, NULL));
        }
        CloseHandle(Handle);
    }

    // One item as the walk handed it over. The path is copied, so nothing here depends on the
    // walk's own buffer once the walk goes on.
    struct Seen {
        std::string Path;
        BOOL IsFile;
        DWORD Size;
        int Type, Number;
    };
    // The whole walk; each folder's contents get the folder's index + 100
    // as their target number, the way a new collection's would be.
    static std::vector<Seen> WalkAll(CFileEnum& walk)
    {
        std::vector<Seen> Out;
        DWORD Size = 0;
        BOOL IsFile = FALSE;
        int Type = 0, Number = 0;
        // GetNext and Continue alternate, one Continue for each item, until GetNext gives NULL at
        // the end of the walk.
        for (const WCHAR* Path; (Path = walk.GetNext(&Size, &IsFile, &Type, &Number)) != NULL;) {
            Out.push_back({Wide_ToNarrow(Path, CP_ACP), IsFile, Size, Type, Number});
            // The item is already in Out, so its index is size() - 1: a folder handed over first
            // gets target 100, one handed over third gets 102. A file has no contents, so it just
            // gives back its own number.
            walk.Continue(ItemClassCollection, IsFile ? Number : 100 + (int)Out.size() - 1);
        }
        return Out;
    }
};

TEST_F(FileEnumTest, AFileRootIsHandedOverOnceWithoutAThread)
{
    File(u"C:\\up\\one.txt", 1234);
    // The root is recognised as a file on construction, before Start, and its single item carries
    // the walk's own target, 13.
    CFileEnum Walk(ItemClassCollection, 13, u"C:\\up\\one.txt", FALSE);
    EXPECT_TRUE(Walk.IsSingleFile());
    ASSERT_TRUE(Walk.Start(u"\\*.*"));
    std::vector<Seen> Items = WalkAll(Walk);
    ASSERT_EQ(Items.size(), 1u);
    EXPECT_EQ(Items[0].Path, "C:\\up\\one.txt");
    EXPECT_TRUE(Items[0].IsFile);
    EXPECT_EQ(Items[0].Size, 1234u);
    EXPECT_EQ(Items[0].Number, 13);
}

// The caller's answer to a folder in Continue becomes the target of that folder's direct contents.
// The folder must therefore be handed over first, as its contents could not be given a target
// before the answer is known.
TEST_F(FileEnumTest, AFolderComesBeforeItsContentsWhichTakeTheTargetGivenForIt)
{
    Folder(u"C:\\up\\tree");
    File(u"C:\\up\\tree\\a.txt", 10);
    Folder(u"C:\\up\\tree\\sub");
    File(u"C:\\up\\tree\\sub\\b.bin", 20);
    Folder(u"C:\\up\\tree\\sub\\empty");
    for (BOOL SkipRoot : {FALSE, TRUE}) {
        SCOPED_TRACE(SkipRoot);
        CFileEnum Walk(ItemClassCollection, 13, u"C:\\up\\tree", SkipRoot);
        ASSERT_TRUE(Walk.Start(u"\\*.*"));
        std::vector<Seen> Items = WalkAll(Walk);
        EXPECT_EQ(Walk.Result(), 0);
        std::map<std::string, Seen> ByPath;
        // Order keeps the positions and ByPath finds an item by name; the test does not depend on
        // the order of siblings.
        std::vector<std::string> Order;
        for (const Seen& Item : Items) {
            ByPath[Item.Path] = Item;
            Order.push_back(Item.Path);
        }
        // The five are tree, a.txt, sub, b.bin and empty; skipping the root takes away only the
        // first.
        ASSERT_EQ(Items.size(), SkipRoot ? 4u : 5u);
        EXPECT_EQ(ByPath.count("C:\\up\\tree"), SkipRoot ? 0u : 1u);
        // Without the root its contents go to the walk's own target.
        int RootTarget = SkipRoot ? 13 : 100 + 0;
        EXPECT_EQ(ByPath["C:\\up\\tree\\a.txt"].Number, RootTarget);
        EXPECT_EQ(ByPath["C:\\up\\tree\\a.txt"].Size, 10u);
        EXPECT_EQ(ByPath["C:\\up\\tree\\sub"].Number, RootTarget);
        EXPECT_FALSE(ByPath["C:\\up\\tree\\sub"].IsFile);
        // The folder's contents come after it, with the number given for it.
        auto At = [&](const std::string& path) { return std::find(Order.begin(), Order.end(), path) - Order.begin(); };
        // The same sum as in WalkAll: if sub was the third item, its index is 2 and its contents
        // carry 102.
        int SubTarget = 100 + (int)At("C:\\up\\tree\\sub");
        EXPECT_GT(At("C:\\up\\tree\\sub\\b.bin"), At("C:\\up\\tree\\sub"));
        EXPECT_EQ(ByPath["C:\\up\\tree\\sub\\b.bin"].Number, SubTarget);
        EXPECT_EQ(ByPath["C:\\up\\tree\\sub\\empty"].Number, SubTarget);
        EXPECT_TRUE(Walk.TooLongPaths().empty());
    }
}

// The limit is 259 characters, which with the terminating null fill the 260 of MAX_PATH. One name
// on each side of it is tried in the same folder.
TEST_F(FileEnumTest, PathsOf260CharactersAreReportedAndTheRestIsStillHandedOver)
{
    Folder(u"C:\\up\\deep");
    File(u"C:\\up\\deep\\first.txt", 1);
    // 11 + 1 + 230 characters: the folder itself fits, names in it may not.
    const std::u16string Long = u"C:\\up\\deep\\" + std::u16string(230, u'd');
    Folder(Long);
    // Long has 241 characters, so a separator and 17 letters make 259, and the 18 letters of
    // TooLong make 260.
    const std::u16string Fits = Long + u"\\" + std::u16string(259 - Long.size() - 1, u'f');
    const std::u16string TooLong = Long + u"\\" + std::u16string(260 - Long.size() - 1, u'g');
    File(Fits, 2);
    File(TooLong, 3);
    // Lies outside the long folder, to show that the walk goes on elsewhere after leaving a path
    // out.
    File(u"C:\\up\\deep\\zlast.txt", 4);
    CFileEnum Walk(ItemClassCollection, 13, u"C:\\up\\deep", FALSE);
    ASSERT_TRUE(Walk.Start(u"\\*.*"));
    std::vector<Seen> Items = WalkAll(Walk);
    EXPECT_EQ(Walk.Result(), 0);
    std::vector<std::string> Paths;
    for (const Seen& Item : Items)
        Paths.push_back(Item.Path);
    for (const std::u16string& Expected : {std::u16string(u"C:\\up\\deep\\first.txt"), Long, Fits,
                                           std::u16string(u"C:\\up\\deep\\zlast.txt")})
        EXPECT_NE(std::find(Paths.begin(), Paths.end(), Wide_ToNarrow(Expected.c_str(), CP_ACP)), Paths.end())
            << Wide_ToNarrow(Expected.c_str(), CP_ACP);
    // The root, first.txt, the long folder, the fitting name and zlast.txt; the path that was too
    // long is not among them. Leaving it out is no failure either, so Result stays 0.
    EXPECT_EQ(Items.size(), 5u);
    ASSERT_EQ(Walk.TooLongPaths().size(), 1u);
    EXPECT_EQ(Walk.TooLongPaths()[0], TooLong);
}

TEST_F(FileEnumTest, AFolderWhoseSearchPathIsTooLongIsHandedOverAndReported)
{
    // With the filter "\*.*" its search path reaches 260 characters.
    const std::u16string Long = u"C:\\up\\" + std::u16string(250, u'e');
    Folder(Long);
    File(Long + u"\\inside.txt", 1);
    CFileEnum Walk(ItemClassCollection, 13, u"C:\\up", TRUE);
    ASSERT_TRUE(Walk.Start(u"\\*.*"));
    std::vector<Seen> Items = WalkAll(Walk);
    // The root is skipped and the folder's contents cannot be listed, so the folder is the only
    // item. It is both handed over and reported, so a caller can create it and still learn that
    // something is missing.
    ASSERT_EQ(Items.size(), 1u);
    EXPECT_EQ(Items[0].Path, Wide_ToNarrow(Long.c_str(), CP_ACP));
    ASSERT_EQ(Walk.TooLongPaths().size(), 1u);
    EXPECT_EQ(Walk.TooLongPaths()[0], Long);
}

// The root and its 20 files make 21 items, so after 1, 2 or 5 of them the worker still has work
// when the walk is destroyed.
TEST_F(FileEnumTest, AWalkDestroyedInTheMiddleEndsItsWorker)
{
    Folder(u"C:\\up\\many");
    for (int i = 0; i < 20; i++)
        File(u"C:\\up\\many\\f" + std::u16string(1, (WCHAR)(u'a' + i)), 1);
    for (int Taken : {1, 2, 5}) {
        SCOPED_TRACE(Taken);
        // On the heap, so that the test decides when the destructor runs.
        auto* Walk = new CFileEnum(ItemClassCollection, 13, u"C:\\up\\many", FALSE);
        ASSERT_TRUE(Walk->Start(u"\\*.*"));
        DWORD Size = 0;
        BOOL IsFile = FALSE;
        int Type = 0, Number = 0;
        for (int i = 0; i < Taken; i++) {
            ASSERT_NE(Walk->GetNext(&Size, &IsFile, &Type, &Number), nullptr);
            // Answers the last item as well, so the worker has been let go on towards the next one
            // when the delete comes.
            Walk->Continue(Type, Number);
        }
        // Returns only once the worker has stopped.
        delete Walk;
    }
}

TEST_F(FileEnumTest, TheEntryListReadsRecordsAndGivesUntypedOnesTheirKind)
{
    File(u"C:\\up\\loose.txt", 1);
    Folder(u"C:\\up\\folder");
    // Type 0 marks a record that does not say what it is; the list then looks at the path on disk,
    // a file giving ItemClassFile and a folder ItemClassCollection. A record with a type keeps it,
    // together with its number, as the third entry does.
    struct Entry {
        const WCHAR* Path;
        const WCHAR* Title;
        WORD Type;
        DWORD Number, Parent;
        int ExpectedType;
    } Entries[] = {
        {u"C:\\up\\loose.txt", u"Loose", 0, 0, 0, ItemClassFile},
        {u"C:\\up\\folder", u"", 0, 0, 12, ItemClassCollection},
        {u"C:\\up\\loose.txt", u"Existing", ItemClassFile, 21, 0, ItemClassFile},
    };
    std::vector<BYTE> Records;
    for (const Entry& E : Entries) {
        // No description is given, which the list must report as empty text and not as NULL.
        const WCHAR* Names[] = {u"document", u"title", u"summary", u"keywords"};
        const WCHAR* Values[] = {E.Path, E.Title, u"the summary", u"k1 k2"};
        BYTE* Record = NULL;
        ASSERT_EQ(LvxInfo_Build(Names, Values, 4, NULL, &Record), 0);
        // The builder is given only the texts; class, number and parent are written into the
        // finished record at their fixed places.
        Lvx_Put16(Record + LvxAtClass, E.Type);
        Lvx_Put32(Record + LvxAtId, E.Number);
        Lvx_Put32(Record + LvxAtFirstParent, E.Parent);
        // Records lie back to back, each as long as its own size says. The bytes are copied, so
        // the built record can be freed right after.
        Records.insert(Records.end(), Record, Record + LvxInfoBlock_Size(Record));
        GlobalFree(Record);
    }
    CFileListEnum List;
    // Fill is told the count but not the length in bytes, so the sizes inside the records have to
    // be right. It also writes found types back into this buffer, which the loop below reads
    // alongside the list.
    ASSERT_TRUE(List.Fill(3, Records.data()));
    EXPECT_EQ(List.Reset(), 3u);
    const BYTE* Record = Records.data();
    for (const Entry& E : Entries) {
        SCOPED_TRACE(Wide_ToNarrow(E.Path, CP_ACP));
        const WCHAR *Title, *Summary, *Description, *Keywords;
        int Base, Type, Number, ParentType, ParentNumber;
        const WCHAR* Path =
            List.Next(&Title, &Summary, &Description, &Keywords, &Base, &Type, &Number, &ParentType, &ParentNumber);
        ASSERT_NE(Path, nullptr);
        EXPECT_EQ(Wide_ToNarrow(Path, CP_ACP), Wide_ToNarrow(E.Path, CP_ACP));
        EXPECT_EQ(Wide_ToNarrow(Title, CP_ACP), Wide_ToNarrow(E.Title, CP_ACP));
        EXPECT_EQ(Wide_ToNarrow(Summary, CP_ACP), "the summary");
        EXPECT_EQ(Wide_ToNarrow(Description, CP_ACP), "");
        EXPECT_EQ(Wide_ToNarrow(Keywords, CP_ACP), "k1 k2");
        EXPECT_EQ(Type, E.ExpectedType);
        EXPECT_EQ(Base, E.ExpectedType);
        EXPECT_EQ(Number, (int)E.Number);
        // The parent is a collection even where its number is 0.
        EXPECT_EQ(ParentType, ItemClassCollection);
        EXPECT_EQ(ParentNumber, (int)E.Parent);
        // The record itself now says what it is.
        EXPECT_EQ(Lvx_Get16(Record + LvxAtClass), E.ExpectedType);
        Record += LvxInfoBlock_Size(Record);
    }
    // Stale values are put in so that the call past the end can be seen to clear them, not merely
    // leave them alone.
    const WCHAR* Title = u"stale";
    const WCHAR *Summary, *Description, *Keywords;
    int Base = 1, Type = 1, Number = 1, ParentType = 1, ParentNumber = 1;
    EXPECT_EQ(List.Next(&Title, &Summary, &Description, &Keywords, &Base, &Type, &Number, &ParentType, &ParentNumber),
              nullptr);
    EXPECT_EQ(Title, nullptr);
    EXPECT_EQ(Number, 0);
    // Reset gives the count again after the list has been read to its end.
    EXPECT_EQ(List.Reset(), 3u);
}

// The count runs 1 from new, 2 after Add, and 1 after the test's own Release; from then on the
// list alone keeps the item alive.
TEST_F(FileEnumTest, AnItemOfTheProgressListLivesUntilItsLastReference)
{
    auto* Item = new CFileSystemItem(ItemClassFile, 0, 99, u"C:\\up\\x.bin");
    {
        // The end of this scope destroys the list and with it the last reference, so Item must not
        // be used after it.
        CFileSystemItems Items;
        ASSERT_EQ(Items.Add(Item), S_OK);
        EXPECT_EQ(Item->Release(), 1u);
        IUnknown* Same = NULL;
        // A successful query adds a reference that has to be released, and the count returns to 1.
        // The refused IDispatch query below adds none, so nothing is released for it.
        EXPECT_EQ(Item->QueryInterface(IID_IUnknown, (void**)&Same), S_OK);
        EXPECT_EQ(Same, static_cast<IUnknown*>(Item));
        EXPECT_EQ(Same->Release(), 1u);
        EXPECT_EQ(Item->QueryInterface(IID_IDispatch, (void**)&Same), E_NOINTERFACE);
        EXPECT_EQ(Item->size, 99u);
        EXPECT_EQ(Item->state, CFileSystemItem::Waiting);
    }
}

}  // namespace
