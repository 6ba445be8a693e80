/*
 * Tests how directory entries are built, cloned, compacted, validated and converted to and from
 * their UTF-8 form. An entry is a fixed head followed by a text area holding its strings; offsets
 * into that area count characters, while string lengths and the record's Size count bytes. Entries
 * come from Build or MakeRecord, are compared field by field or through ExpectPacked, and go back
 * with Pool_Free because the caller owns what a builder returns. ExpectPacked holds the layout
 * rule shared by the build and compaction tests: fixed order, no gaps, one NUL behind each string.
 */
#include "entryrecord.h"

#include "entryhelpers.h"
#include "entryinfo.h"

#include "dircachetest.h"

#include <vector>

namespace {

class EntryRecordTest : public PlvRootTest {};

// The strings of a built entry in their packing order, each followed by one NUL.
void ExpectPacked(const PlvDirEntry* Entry, const std::vector<std::u16string>& Texts)
{
    // The packing order puts the long name before the parents, which differs from the argument
    // order of Build. Texts may hold fewer strings than there are slots: the four-string form
    // passes four and leaves the Title slot unchecked.
    const PackedString* Slots[] = {&Entry->ObjectHandle, &Entry->LongName, &Entry->ParentHandles, &Entry->ShortName,
                                   &Entry->Title};
    const WCHAR* Area = PlvDirEntry_TextArea(Entry);
    // Cursor is the offset the next string must have, in characters. After "Document-1" (10
    // characters) it is 11, so the long name must start at 11 even if it is empty.
    USHORT Cursor = 0;
    for (size_t I = 0; I < Texts.size(); I++) {
        EXPECT_EQ(Slots[I]->Offset, Cursor) << I;
        EXPECT_EQ(TestText(Entry, *Slots[I]), Texts[I]) << I;
        EXPECT_EQ(Area[Cursor + Texts[I].size()], 0) << I;
        Cursor = (USHORT)(Cursor + Texts[I].size() + 1);
    }
    // Every string ends inside the record.
    EXPECT_LE(PLV_DIR_ENTRY_HEAD + Cursor * 2u, Entry->Size);
}

// Turns the test strings into views and calls the real builder. A null Title reaches the builder
// as a null pointer, not as an empty string, so tests can cover both forms. The views point into
// the arguments, which outlive the call. On success the caller frees Node.
NTSTATUS Build(const std::u16string& Handle, const std::u16string& Parents, const std::u16string& Long,
               const std::u16string& Short, const std::u16string* Title, PlvCachedEntry** Node,
               const PlvDirEntry* Template = NULL)
{
    UNICODE_STRING H = TestView(Handle), P = TestView(Parents), L = TestView(Long), S = TestView(Short);
    UNICODE_STRING T = Title != NULL ? TestView(*Title) : UNICODE_STRING{};
    return PlvDirEntry_Build(Template, &H, &P, &L, &S, Title != NULL ? &T : NULL, NULL, Node);
}

}  // namespace

