/*
 * Checks the record format byte by byte, together with the editor that reads and writes it.
 * Records are either made by an editor and written out, or put together by hand with
 * PlvTestAppendBytes and given their size by Sized; the two are then compared or read back. Other
 * tests damage a good record and expect it to be refused, compare the in-place reader with the
 * editor, and check field bounds, text parsing, copies and streams. An editor keeps pointers into
 * its block, so the tests close it before the block or the shared Buffers are released.
 */
#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoeditor.h"
#include "support/variantholder.h"

#include "testing/plvtest.h"
#include "testing/recordbytes.h"
#include "win32/win32test.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {
// The bytes with their total size put into offset 0.
std::vector<UCHAR> Sized(const PlvTestAppendBytes& Bytes)
{
    std::vector<UCHAR> Out = Bytes.V;
    ULONG N = (ULONG)Out.size();
    // The size is stored with its lowest byte first: 122 becomes 7A 00 00 00. The bytes must
    // already begin with room for it, which the callers provide by starting with 40 zeros.
    for (int i = 0; i < 4; i++)
        Out[i] = (UCHAR)(N >> (8 * i));
    return Out;
}

// A GlobalAlloc copy of the bytes, as blocks travel.
BYTE* Global(const std::vector<uint8_t>& Data, size_t Extra = 0)
{
    BYTE* Block = (BYTE*)GlobalAlloc(GPTR, Data.size() + Extra);
    memcpy(Block, Data.data(), Data.size());
    return Block;
}

// A write's bytes; the buffer, which becomes the editor's block, lives
// until the test ends.
std::vector<std::vector<uint8_t>> Buffers;
std::vector<uint8_t> Written(LvxInfoEditor* Editor)
{
    // Growing the outer vector moves the inner ones without moving their bytes, so an editor that
    // still points into an earlier buffer is not disturbed by a later write.
    Buffers.emplace_back(LvxInfoEditor_BlockSize(Editor));
    std::vector<uint8_t>& Out = Buffers.back();
    EXPECT_EQ(LvxInfoEditor_WriteBlock(Editor, Out.data()), Out.size());
    // The caller gets a copy, while the buffer the editor now uses stays in Buffers.
    return Out;
}

// A record with one named property of string values, by hand.
std::vector<uint8_t> NamedStringRecord(const std::u16string& Name, const std::u16string& Value)
{
    // Group offsets count from just behind the group count, here byte 54. Three directory entries
    // of 8 bytes put the first list at 24. These two numbers leave out the 10-byte type list,
    // which is why 10 is added to both below. For Colour, ValueList is 24 + 2 + 4 + 14 = 44, so
    // the values start at 54 + 54 = 108.
    uint32_t NameList = 24, ValueList = NameList + 2 + 4 + 2 * (uint32_t)(Name.size() + 1);
    PlvTestAppendBytes R;
    // Record offsets count from the table at byte 44, so the 8 puts the property at byte 52, right
    // behind its only table entry.
    R.Zero(40).U16(0xFE).U16(1).U32(1).U32(8);
    R.U16(3).U32(1).U32(24).U32(2).U32(NameList + 10).U32(16).U32(ValueList + 10);
    R.U16(1).U32(4).U32(1);
    R.U16(1).U32(2 * (uint32_t)(Name.size() + 1)).Text(Name).U16(0);
    R.U16(1).U32(2 * (uint32_t)(Value.size() + 1)).Text(Value).U16(0);
    return Sized(R);
}

class LvxInfoEditorTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        // Editors have to be closed by now, since their blocks may be these buffers.
        Buffers.clear();
        PlvRootTest::TearDown();
    }
};

