/*
 * Checks that the name index of a cached folder gives the same answers as a plain walk of its
 * child list while the cache changes underneath. ExpectInStep finds the share's folder under the
 * global lock, collects questions from the live children and from fixed probe names, and compares
 * each index lookup with Walk and each index visit with a membership scan. The one test is a
 * single long sequence on one share: each step starts from the entries the earlier steps left, so
 * moving or dropping a step changes what the later ones expect.
 */
#include "dirindex.h"

#include "dircachectl.h"
#include "dircachepriv.h"
#include "dircacheupdate.h"
#include "entryrecord.h"

#include "dircachetest.h"
#include "teststrings.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

class DirIndexTest : public DirCacheTest {
protected:
    // The first child of the list that a walk would answer for the name.
    static PlvCachedEntry* Walk(PlvCachedFolder* Folder, PCUNICODE_STRING Parent, PCUNICODE_STRING Name)
    {
        PlvCachedEntry* Child;
        FOR_EACH_CHILD(Folder, Child)
        {
            UNICODE_STRING Parents = PlvDirEntry_Text(&Child->Entry, Child->Entry.ParentHandles);
            UNICODE_STRING Long = PlvDirEntry_Text(&Child->Entry, Child->Entry.LongName);
            UNICODE_STRING Short = PlvDirEntry_Text(&Child->Entry, Child->Entry.ShortName);
            // The parent is compared as the whole ParentHandles text and with case, so a child
            // under "Collection-2,Collection-1" answers only for that full text. Names ignore
            // case. Length counts bytes: 24 is the 12 characters of an 8.3 name (8 + 1 + 3), and a
            // longer name is not tried against short names.
            if (RtlEqualUnicodeString(&Parents, Parent, FALSE) &&
                (RtlEqualUnicodeString(&Long, Name, TRUE) ||
                 (Name->Length <= 24 && RtlEqualUnicodeString(&Short, Name, TRUE))))
                return Child;
        }
        return NULL;
    }

    // Every cached child's long and short name, and each extra probe name in
    // each of Parents, answer through the index exactly what a walk of the
    // list answers; also the folder and its index exist.
    void ExpectInStep(TestShare& Share, const std::vector<std::u16string>& Probes,
                      const std::vector<std::u16string>& Parents)
    {
        // Held until the last comparison, because the child pointers are compared while the list
        // must not change. The checks in between are EXPECT and not ASSERT: an ASSERT would return
        // from here with the mutex still held.
        ExAcquireFastMutex(&S()->PlvGlobalLock);
        PlvCachedFolder* Folder = DirCache_FindFolder(S(), &Share.NameView, &Share.Session);
        EXPECT_NE(Folder, nullptr);
        // EXPECT_NE does not stop the function, so a missing folder has to skip the rest by this
        // test.
        if (Folder != NULL) {
            EXPECT_NE(Folder->Index, nullptr);
            std::vector<std::pair<std::u16string, std::u16string>> Asked;
            PlvCachedEntry* Child;
            FOR_EACH_CHILD(Folder, Child)
            {
                std::u16string Parent = TestText(&Child->Entry, Child->Entry.ParentHandles);
                Asked.push_back({Parent, TestText(&Child->Entry, Child->Entry.LongName)});
                Asked.push_back({Parent, TestText(&Child->Entry, Child->Entry.ShortName)});
            }
            // Adds every probe under every parent, 4 * 11 = 44 questions in the test below. Many
            // name nothing at that moment, so misses are compared as well: there Walk gives NULL
            // and the index must too.
            for (const std::u16string& Parent : Parents)
                for (const std::u16string& Probe : Probes)
                    Asked.push_back({Parent, Probe});
            for (const std::u16string& Parent : Parents)
                ExpectChildrenInStep(Folder, Parent);
            for (const auto& [Parent, Name] : Asked) {
                UNICODE_STRING ParentView = TestView(Parent), NameView = TestView(Name);
                EXPECT_EQ(DirIndex_FindChild(Folder, &ParentView, &NameView, 0), Walk(Folder, &ParentView, &NameView))
                    << Narrow(Parent) << " / " << Narrow(Name);
            }
        }
        ExReleaseFastMutex(&S()->PlvGlobalLock);
    }

    // Callback for DirIndex_VisitChildren; Context is the vector handed to that call. Duplicates
    // are kept, so a child visited twice makes the lists differ.
    static void Collect(PlvCachedEntry* Child, PVOID Context)
    {
        ((std::vector<PlvCachedEntry*>*)Context)->push_back(Child);
    }