TEST_F(EntryRecordTest, SizeRuleAndPackingOrder)
{
    // 255 characters make the long name as large as this table gets. With the two parents and a
    // 12-character short name the strings take 12 + 256 + 26 + 13 + 1 = 308 characters, or 616
    // bytes; behind the 140-byte head they end at 756, inside the expected Size of 760.
    const std::u16string Long255(255, u'x');
    const struct {
        std::u16string Handle, Parents, Long, Short, Title;
        ULONG Size;
    } Cases[] = {
        // Empty handle and parents still take one NUL each.
        {u"", u"", u"a", u"A", u"", 178 + 2},
        {u"Document-1", u"Collection-2", u"Report.doc", u"REPORT.DOC", u"", 178 + 2 * (10 + 12 + 10)},
        {u"Document-1", u"Collection-2", u"Report.doc", u"REPORT.DOC", u"Quarterly report",
         178 + 2 * (10 + 12 + 10 + 16)},
        // The short name is not counted; a full one still ends inside the record.
        {u"Document-77", u"Collection-2,Collection-9", Long255, u"XXXXXX~D4D.X", u"", 178 + 510 + 2 * (11 + 25)},
    };
    for (const auto& Case : Cases) {
        PlvCachedEntry* Node = NULL;
        // The title is passed as a pointer even when it is empty, so an empty title has to give
        // the same Size as no title text at all: 178 plus two bytes for each character of handle,
        // parents and long name.
        ASSERT_EQ(Build(Case.Handle, Case.Parents, Case.Long, Case.Short, &Case.Title, &Node), STATUS_SUCCESS);
        EXPECT_EQ(Node->Entry.Size, Case.Size);
        ExpectPacked(&Node->Entry, {Case.Handle, Case.Long, Case.Parents, Case.Short, Case.Title});
        EXPECT_TRUE(PlvDirEntry_IsWellFormed(&Node->Entry, Node->Entry.Size));
        Pool_Free(Node);
    }

    // The copy the single-object store keeps has four strings and no Title.
    UNICODE_STRING H = TestView(u"Document-1"), P = TestView(u"Collection-2"), L = TestView(u"a.doc"),
                   S = TestView(u"A.DOC");
    PlvCachedEntry* Node = NULL;
    ASSERT_EQ(PlvDirEntry_BuildFourStrings(&H, &P, &L, &S, &Node), STATUS_SUCCESS);
    // The base is 176 here against 178 for an entry built with a Title slot. The three counted
    // strings add 54 bytes, giving 230; the short name "A.DOC" again adds nothing.
    EXPECT_EQ(Node->Entry.Size, 176u + 2 * (10 + 12 + 5));
    ExpectPacked(&Node->Entry, {u"Document-1", u"a.doc", u"Collection-2", u"A.DOC"});
    EXPECT_EQ(Node->Entry.Title.Length, 0);
    EXPECT_TRUE(PlvDirEntry_IsWellFormed(&Node->Entry, Node->Entry.Size));
    Pool_Free(Node);
}

TEST_F(EntryRecordTest, BuildRefusesWhatDoesNotFit)
{
    // The pointer starts as a value that is not null, so the check below proves that a refused
    // build itself clears its output.
    PlvCachedEntry* Node = (PlvCachedEntry*)1;
    // A short name beyond its 24 bytes would run into the spare bytes of the next string.
    EXPECT_EQ(Build(u"Document-1", u"", u"a", u"ABCDEFGHIJKLM", NULL, &Node), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Node, nullptr);
    // Offsets are 16-bit character counts.
    std::u16string Huge(0x7FFF, u'n');
    // 0x7FFF characters are 65534 bytes, which a UNICODE_STRING can still describe, so each string
    // is valid alone. Packed together, the handle and the long name with their NULs take 65536
    // characters, and the offset of the third string no longer fits in 16 bits.
    EXPECT_EQ(Build(Huge, Huge, Huge, u"", &Huge, &Node), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Node, nullptr);
}

TEST_F(EntryRecordTest, TemplateCloneAndTitle)
{
    RecordFields Row = Doc(u"Document-5", u"Collection-2", u"Plan.doc", 5000);
    Row.Title = u"Plan: first draft";
    Row.Version = 7;
    PlvDirEntry* Record = MakeRecord(Row);
    ASSERT_NE(Record, nullptr);
    // These fields are set directly in the finished record, with values that differ from each
    // other, so a field lost or swapped by the clone shows up below.
    Record->OwnerId = 11;
    Record->CacheStamp = 1234;

    // A clone keeps every fixed field and the Title; the new time is its LastWriteTime.
    UNICODE_STRING NewName = TestView(u"Plan [Document-5].doc");
    LARGE_INTEGER Time;
    Time.QuadPart = TestEpoch + 60 * TestSecond;
    PlvCachedEntry* Clone = NULL;
    ASSERT_EQ(PlvDirEntry_CloneWithLongName(Record, &NewName, &Time, &Clone), STATUS_SUCCESS);
    EXPECT_EQ(TestText(&Clone->Entry, Clone->Entry.LongName), u"Plan [Document-5].doc");
    EXPECT_EQ(TestText(&Clone->Entry, Clone->Entry.Title), u"Plan: first draft");
    EXPECT_EQ(TestText(&Clone->Entry, Clone->Entry.ParentHandles), u"Collection-2");
    EXPECT_EQ(Clone->Entry.Version, 7);
    EXPECT_EQ(Clone->Entry.OwnerId, 11u);
    EXPECT_EQ(Clone->Entry.CacheStamp, 1234);
    EXPECT_EQ(Clone->Entry.EndOfFile, 5000);
    TIME_FIELDS Expected = TestFields(Time.QuadPart);
    // The record stores times as TIME_FIELDS, so the 64-bit time is converted first and the two
    // structures are compared as bytes. CreationTime must still match the template, which shows
    // that only the write time was replaced.
    EXPECT_EQ(memcmp(&Clone->Entry.LastWriteTime, &Expected, sizeof(TIME_FIELDS)), 0);
    EXPECT_EQ(memcmp(&Clone->Entry.CreationTime, &Record->CreationTime, sizeof(TIME_FIELDS)), 0);
    Pool_Free(Clone);

    // Built from the template without a Title, the Title stays empty.
    PlvCachedEntry* Node = NULL;
    // The template does carry a title, but a null Title argument is not filled in from it. Version
    // does come from the template. The Size is 178 + 2 * 30 = 238, the same as for a title without
    // text.
    ASSERT_EQ(Build(u"Document-5", u"Collection-2", u"Plan.doc", u"PLAN.DOC", NULL, &Node, Record), STATUS_SUCCESS);
    EXPECT_EQ(Node->Entry.Title.Length, 0);
    EXPECT_EQ(Node->Entry.Version, 7);
    EXPECT_EQ(Node->Entry.Size, 178u + 2 * (10 + 12 + 8));
    Pool_Free(Node);

    // The template gives its 140-byte head only: nothing of its string area
    // reaches the new record, whose empty handle is just its NUL.
    ASSERT_EQ(Build(u"", u"Collection-2", u"Plan.doc", u"PLAN.DOC", NULL, &Node, Record), STATUS_SUCCESS);
    ExpectPacked(&Node->Entry, {u"", u"Plan.doc", u"Collection-2", u"PLAN.DOC", u""});
    Pool_Free(Node);
    Pool_Free(Record);
}