TEST_F(LvxInfoEditorTest, WorkedExamplesAsBytes)
{
    // The 82 bytes of a new named property: table head, property, name group and name.
    LvxInfoEditor* Editor = LvxInfoEditor_Open(NULL);
    ASSERT_NE(Editor, nullptr);
    EXPECT_EQ(LvxInfoEditor_BlockSize(Editor), 40u);
    ASSERT_NE(LvxInfoEditor_NewProperty(Editor, u"Colour"), nullptr);
    // The 42 new bytes are 4 for the table head, 8 for the table entry, 2 for the group count, 8
    // for the directory entry, 2 for the value count, and 4 + 14 for the length and the name with
    // its NUL.
    EXPECT_EQ(LvxInfoEditor_BlockSize(Editor), 82u);
    PlvTestAppendBytes Expected82;
    Expected82.Zero(40).U16(0xFE).U16(1).U32(1).U32(8).U16(1).U32(2).U32(8).U16(1).U32(14).Text(u"Colour").U16(0);
    EXPECT_EQ(Written(Editor), Sized(Expected82));

    // The 122 bytes once it has a value type and one string.
    LvxProperty* Colour = LvxInfoEditor_FindProperty(Editor, u"COLOUR");
    ASSERT_NE(Colour, nullptr);
    // The type is added after the name yet is written before it: the groups stand in the order of
    // their numbers, 1, 2 and 16.
    ASSERT_TRUE(LvxInfoEditor_AddInt(Editor, LvxInfoEditor_AddProperty(Editor, Colour, LvxGroupType), LvxTypeString));
    ASSERT_TRUE(LvxInfoEditor_AddString(Editor, LvxInfoEditor_AddProperty(Editor, Colour, LvxGroupValues), u"red"));
    std::vector<uint8_t> Expected122 = NamedStringRecord(u"Colour", u"red");
    ASSERT_EQ(Expected122.size(), 122u);
    EXPECT_EQ(LvxInfoEditor_BlockSize(Editor), 122u);
    EXPECT_EQ(Written(Editor), Expected122);
    LvxInfoEditor_Close(Editor);

    // And read back from those bytes, it writes them again.
    BYTE* Block = Global(Expected122);
    Editor = LvxInfoEditor_Open(Block);
    ASSERT_NE(Editor, nullptr);
    EXPECT_EQ(LvxInfoEditor_BlockSize(Editor), 122u);
    EXPECT_EQ(std::u16string(LvxInfoEditor_GetText(LvxInfoEditor_ValueAt(
                  LvxInfoEditor_GetValues(Editor, LvxInfoEditor_FindProperty(Editor, u"colour"), LvxGroupValues), 0))),
              u"red");
    EXPECT_EQ(Written(Editor), Expected122);
    LvxInfoEditor_Close(Editor);
    GlobalFree(Block);
}

TEST_F(LvxInfoEditorTest, EmptyRecordsStayForty)
{
    for (uint32_t SizeField : {0u, 12u, 40u}) {
        PlvTestAppendBytes B;
        // The buffer is 44 bytes long whatever the size field says, so a field of 0 or 12 is taken
        // as an empty record, and the write puts 40 there.
        B.U32(SizeField).Zero(40);
        BYTE* Block = Global(B.V);
        LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
        ASSERT_NE(Editor, nullptr) << SizeField;
        EXPECT_EQ(LvxInfoEditor_BlockSize(Editor), 40u);
        std::vector<uint8_t> Out = Written(Editor);
        ASSERT_EQ(Out.size(), 40u);
        EXPECT_EQ(Out[0], 40);
        LvxInfoEditor_Close(Editor);
        GlobalFree(Block);
    }
}