    // The children of Parent by membership, as the index visits them and as
    // a walk of the list finds them.
    static void ExpectChildrenInStep(PlvCachedFolder* Folder, const std::u16string& Parent)
    {
        UNICODE_STRING ParentView = TestView(Parent);
        std::vector<PlvCachedEntry*> Visited, Walked;
        // The returned count has to equal the number of callbacks made, not just the number of
        // matching children.
        ULONG Count = DirIndex_VisitChildren(Folder, &ParentView, Collect, &Visited);
        EXPECT_EQ(Count, Visited.size());
        PlvCachedEntry* Child;
        FOR_EACH_CHILD(Folder, Child)
        {
            // Unlike Walk, this asks about one parent among possibly several instead of comparing
            // the whole ParentHandles text.
            if (PlvDirEntry_HasParent(&Child->Entry, &ParentView))
                Walked.push_back(Child);
        }
        // The index may visit in another order than the list, so both sides are sorted by address
        // and only the set of children counts.
        std::sort(Visited.begin(), Visited.end());
        std::sort(Walked.begin(), Walked.end());
        EXPECT_EQ(Visited, Walked) << Narrow(Parent);
    }

    static std::string Narrow(const std::u16string& Text) { return std::string(Text.begin(), Text.end()); }

    // The same user key, "ALICE", is built again in the test for the expire pass and the clean-up;
    // they have to agree for those calls to reach this share's folder.
    TestShare Share{"ALICE", u"srv"};
};

}  // namespace