TEST_F(EntryRecordTest, AllocationRounding)
{
    // The result is the next multiple of 4096 strictly above the file size, so an exact multiple
    // gains a further block: 4095 gives 4096, but 4096 gives 8192. An empty file still reports one
    // block.
    const struct {
        LONGLONG EndOfFile, Allocation;
    } Cases[] = {{0, 4096}, {1, 4096}, {4095, 4096}, {4096, 8192}, {8191, 8192}, {8192, 12288}};
    for (const auto& Case : Cases)
        EXPECT_EQ(PlvDirEntry_AllocationFor(Case.EndOfFile), Case.Allocation) << Case.EndOfFile;
}

TEST_F(EntryRecordTest, CompactAfterShorteningInPlace)
{
    PlvCachedEntry* Node = NULL;
    std::u16string Title = u"T";
    ASSERT_EQ(Build(u"Document-1", u"Collection-2", u"Long name.doc", u"LONGNA~1.DOC", &Title, &Node), STATUS_SUCCESS);
    PlvDirEntry* Entry = &Node->Entry;
    // Kept from before the change, because compaction must not alter Size and because the local
    // value is still needed below once the field has been overwritten.
    ULONG Size = Entry->Size;
    UNICODE_STRING Shorter = TestView(u"N.doc");
    // This step changes only the one string; closing the gap it leaves is the job of the
    // compaction that follows. "Long name.doc" has 13 characters and "N.doc" has 5, so the strings
    // behind it have to move down by 8 characters, or 16 bytes.
    PlvDirEntry_ShortenInPlace(Entry, &Entry->LongName, &Shorter);
    EXPECT_EQ(TestText(Entry, Entry->LongName), u"N.doc");
    ASSERT_EQ(PlvDirEntry_Compact(Entry), STATUS_SUCCESS);
    EXPECT_EQ(Entry->Size, Size);
    ExpectPacked(Entry, {u"Document-1", u"N.doc", u"Collection-2", u"LONGNA~1.DOC", u"T"});
    // The rest of the area up to Size is zero.
    const UCHAR* Bytes = (const UCHAR*)Entry;
    // Each string is counted with its NUL: 45 characters, so the text ends 90 bytes behind the
    // head. It took 106 bytes before, and the 16 bytes set free must not keep remains of the old
    // text.
    ULONG End = PLV_DIR_ENTRY_HEAD + 2 * (10 + 1 + 5 + 1 + 12 + 1 + 12 + 1 + 1 + 1);
    for (ULONG I = End; I < Size; I++)
        EXPECT_EQ(Bytes[I], 0) << I;

    // Strings that no longer fit the record's own Size are refused, the record untouched.
    Entry->Size = PLV_DIR_ENTRY_HEAD + 2 * (10 + 5 + 12 + 12 + 1);
    std::vector<UCHAR> Before(Bytes, Bytes + Size);
    EXPECT_EQ(PlvDirEntry_Compact(Entry), STATUS_INTERNAL_ERROR);
    EXPECT_EQ(memcmp(Before.data(), Bytes, Size), 0);
    Pool_Free(Node);
}