TEST_F(LvxInfoEditorTest, NumberedFirstBySignedIdThenNamesWithoutCase)
{
    LvxInfoEditor* Editor = LvxInfoEditor_Open(NULL);
    // As signed numbers, 0x80000004 and 0xE0000002 are negative and come first, which gives the
    // order expected below.
    for (DWORD Id : {0x2u, 0x10000002u, 0x80000004u, 0xE0000002u, 0x40u})
        ASSERT_NE(LvxInfoEditor_Insert(Editor, Id), nullptr);
    for (const WCHAR* Name : {u"beta", u"Alpha", u"ALPHA", u"alphabet", u"Beta"})
        ASSERT_NE(LvxInfoEditor_NewProperty(Editor, Name), nullptr);
    // Five names leave three properties: ALPHA and Beta meet names that differ only in case, and
    // the spelling given first is kept.
    EXPECT_EQ(LvxInfoEditor_NamedCount(Editor), 3);
    std::vector<uint8_t> Out = Written(Editor);
    ASSERT_EQ(Out[42], 8);
    std::vector<uint32_t> Ids;
    // The table starts at byte 44 with 8 bytes per entry, the id first. Named properties have the
    // id 1 in common, so they can be told apart only by their name groups.
    for (int i = 0; i < 8; i++)
        Ids.push_back(Lvx_Get32(Out.data() + 44 + 8 * i));
    EXPECT_EQ(Ids, (std::vector<uint32_t>{0x80000004, 0xE0000002, 0x2, 0x40, 0x10000002, 1, 1, 1}));
    std::vector<std::u16string> Names;
    // The walk covers the named properties only. NextProperty moves Position on, and 0 marks the
    // end.
    for (int Position = LvxInfoEditor_FirstProperty(Editor); Position != 0;) {
        const WCHAR* Name;
        LvxInfoEditor_NextProperty(Editor, &Name, &Position);
        Names.push_back(Name);
    }
    EXPECT_EQ(Names, (std::vector<std::u16string>{u"Alpha", u"alphabet", u"beta"}));
    // A name that is the beginning of another one sorts before it.
    EXPECT_LT(LvxInfo_CompareNoCase(u"abc", u"ABCD"), 0);
    EXPECT_EQ(LvxInfo_CompareNoCase(u"Title", u"tITLE"), 0);
    LvxInfoEditor_Close(Editor);
}

TEST_F(LvxInfoEditorTest, HeaderFollowsTheFirstValues)
{
    LvxInfoEditor* Editor = LvxInfoEditor_Open(NULL);
    // Adds the property and its values group in one step and returns the list to fill.
    auto Values = [&](DWORD Id) { return LvxInfoEditor_AddProperty(Editor, LvxInfoEditor_Insert(Editor, Id), LvxGroupValues); };
    LvxInfoEditor_AddText(Editor, Values(0x20), 3, 345, u"");
    LvxInfoEditor_AddText(Editor, Values(0x40), 14, 7, u"Smith");
    // Two parents go into one list: the header gets their number and the id of the first, 12.
    LvxValueList* Parents = Values(0x400);
    LvxInfoEditor_AddText(Editor, Parents, 2, 12, u"A");
    LvxInfoEditor_AddText(Editor, Parents, 2, 13, u"B");
    LvxInfoEditor_AddInt(Editor, Values(0x80000040), 4096);
    // 2021-03-04 05:06:08 UTC.
    SYSTEMTIME Utc = {2021, 3, 0, 4, 5, 6, 8, 0};
    // The third field of Utc is the day of the week, which SystemTimeToFileTime ignores, so 0 does
    // no harm.
    FILETIME Time;
    SystemTimeToFileTime(&Utc, &Time);
    LvxInfoEditor_AddRange(Editor, Values(0x100), Time.dwHighDateTime, Time.dwLowDateTime);
    std::vector<uint8_t> Out = Written(Editor);
    EXPECT_EQ(Lvx_Get16(Out.data() + LvxAtClass), 3);
    EXPECT_EQ(Lvx_Get32(Out.data() + LvxAtId), 345u);
    EXPECT_EQ(Lvx_Get32(Out.data() + LvxAtOwner), 7u);
    EXPECT_EQ(Lvx_Get32(Out.data() + LvxAtParentCount), 2u);
    EXPECT_EQ(Lvx_Get32(Out.data() + LvxAtFirstParent), 12u);
    EXPECT_EQ(Lvx_Get32(Out.data() + LvxAtCount), 4096u);
    EXPECT_EQ(Lvx_Get16(Out.data() + LvxAtModifiedDate), (2021 - 1980) << 9 | 3 << 5 | 4);
    // Hours sit from bit 11 up and minutes from bit 5; seconds are stored halved, so 8 becomes 4.
    EXPECT_EQ(Lvx_Get16(Out.data() + LvxAtModifiedTime), 5 << 11 | 6 << 5 | 4);
    // No creation date was added, so its field stays 0.
    EXPECT_EQ(Lvx_Get16(Out.data() + LvxAtCreatedDate), 0);
    LvxInfoEditor_Close(Editor);
}