TEST_F(DirIndexTest, StaysInStepThroughAddsRemovalsRenamesExpiryAndUserCleanUp)
{
    const std::vector<std::u16string> Parents = {u"", u"Collection-1", u"Collection-2", u"Collection-2,Collection-1"};
    // Holds names from all stages, so each check also asks for names that are not there yet or no
    // longer. B.DOC and TWIN~1.DOC differ in case from a stored name or reach a child by its short
    // name.
    const std::vector<std::u16string> Probes = {u"a.doc", u"B.DOC", u"c.doc", u"renamed.doc", u"r.doc",
                                                u"merged.doc", u"a much longer merged name.doc", u"old.doc",
                                                u"young.doc", u"twin.doc", u"TWIN~1.DOC"};
    ASSERT_EQ(Store(Share, u"", {Folder(u"Collection-1", u"", u"A"), Folder(u"Collection-2", u"", u"B")}),
              STATUS_SUCCESS);
    RecordFields Twin = Doc(u"Document-13", u"Collection-1", u"twin.doc");
    Twin.ShortName = u"TWIN~1.DOC";
    ASSERT_EQ(Store(Share, u"Collection-1",
                    {Doc(u"Document-10", u"Collection-1", u"a.doc"), Doc(u"Document-11", u"Collection-1", u"b.doc"),
                     Doc(u"Document-12", u"Collection-1", u"c.doc"), Twin}),
              STATUS_SUCCESS);
    // The same name under another parent, and a second entry of one name.
    ASSERT_EQ(Store(Share, u"Collection-2",
                    {Doc(u"Document-20", u"Collection-2", u"a.doc"), Doc(u"Document-21", u"Collection-2", u"twin.doc"),
                     Doc(u"Document-22", u"Collection-2", u"TWIN.doc"),
                     Doc(u"Document-23", u"Collection-2,Collection-1", u"both.doc")}),
              STATUS_SUCCESS);
    ExpectInStep(Share, Probes, Parents);

    // Stamping the children of a folder reaches those of several parents too.
    UNICODE_STRING One = TestView(u"Collection-1");
    ASSERT_EQ(PlvDirectoryCache_StampChildren(S(), &Share.Session, &Share.NameView, &One, 60), STATUS_SUCCESS);
    EXPECT_NE(EntryCopy(Find(Share, u"Document-23"))->CacheStamp, 0);
    EXPECT_NE(EntryCopy(Find(Share, u"Document-10"))->CacheStamp, 0);
    // Document-20 names only Collection-2, so its stamp stays 0 and shows that the call did not
    // mark every child of the cached folder.
    EXPECT_EQ(EntryCopy(Find(Share, u"Document-20"))->CacheStamp, 0);

    // A re-listing frees the children it replaces.
    ASSERT_EQ(Store(Share, u"Collection-1",
                    {Doc(u"Document-10", u"Collection-1", u"a.doc"), Doc(u"Document-12", u"Collection-1", u"c.doc")}),
              STATUS_SUCCESS);
    // Document-11 and Document-13 are not in the new listing. The second was also reachable by its
    // short name, so both of its ways into the index have to go.
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"b.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"twin~1.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    ExpectInStep(Share, Probes, Parents);

    // A merge rewrites one child in place and replaces another.
    TestListing Partial({Doc(u"Document-10", u"Collection-1", u"merged.doc"),
                         Doc(u"Document-12", u"Collection-1", u"a much longer merged name.doc")});
    UNICODE_STRING Parent1 = TestView(u"Collection-1"), Path = TestView(u"\\a");
    ASSERT_EQ(PlvDirectoryCache_MergeListing(S(), &Share.Rx, &Parent1, &Path, 0, Partial.Vector), STATUS_SUCCESS);
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"a.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"merged.doc"), STATUS_SUCCESS);
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"A MUCH LONGER MERGED NAME.DOC"), STATUS_SUCCESS);
    ExpectInStep(Share, Probes, Parents);

    // Renames in place (shorter) and by rebuild (longer).
    memset(Share.Open.ObjectHandle, 0, sizeof Share.Open.ObjectHandle);
    memset(Share.Open.NameUtf8, 0, sizeof Share.Open.NameUtf8);
    // The new name travels in Share.Open as UTF-8, while Handle and Source say which entry is
    // meant and what it is called now. Going from merged.doc to r.doc shrinks the name from 10 to
    // 5 characters.
    strcpy(Share.Open.NameUtf8, "r.doc");
    UNICODE_STRING Handle = TestView(u"Document-10"), Source = TestView(u"merged.doc");
    ASSERT_EQ(PlvDirectoryCache_UpdateEntry(S(), &Share.Rx, &Handle, &Source, &Share.Open, PLV_DIRUPDATE_RENAME),
              STATUS_SUCCESS);
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"merged.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"R.DOC"), STATUS_SUCCESS);
    ExpectInStep(Share, Probes, Parents);
    strcpy(Share.Open.NameUtf8, "renamed.doc");
    // Source follows the name the previous rename left; the handle stays the same. This time the
    // name grows from 5 to 11 characters.
    Source = TestView(u"r.doc");
    ASSERT_EQ(PlvDirectoryCache_UpdateEntry(S(), &Share.Rx, &Handle, &Source, &Share.Open, PLV_DIRUPDATE_RENAME),
              STATUS_SUCCESS);
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"r.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"renamed.doc"), STATUS_SUCCESS);
    ExpectInStep(Share, Probes, Parents);

    // Removals by handle and by name.
    UNICODE_STRING Gone = TestView(u"Document-21"), NoName = {};
    ASSERT_EQ(PlvDirectoryCache_RemoveEntryForContext(S(), &Share.Rx, 0, &Gone, &NoName), STATUS_SUCCESS);
    UNICODE_STRING Parent2 = TestView(u"Collection-2"), Named = TestView(u"A.DOC");
    ASSERT_EQ(PlvDirectoryCache_RemoveChildByName(S(), &Share.Rx, &Parent2, &Named), STATUS_SUCCESS);
    EXPECT_EQ(FindChild(Share, u"Collection-2", u"a.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    std::u16string Found;
    // Document-21 and Document-22 share this name apart from case. With the first removed, the
    // lookup must go on to the second, so taking one entry out of the index may not lose the
    // other.
    EXPECT_EQ(FindChild(Share, u"Collection-2", u"twin.doc", 0, &Found), STATUS_SUCCESS);
    EXPECT_EQ(Found, u"Document-22");
    ExpectInStep(Share, Probes, Parents);

    // An expire pass frees the aged child only.
    PlvDirectoryCacheLevel = 3;
    RecordFields Old = Doc(u"Document-30", u"Collection-1", u"old.doc");
    // One second more than two hours before TestEpoch, against one minute for Young: the pass must
    // drop the first and keep the second.
    Old.Stamp = TestEpoch - 7201 * TestSecond;
    RecordFields Young = Doc(u"Document-31", u"Collection-1", u"young.doc");
    Young.Stamp = TestEpoch - 60 * TestSecond;
    TestListing More({Old, Young});
    ASSERT_EQ(PlvDirectoryCache_MergeListing(S(), &Share.Rx, &Parent1, &Path, 0, More.Vector), STATUS_SUCCESS);
    SysuserId Alice = TestKey("ALICE");
    ASSERT_EQ(PlvDirectoryCache_ExpireUser(S(), &Alice, 0, u"Collection-1", FALSE), STATUS_SUCCESS);
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"old.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"young.doc"), STATUS_SUCCESS);
    ExpectInStep(Share, Probes, Parents);

    // The user's clean-up takes folder and index; a new folder starts empty.
    ASSERT_EQ(PlvDirectoryCache_RemoveUserFolders(S(), &Alice), STATUS_SUCCESS);
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"young.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(Store(Share, u"Collection-1", {Doc(u"Document-40", u"Collection-1", u"a.doc")}), STATUS_SUCCESS);
    // An index left over from the removed folder would still answer for this name.
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"young.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"a.doc", 0, &Found), STATUS_SUCCESS);
    // The name a.doc belonged to Document-10 and Document-20 earlier, so the new handle proves
    // that the answer comes from the new folder.
    EXPECT_EQ(Found, u"Document-40");
    ExpectInStep(Share, Probes, Parents);
}