TEST_F(EntryRecordTest, RecordsAreBoundedByTheirOwnSize)
{
    PlvDirEntry* Good = MakeRecord(Doc(u"Document-1", u"Collection-2", u"a.doc"));
    ASSERT_NE(Good, nullptr);
    EXPECT_TRUE(PlvDirEntry_IsWellFormed(Good, Good->Size));
    const struct {
        const char* What;
        void (*Spoil)(PlvDirEntry*);
        ULONG Available;  // 0: the record's Size
    } Cases[] = {
        {"string beyond Size", [](PlvDirEntry* E) { E->LongName.Offset = 200; }, 0},
        {"length beyond Size", [](PlvDirEntry* E) { E->ParentHandles.Length = 400; }, 0},
        {"odd length", [](PlvDirEntry* E) { E->ObjectHandle.Length = 3; }, 0},
        {"Size below the head", [](PlvDirEntry* E) { E->Size = 100; }, 0},
        {"Size beyond the bytes given", [](PlvDirEntry*) {}, 150},
    };
    for (const auto& Case : Cases) {
        // Each case spoils a fresh copy, so one case cannot cause the refusal expected of the
        // next.
        std::vector<UCHAR> Copy((UCHAR*)Good, (UCHAR*)Good + Good->Size);
        auto* Entry = (PlvDirEntry*)Copy.data();
        Case.Spoil(Entry);
        EXPECT_FALSE(PlvDirEntry_IsWellFormed(Entry, Case.Available != 0 ? Case.Available : Good->Size)) << Case.What;
    }
    Pool_Free(Good);
}

TEST_F(EntryRecordTest, MembershipOfParentHandles)
{
    const struct {
        std::u16string Parents, Folder;
        bool Member;
    } Cases[] = {
        {u"Collection-2", u"Collection-2", true},
        {u"Collection-2,Collection-9", u"Collection-9", true},
        {u"Collection-2,Collection-9", u"Collection-2", true},
        {u"Collection-12", u"Collection-1", false},
        {u"Collection-2", u"collection-2", false},
        {u"", u"", true},
        {u"Collection-2", u"", false},
        {u"", u"Collection-2", false},
    };
    for (const auto& Case : Cases) {
        PlvDirEntry* Entry = MakeRecord(Doc(u"Document-1", Case.Parents, u"a"));
        UNICODE_STRING Folder = TestView(Case.Folder);
        EXPECT_EQ(PlvDirEntry_HasParent(Entry, &Folder) != 0, Case.Member)
            << std::string(Case.Parents.begin(), Case.Parents.end());
        Pool_Free(Entry);
    }
}