TEST_F(LvxInfoEditorTest, ValuesFromTheBlockAreNeverFreedAndSizeStaysExact)
{
    BYTE* Block = Global(NamedStringRecord(u"Colour", u"red"));
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
    LvxValueList* Values = LvxInfoEditor_GetValues(Editor, LvxInfoEditor_FindProperty(Editor, u"Colour"), LvxGroupValues);
    LvxInfoEditor_EmptyValueList(Editor, Values);
    // Taking out red saves its 4-byte length and 8 bytes of text. The group and its value count
    // remain, so the list can be filled again.
    EXPECT_EQ(LvxInfoEditor_BlockSize(Editor), 122u - 12u);
    LvxInfoEditor_AddString(Editor, Values, u"blue");
    BYTE* Old = Block;
    ASSERT_EQ(LvxInfoEditor_Serialise(Editor, &Block), 0);
    EXPECT_NE(Block, Old);
    // The value blue needs 4 + 10 bytes, so 110 + 14 = 124.
    EXPECT_EQ(LvxInfoBlock_Size(Block), 124u);
    // The list pointer obtained before Serialise is still good and now shows the new text.
    EXPECT_EQ(std::u16string(LvxInfoEditor_GetText(LvxInfoEditor_ValueAt(Values, 0))), u"blue");
    LvxInfoEditor_Close(Editor);
    // The serialised block belongs to the caller and outlives the editor.
    EXPECT_EQ(NamedStringRecord(u"Colour", u"blue"), std::vector<uint8_t>(Block, Block + 124));
    GlobalFree(Block);
}

TEST_F(LvxInfoEditorTest, SerialiseLeavesTheBlockWhenMemoryIsShort)
{
    BYTE* Block = Global(NamedStringRecord(u"Colour", u"red"));
    BYTE* Before = Block;
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
    Win32Test_FailAllocations(1);
    EXPECT_EQ(LvxInfoEditor_Serialise(Editor, &Block), E_OUTOFMEMORY);
    EXPECT_EQ(Block, Before);
    LvxInfoEditor_Close(Editor);
    GlobalFree(Block);
}

// Every record whose parts leave its size field, or are counted twice, is
// refused whole.
TEST_F(LvxInfoEditorTest, BlocksThatDoNotFitTheirSizeAreRefused)
{
    std::vector<uint8_t> Good = NamedStringRecord(u"Colour", u"red");
    struct Case {
        const char* What;
        size_t At;
        uint32_t Value;
        int Width;
    };
    // The offsets follow NamedStringRecord: 42 is the property count, 48 the record offset, 52 the
    // group count, 58 the first group's offset, 78 its value count and 80 its value length. The
    // huge numbers test the arithmetic too: 84 + 0xFFFFFFF0 wraps to 68 in 32 bits, which would
    // seem to lie inside the record.
    const Case Cases[] = {
        {"property count past the table", 42, 20, 2},
        {"record offset past the end", 48, 1000, 4},
        {"group count past the end", 52, 200, 2},
        {"group offset past the end", 58, 0x7FFFFFF0, 4},
        {"value count past the end", 78, 60, 2},
        {"value length past the end", 80, 0xFFFFFFF0, 4},
        {"size field cut short", 0, 100, 4},
    };
    for (const Case& C : Cases) {
        // Each case changes a fresh copy, so one damaged field at a time is tested.
        std::vector<uint8_t> Bad = Good;
        for (int i = 0; i < C.Width; i++)
            Bad[C.At + i] = (uint8_t)(C.Value >> (8 * i));
        BYTE* Block = Global(Bad);
        EXPECT_EQ(LvxInfoEditor_Open(Block), nullptr) << C.What;
        const BYTE* Value;
        bool Present;
        // The record holds no property 2, yet the answer is false, not merely absent: the whole
        // record is checked, not just the part leading to the id.
        EXPECT_FALSE(LvxInfo_FindValue(Block, 2, &Value, &Present)) << C.What;
        GlobalFree(Block);
    }
    // Two table entries on one record: the record would be written twice.
    PlvTestAppendBytes Shared;
    // Both entries give offset 16, so ids 2 and 4 lead to the record at byte 60. Everything lies
    // within the 80 bytes; only the sharing is wrong.
    Shared.Zero(40).U16(0xFE).U16(2).U32(2).U32(16).U32(4).U32(16).U16(1).U32(16).U32(8).U16(1).U32(4).U32(9);
    BYTE* Block = Global(Sized(Shared));
    EXPECT_EQ(LvxInfoEditor_Open(Block), nullptr);
    const BYTE* Value;
    bool Present;
    EXPECT_FALSE(LvxInfo_FindValue(Block, 4, &Value, &Present));
    GlobalFree(Block);
}