TEST_F(EntryRecordTest, EntryInfoCountsUtf8Bytes)
{
    RecordFields Row = Doc(u"Document-8", u"Collection-2", u"Grüße €.txt", 4096);
    Row.ShortName = u"GRE~D8.TXT";
    PlvDirEntry* Entry = MakeRecord(Row);
    Entry->CacheStamp = 777;
    Entry->LockOwnerId = 5;
    Entry->PathDepth = 2;
    PlvEntryInfo* Info = NULL;
    ASSERT_EQ(PlvEntryInfo_FromDirEntry(Entry, &Info), STATUS_SUCCESS);
    // "Grüße €.txt": ü and ß take 2 bytes, € takes 3.
    ULONG Utf8Long = 11 + 1 + 1 + 2;
    EXPECT_EQ(Info->Size, 101u + 10 + 12 + Utf8Long + 10);
    const char* Strings = (const char*)Info + PLV_ENTRY_INFO_HEAD;
    EXPECT_STREQ(Strings, "Document-8");
    // The strings follow each other with one NUL each: the handle takes 11 bytes, so the parents
    // start at 11; their 13 bytes put the long name at 24, and its 16 bytes put the short name at
    // 40.
    EXPECT_STREQ(Strings + 11, "Collection-2");
    EXPECT_STREQ(Strings + 24, "Grüße €.txt");
    EXPECT_STREQ(Strings + 24 + Utf8Long + 1, "GRE~D8.TXT");
    EXPECT_EQ(Info->Index, 0);
    EXPECT_EQ(Info->ObjectType, PLV_OBJECT_TYPE_DOCUMENT);
    EXPECT_EQ(Info->PathDepth, 2);
    EXPECT_EQ(Info->LastWriteTime, TestEpoch);
    EXPECT_EQ(Info->ChangeTime, 0);
    EXPECT_EQ(Info->CacheStamp, 777);
    EXPECT_EQ(Info->EndOfFile, 4096);
    // The allocation size is derived from the file size by the rounding rule above, so a file of
    // exactly 4096 bytes reports 8192.
    EXPECT_EQ(Info->AllocationSize, 8192);
    EXPECT_EQ(Info->LockOwnerId, 5u);
    Pool_Free(Info);

    // A record whose strings leave its Size is not converted.
    Entry->Title.Offset = 0x7000;
    EXPECT_EQ(PlvEntryInfo_FromDirEntry(Entry, &Info), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Info, nullptr);
    Pool_Free(Entry);

    // A result beyond the 16-bit Size fails rather than being cut.
    std::u16string Wide(0x6000, u'\u20AC');
    PlvCachedEntry* Node = NULL;
    ASSERT_EQ(Build(u"Document-1", u"", Wide, u"", NULL, &Node), STATUS_SUCCESS);
    EXPECT_EQ(PlvEntryInfo_FromDirEntry(&Node->Entry, &Info), STATUS_INVALID_PARAMETER);
    Pool_Free(Node);
}

// User mode's form back into an entry: the round trip keeps every field
// the form carries, and a record cut anywhere inside its strings is refused.
TEST_F(EntryRecordTest, EntryInfoBackToAnEntry)
{
    RecordFields Row = Doc(u"Document-8", u"Collection-2", u"Grüße €.txt", 4096);
    Row.ShortName = u"GRE~D8.TXT";
    Row.Title = u"Greetings";
    PlvDirEntry* Entry = MakeRecord(Row);
    Entry->LockOwnerId = 5;
    Entry->PathDepth = 2;
    PlvEntryInfo* Info = NULL;
    ASSERT_EQ(PlvEntryInfo_FromDirEntry(Entry, &Info), STATUS_SUCCESS);
    PlvDirEntry* Back = NULL;
    ASSERT_EQ(PlvEntryInfo_ToDirEntry(Info, Info->Size, &Back), STATUS_SUCCESS);
    EXPECT_TRUE(PlvDirEntry_IsWellFormed(Back, Back->Size));
    EXPECT_EQ(TestText(Back, Back->ObjectHandle), u"Document-8");
    EXPECT_EQ(TestText(Back, Back->ParentHandles), u"Collection-2");
    EXPECT_EQ(TestText(Back, Back->LongName), u"Grüße €.txt");
    EXPECT_EQ(TestText(Back, Back->ShortName), u"GRE~D8.TXT");
    EXPECT_EQ(TestText(Back, Back->Title), u"Greetings");
    EXPECT_EQ(memcmp(&Back->LastWriteTime, &Entry->LastWriteTime, sizeof(TIME_FIELDS)), 0);
    EXPECT_EQ(Back->EndOfFile, 4096);
    EXPECT_EQ(Back->LockOwnerId, 5u);
    EXPECT_EQ(Back->PathDepth, 2);
    EXPECT_EQ(Back->ObjectType, PLV_OBJECT_TYPE_DOCUMENT);
    EXPECT_EQ(Back->CacheStamp, 0);
    Pool_Free(Back);

    // Cut inside the title (its NUL is the last byte before the spare ones):
    // no string may run past the record.
    ULONG TitleEnd = Info->Size - 8;
    // The first length drops just the NUL of the title, the second ends after "Docum" inside the
    // handle. Info->Size is set to match the length passed, so the refusal comes from the
    // unterminated string and not from a Size mismatch.
    for (ULONG Size : {TitleEnd - 1, (ULONG)PLV_ENTRY_INFO_HEAD + 5}) {
        Info->Size = (USHORT)Size;
        EXPECT_EQ(PlvEntryInfo_ToDirEntry(Info, Size, &Back), STATUS_DATA_ERROR) << Size;
        EXPECT_EQ(Back, nullptr);
    }
    // A record that stops right behind a string has no later ones.
    Info->Size = (USHORT)(PLV_ENTRY_INFO_HEAD + 11);
    ASSERT_EQ(PlvEntryInfo_ToDirEntry(Info, Info->Size, &Back), STATUS_SUCCESS);
    EXPECT_EQ(TestText(Back, Back->ObjectHandle), u"Document-8");
    EXPECT_EQ(Back->LongName.Length, 0);
    Pool_Free(Back);
    // Size beyond the bytes given, or below the head.
    EXPECT_EQ(PlvEntryInfo_ToDirEntry(Info, Info->Size - 1, &Back), STATUS_DATA_ERROR);
    // The bytes given cover the whole head, so only the Size field, one below it, can cause this
    // refusal.
    Info->Size = PLV_ENTRY_INFO_HEAD - 1;
    EXPECT_EQ(PlvEntryInfo_ToDirEntry(Info, PLV_ENTRY_INFO_HEAD, &Back), STATUS_DATA_ERROR);
    Pool_Free(Info);
    Pool_Free(Entry);
}

TEST_F(EntryRecordTest, PackingOneStringIntoAnotherRecord)
{
    PlvDirEntry* Source = MakeRecord(Doc(u"Document-3", u"", u"x.doc"));
    WCHAR Area[32] = {};
    PackedString Handle, Parents, Long;
    // Cursor is both input and output: each call stores its string there, records that offset in
    // the new PackedString and moves it past the NUL. It runs 0, 11, 12, 18, well inside the 32
    // characters of Area.
    ULONG Cursor = 0;
    PlvEntryInfo_PackString(&Source->ObjectHandle, PlvDirEntry_TextArea(Source), &Handle, Area, &Cursor);
    EXPECT_EQ(Cursor, 11u);
    // An empty string still takes one character.
    PlvEntryInfo_PackString(&Source->ParentHandles, PlvDirEntry_TextArea(Source), &Parents, Area, &Cursor);
    EXPECT_EQ(Parents.Length, 0);
    EXPECT_EQ(Parents.Offset, 11);
    EXPECT_EQ(Cursor, 12u);
    PlvEntryInfo_PackString(&Source->LongName, PlvDirEntry_TextArea(Source), &Long, Area, &Cursor);
    EXPECT_EQ(std::u16string(Area + Long.Offset, Long.Length / 2), u"x.doc");
    EXPECT_EQ(Cursor, 18u);
    // The last argument makes the comparison ignore case; the length comes from the PackedString,
    // not from a NUL.
    EXPECT_TRUE(PlvNameEqualsCounted(u"X.DOC", &Long, Area, TRUE));
    EXPECT_FALSE(PlvNameEqualsCounted(u"X.DOC", &Long, Area, FALSE));
    Pool_Free(Source);
}

TEST_F(EntryRecordTest, BuildersLeaveNothingWhenMemoryRunsOut)
{
    std::u16string Title = u"Title";
    PlvDirEntry* Record = MakeRecord(Doc(u"Document-1", u"Collection-2", u"a.doc"));
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    // K moves the failing allocation one further on each round, until the builder finishes without
    // reaching it. Every allocation of the builder is thus made to fail once, and each failure
    // must leave the output null.
    for (ULONG K = 1; Status != STATUS_SUCCESS; K++) {
        NtTest_FailAllocationAt(K);
        PlvCachedEntry* Node = (PlvCachedEntry*)1;
        Status = Build(u"Document-1", u"Collection-2", u"a.doc", u"A.DOC", &Title, &Node);
        if (Status == STATUS_SUCCESS)
            Pool_Free(Node);
        else
            EXPECT_EQ(Node, nullptr);
    }
    Status = STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG K = 1; Status != STATUS_SUCCESS; K++) {
        NtTest_FailAllocationAt(K);
        PlvEntryInfo* Info = (PlvEntryInfo*)1;
        Status = PlvEntryInfo_FromDirEntry(Record, &Info);
        if (Status == STATUS_SUCCESS)
            Pool_Free(Info);
        else
            EXPECT_EQ(Info, nullptr);
    }
    // Ends the induced failures, since the last K armed was not reached by the builder that
    // succeeded.
    NtTest_FailAllocationAt(0);
    Pool_Free(Record);
}