// A numbered property read in place finds what the editor's view holds:
// the first entry of an id, its first values group, that group's first
// value; a property without that group, or an empty one, as the view has it.
TEST_F(LvxInfoEditorTest, AValueReadInPlaceIsTheOneTheEditorReads)
{
    LvxInfoEditor* Made = LvxInfoEditor_Open(NULL);
    auto Values = [&](DWORD Id) { return LvxInfoEditor_AddProperty(Made, LvxInfoEditor_Insert(Made, Id), LvxGroupValues); };
    LvxValueList* Title = Values(0x2);
    LvxInfoEditor_AddString(Made, Title, u"Quarterly report");
    LvxInfoEditor_AddString(Made, Title, u"not the first");
    LvxInfoEditor_AddText(Made, Values(0x40), 14, 7, u"Smith");
    // Gives id 4 a values group with nothing in it, while id 8 below gets a group 17 and no values
    // group. The two cases have to read differently.
    Values(0x4);
    LvxInfoEditor_AddString(Made, LvxInfoEditor_AddProperty(Made, LvxInfoEditor_Insert(Made, 0x8), 17), u"other group");
    LvxInfoEditor_AddString(Made, LvxInfoEditor_AddProperty(Made, LvxInfoEditor_NewProperty(Made, u"Colour"), LvxGroupValues),
                            u"red");
    std::vector<uint8_t> ByEditor = Written(Made);
    LvxInfoEditor_Close(Made);
    // By hand: id 2 twice, the first with two values groups ("a" kept, "b" dropped).
    PlvTestAppendBytes Twice;
    // The first record is at 44 + 16 = 60. Its directory starts at 62, so its lists are at 78 and
    // 88, and it ends at 98 = 44 + 54, where the second record begins.
    Twice.Zero(40).U16(0xFE).U16(2).U32(2).U32(16).U32(2).U32(54);
    Twice.U16(2).U32(16).U32(16).U32(16).U32(26);
    Twice.U16(1).U32(4).Text(u"a").U16(0).U16(1).U32(4).Text(u"b").U16(0);
    Twice.U16(1).U32(16).U32(8).U16(1).U32(4).Text(u"c").U16(0);
    const struct {
        std::vector<uint8_t> Record;
        const WCHAR* Title;
    } Records[] = {{ByEditor, u"Quarterly report"}, {Sized(Twice), u"a"}, {Sized(PlvTestAppendBytes().Zero(40)), NULL}};
    for (const auto& R : Records) {
        BYTE* Block = Global(R.Record);
        LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
        ASSERT_NE(Editor, nullptr);
        for (DWORD Id : {0x2u, 0x4u, 0x8u, 0x40u, 0x10u, 0x80000002u}) {
            SCOPED_TRACE(Id);
            LvxValueList* Group = LvxInfoEditor_GetValues(Editor, LvxInfoEditor_FindPropertyById(Editor, Id), LvxGroupValues);
            // Value and Present start out wrong on purpose, so a search that finds nothing must
            // set both to pass.
            const BYTE* Value = (const BYTE*)1;
            bool Present = true;
            ASSERT_TRUE(LvxInfo_FindValue(Block, Id, &Value, &Present));
            // Present tells whether the values group exists, not whether it holds a value; for id
            // 4 it is true although the group is empty.
            EXPECT_EQ(Present, Group != NULL);
            // The addresses are compared, not the contents: the editor's view of an unchanged
            // record points into the block itself.
            EXPECT_EQ(Value, LvxInfoEditor_ValueAt(Group, 0));
        }
        const BYTE* First;
        bool Present;
        ASSERT_TRUE(LvxInfo_FindValue(Block, 2, &First, &Present));
        if (R.Title == NULL)
            EXPECT_FALSE(Present);
        else
            EXPECT_EQ(std::u16string(LvxInfoEditor_GetText(First)), R.Title);
        LvxInfoEditor_Close(Editor);
        GlobalFree(Block);
    }
}

TEST_F(LvxInfoEditorTest, AccessorsCheckTheirFieldsAgainstTheRecord)
{
    // Texts without their NUL inside the length, and fields longer than the value.
    PlvTestAppendBytes NoNul;
    // The length of 4 covers two letters and no NUL, so there is no text to hand out without
    // reading past the value.
    NoNul.U32(4).U16(u'a').U16(u'b');
    EXPECT_EQ(LvxInfoEditor_GetText(NoNul.V.data()), nullptr);
    PlvTestAppendBytes Short;
    Short.U32(3).U16(0).V.push_back(0);
    DWORD V;
    EXPECT_FALSE(LvxInfo_ValueDword(Short.V.data(), &V));
    int Class;
    DWORD Id, Rights;
    const WCHAR* Text;
    PlvTestAppendBytes AceWithoutRights;
    // The 10 bytes are 2 for the class, 4 for the id and 4 for the text, which leaves nothing for
    // the rights. The next value has 4 bytes more and is accepted.
    AceWithoutRights.U32(10).U16(14).U32(7).Text(u"x").U16(0);
    EXPECT_FALSE(LvxInfo_AceFields(AceWithoutRights.V.data(), &Class, &Id, &Text, &Rights));
    PlvTestAppendBytes Ace;
    Ace.U32(14).U16(15).U32(9).Text(u"x").U16(0).U32(0x81);
    ASSERT_TRUE(LvxInfo_AceFields(Ace.V.data(), &Class, &Id, &Text, &Rights));
    EXPECT_EQ(Class, 15);
    EXPECT_EQ(Id, 9u);
    EXPECT_EQ(Rights, 0x81u);
    // A missing value or list is passed through as null, which lets these lookups be nested
    // without a check at each step.
    EXPECT_EQ(LvxInfoEditor_GetText(NULL), nullptr);
    EXPECT_EQ(LvxInfoEditor_ValueAt(NULL, 0), nullptr);

    // A record-list entry: two texts, then flag and two reals; one byte short is refused.
    double Reals[2] = {1.5, -2.0};
    PlvTestAppendBytes Entry;
    // The two texts take 8 bytes with their NULs, the flag 4 and the reals 16.
    Entry.U32(8 + 20).Text(u"a").U16(0).Text(u"b").U16(0).U32(1);
    Entry.V.insert(Entry.V.end(), (const uint8_t*)Reals, (const uint8_t*)Reals + 16);
    const WCHAR *First = NULL, *Second = NULL;
    DWORD Flag = 0;
    double Real1 = 0, Real2 = 0;
    ASSERT_TRUE(LvxInfoEditor_GetRecordParts(Entry.V.data(), &First, &Second, &Flag, &Real1, &Real2));
    EXPECT_EQ(std::u16string(First) + u"|" + Second, u"a|b");
    EXPECT_EQ(Flag, 1u);
    EXPECT_EQ(Real1, 1.5);
    EXPECT_EQ(Real2, -2.0);
    PlvTestAppendBytes Cut;
    Cut.U32(8 + 19).Text(u"a").U16(0).Text(u"b").U16(0).U32(1).Zero(15);
    EXPECT_FALSE(LvxInfoEditor_GetRecordParts(Cut.V.data(), &First, &Second, &Flag, &Real1, &Real2));
}

// Values follow each other without padding: a name after a value of odd
// length lies at an odd address and is still read, and written back.
TEST_F(LvxInfoEditorTest, TextsAfterOddLengthValuesAreRead)
{
    PlvTestAppendBytes R;
    R.Zero(40).U16(0xFE).U16(1).U32(1).U32(8);
    // The second list lies 25 bytes behind byte 54, at 79, because the list before it takes 2 + 4
    // + 3 bytes. The text of the name then starts at byte 85.
    R.U16(2).U32(1).U32(16).U32(2).U32(16 + 2 + 4 + 3);
    R.U16(1).U32(3).U16(0).V.push_back(7);
    R.U16(1).U32(8).Text(u"Odd").U16(0);
    std::vector<uint8_t> Record = Sized(R);
    BYTE* Block = Global(Record);
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
    ASSERT_NE(Editor, nullptr);
    EXPECT_NE(LvxInfoEditor_FindProperty(Editor, u"ODD"), nullptr);
    EXPECT_EQ(Written(Editor), Record);
    LvxInfoEditor_Close(Editor);
    GlobalFree(Block);
}

TEST_F(LvxInfoEditorTest, TextForms)
{
    LvxInfoEditor* Editor = LvxInfoEditor_Open(NULL);
    // One list takes handles, access entries and server records alike, so the values below are
    // checked by their position in it.
    LvxValueList* List = LvxInfoEditor_AddProperty(Editor, LvxInfoEditor_Insert(Editor, 0x400), LvxGroupValues);
    // A title of 400 characters keeps its last 352.
    std::u16string Long(400 - 10, u'x');
    Long += u" (File-12)";
    // The end is kept because the handle is there. Of the last 352 characters, 10 are the space
    // and (File-12), which leaves 342 letters as the text.
    EXPECT_EQ(LvxInfoEditor_AddHandleFromTitle(Editor, List, Long.c_str()), 1);
    EXPECT_EQ(LvxInfoEditor_AddHandleFromTitle(Editor, List, u"Plain"), 1);
    EXPECT_EQ(LvxInfoEditor_AddAceFromText(Editor, List, u"\"Sales\"(Group-9):Reader,writeobject"), 1);
    EXPECT_EQ(LvxInfoEditor_AddAceFromText(Editor, List, u"\"Ann\"(user-4):Manager"), 1);
    EXPECT_EQ(LvxInfoEditor_AddAceFromText(Editor, List, u"\"unclosed"), 0);
    // The refused forms are a third field of 2, a field that is not hexadecimal, and a missing
    // fifth field.
    EXPECT_EQ(LvxInfoEditor_AddServerRecordFromText(Editor, List, u"a@b@2@1@2"), 0);
    EXPECT_EQ(LvxInfoEditor_AddServerRecordFromText(Editor, List, u"a@b@1@zz@2"), 0);
    EXPECT_EQ(LvxInfoEditor_AddServerRecordFromText(Editor, List, u"a@b@1@ff"), 0);
    EXPECT_EQ(LvxInfoEditor_AddServerRecordFromText(Editor, List, u"a@bc@1@1A2b@0"), 1);
    EXPECT_EQ(LvxInfoEditor_AddHandleFromText(Editor, List, u"", u"Collection-3"), 0);
    // The count shows that the refused texts added nothing.
    ASSERT_EQ(LvxInfoEditor_ValueCount(List), 5);

    int Class;
    DWORD Id, Rights;
    const WCHAR* Text;
    ASSERT_TRUE(LvxInfo_HandleFields(LvxInfoEditor_ValueAt(List, 0), &Class, &Id, &Text));
    EXPECT_EQ(Class, 3);
    EXPECT_EQ(Id, 12u);
    EXPECT_EQ(std::u16string(Text), std::u16string(352 - 10, u'x'));
    ASSERT_TRUE(LvxInfo_HandleFields(LvxInfoEditor_ValueAt(List, 1), &Class, &Id, &Text));
    // A title without a handle is still stored, with class 16 and id 0.
    EXPECT_EQ(Class, 16);
    EXPECT_EQ(Id, 0u);
    EXPECT_EQ(std::u16string(Text), u"Plain");
    ASSERT_TRUE(LvxInfo_AceFields(LvxInfoEditor_ValueAt(List, 2), &Class, &Id, &Text, &Rights));
    EXPECT_EQ(Class, 15);
    EXPECT_EQ(Id, 9u);
    EXPECT_EQ(std::u16string(Text), u"Sales");
    // The rights of both words are combined into one number, and their case does not matter.
    EXPECT_EQ(Rights, 0x81u);
    ASSERT_TRUE(LvxInfo_AceFields(LvxInfoEditor_ValueAt(List, 3), &Class, &Id, &Text, &Rights));
    EXPECT_EQ(Class, 14);
    EXPECT_EQ(Id, 4u);
    EXPECT_EQ(Rights, LvxRightManager);
    DWORD Length;
    const BYTE* Server = LvxInfo_ValueData(LvxInfoEditor_ValueAt(List, 4), &Length);
    // The letters a, b and c take 2 bytes each; the 24 are two NULs of 2 bytes and 20 bytes of
    // numbers. Those start at 10, behind 4 bytes for the first text and 6 for the second.
    ASSERT_EQ(Length, 24u + 2 * 3);
    EXPECT_EQ(Lvx_Get32(Server + 10), 1u);
    EXPECT_EQ(Lvx_Get32(Server + 14), 0x1A2Bu);
    EXPECT_EQ(Lvx_Get32(Server + 18), 0u);
    LvxInfoEditor_Close(Editor);
}

TEST_F(LvxInfoEditorTest, BlockCopiesAndStreams)
{
    std::vector<uint8_t> Record = NamedStringRecord(u"Colour", u"red");
    BYTE* Block = Global(Record);
    BYTE* Copy = NULL;
    ASSERT_EQ(LvxInfo_Copy(Block, &Copy), S_OK);
    // A copy is 4 bytes longer than the record, while its size field still says 122.
    EXPECT_EQ(GlobalSize(Copy), 126u);
    EXPECT_EQ(std::vector<uint8_t>(Copy, Copy + 122), Record);
    GlobalFree(Copy);
    PlvTestAppendBytes Small;
    Small.U32(39).Zero(40);
    BYTE* Tiny = Global(Small.V);
    // A size of 39 is refused here although the buffer is larger, whereas the editor opens such
    // small sizes as an empty record.
    EXPECT_EQ(LvxInfo_Copy(Tiny, &Copy), E_INVALIDARG);
    GlobalFree(Tiny);
    BYTE* Empty = NULL;
    ASSERT_EQ(LvxInfo_NewEmpty(&Empty), S_OK);
    EXPECT_EQ(GlobalSize(Empty), 44u);
    PlvTestAppendBytes Expected;
    Expected.U32(40).Zero(40);
    EXPECT_EQ(std::vector<uint8_t>(Empty, Empty + 44), Expected.V);
    GlobalFree(Empty);

    LvVariant Array;
    ASSERT_EQ(LvxInfoBlock_ToVariant(Block, Array.Put()), S_OK);
    EXPECT_EQ(Array.Value.vt, VT_ARRAY | VT_UI1);
    // The array has the 4 extra bytes as well, so its length is not the record's size.
    EXPECT_EQ(Array.Value.parray->rgsabound[0].cElements, 126u);

    LvComPtr<IStream> Stream;
    // With NULL and TRUE the stream allocates its own memory and frees it on the last release.
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
    ASSERT_EQ(Stream_Write(Block, 122, Stream.Get()), S_OK);
    ULONG Size = 0;
    ASSERT_EQ(Stream_GetSize(Stream.Get(), &Size), S_OK);
    EXPECT_EQ(Size, 122u);
    LARGE_INTEGER Zero;
    Zero.QuadPart = 0;
    // Writing left the position at the end, so it must go back to the start before anything can be
    // read.
    Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    BYTE* Read = NULL;
    // More than the stream holds fails before anything is allocated.
    EXPECT_EQ(Stream_ReadAll(Stream.Get(), 0x7FFFFFFF, &Read), E_FAIL);
    EXPECT_EQ(Stream_ReadAll(Stream.Get(), 0, &Read), E_INVALIDARG);
    // The whole record still arrives, so the two refused calls did not move the position.
    ASSERT_EQ(Stream_ReadAll(Stream.Get(), 122, &Read), S_OK);
    EXPECT_EQ(std::vector<uint8_t>(Read, Read + 122), Record);
    GlobalFree(Read);
    GlobalFree(Block);
}
}
