// Typed reads, presence and removal of record properties by id and name,
// the value-as-text forms, and the small value helpers around records.
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoprops.h"
#include "support/records/lvxinforead.h"
#include "support/gmttime.h"

#include "testing/plvtest.h"

#include <functional>
#include <string>
#include <vector>

namespace {
// Builds small records through the editor, runs the property routines on them and compares return
// codes, output values or whole blocks. Record opens an empty editor, lets a lambda fill it and
// serialises it into a block that the caller releases with GlobalFree. Numbered, Named, Text,
// Sample and People are the building steps. Routines that change a record take the address of the
// block pointer, so later calls go through the updated pointer. Where a block is reopened in an
// editor, the editor is closed before the block is freed.
class LvxInfoPropsTest : public PlvRootTest {};

// A record made through the editor by the steps.
BYTE* Record(const std::function<void(LvxInfoEditor*)>& Steps)
{
    LvxInfoEditor* Editor = LvxInfoEditor_Open(NULL);
    Steps(Editor);
    BYTE* Block = NULL;
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and would not compile
    // in a function that returns a pointer. On a failure the steps go on and the caller gets
    // whatever Block holds.
    EXPECT_EQ(LvxInfoEditor_Serialise(Editor, &Block), S_OK);
    LvxInfoEditor_Close(Editor);
    return Block;
}

// The values of the numbered property, made when missing.
LvxValueList* Numbered(LvxInfoEditor* Editor, DWORD Id)
{
    // Insert supplies the property for the id and AddProperty its group of values. The returned
    // list is where the caller appends, so one call can be kept for several values, as People does
    // for 0x200.
    return LvxInfoEditor_AddProperty(Editor, LvxInfoEditor_Insert(Editor, Id), LvxGroupValues);
}

// A negative Type writes no type group, and an empty Add writes no values group. An Add that does
// nothing is a different case: the values group is requested but stays without a value. Sample
// uses both, and LvxInfo_GetNamedInt answers 1 for "nothing" but E_FAIL for "typeless".
void Named(LvxInfoEditor* Editor, const WCHAR* Name, int Type, const std::function<void(LvxValueList*)>& Add)
{
    LvxProperty* Property = LvxInfoEditor_NewProperty(Editor, Name);
    // Only negative numbers mean "no type". Type 0 passes and is stored, so a stored type of -1
    // has to be added by hand.
    if (Type >= 0)
        LvxInfoEditor_AddInt(Editor, LvxInfoEditor_AddProperty(Editor, Property, LvxGroupType), Type);
    if (Add)
        Add(LvxInfoEditor_AddProperty(Editor, Property, LvxGroupValues));
}

// The value is stored as characters even when it looks like a number, so a numeric read of "42"
// has to parse it.
void Text(LvxInfoEditor* Editor, const WCHAR* Name, const WCHAR* Value)
{
    Named(Editor, Name, LvxTypeString, [&](LvxValueList* L) { LvxInfoEditor_AddString(Editor, L, Value); });
}

// The order of the named properties matters: client_data comes first and is the one later looked
// up as 0x10000. A named property put before it would break that check.
void Sample(LvxInfoEditor* E)
{
    LvxInfoEditor_AddString(E, Numbered(E, 0x2), u"Plan");
    LvxInfoEditor_AddInt(E, Numbered(E, 0x80000040), 512);
    Text(E, u"client_data", u"k=v");
    Named(E, u"pages", LvxTypeInteger, [&](LvxValueList* L) { LvxInfoEditor_AddInt(E, L, 12); });
    Text(E, u"code", u"0x1F");
    Text(E, u"answer", u"42");
    Text(E, u"word", u"ab");
    Text(E, u"zero", u"0");
    Text(E, u"empty", u"");
    Text(E, u"isAssociatedCollection", u"no");
    Named(E, u"nothing", LvxTypeString, [](LvxValueList*) {});
    Named(E, u"typeless", -1, nullptr);
}

TEST_F(LvxInfoPropsTest, PresenceAndNumbersByIdAndName)
{
    BYTE* Block = Record(Sample);
    // The presence calls answer 0 for found and 1 for not found, so the result must not be used as
    // a true or false value.
    EXPECT_EQ(LvxInfo_HasProp(Block, 0x2), 0);
    EXPECT_EQ(LvxInfo_HasProp(Block, 0x10000), 0);    // client_data
    EXPECT_EQ(LvxInfo_HasProp(Block, 0x4), 1);
    // The property was made as "pages", so finding it as "PAGES" shows that names match without
    // regard to case.
    EXPECT_EQ(LvxInfo_HasNamedProp(Block, u"PAGES"), 0);
    EXPECT_EQ(LvxInfo_HasNamedProp(Block, u"absent"), 1);
    LONG Number = -7;
    EXPECT_EQ(LvxInfo_GetInt(Block, 0x80000040, &Number), 0);
    EXPECT_EQ(Number, 512);
    EXPECT_EQ(LvxInfo_GetInt(Block, 0x4, &Number), 1);

    // Value is what the output must hold afterwards, and -7 means it was left alone. "ab" is no
    // number, so its UTF-16 bytes 61 00 62 00 are read as a little-endian integer, 0x00620061. The
    // same reading of "no" would give 0x006F006E, so the 1 expected for isAssociatedCollection
    // shows a separate rule. "0" succeeds with 0 and is not mistaken for a failed parse. An empty
    // text or value list gives 1, while a missing property or one with no groups gives E_FAIL.
    struct Case {
        const WCHAR* Name;
        HRESULT Result;
        LONG Value;
    } Cases[] = {
        {u"pages", 0, 12},
        {u"code", 0, 0x1F},
        {u"answer", 0, 42},
        {u"word", 0, 0x00620061},    // no number: the text's first four bytes
        {u"zero", 0, 0},
        {u"empty", 1, -7},
        {u"isAssociatedCollection", 0, 1},
        {u"nothing", 1, -7},
        {u"typeless", E_FAIL, -7},
        {u"absent", E_FAIL, -7},
    };
    for (const Case& C : Cases) {
        // Set again for each row, so a value left by the row before cannot pass for a result.
        LONG Value = -7;
        EXPECT_EQ(LvxInfo_GetNamedInt(Block, C.Name, &Value), C.Result) << WString(C.Name).GetNarrow();
        EXPECT_EQ(Value, C.Value) << WString(C.Name).GetNarrow();
    }
    GlobalFree(Block);

    // A record whose table runs past its size opens for nothing.
    BYTE Broken[44] = {40, 0, 0, 0};
    // The size in the first byte becomes 44, the full length of the array. The size is therefore
    // true, and it is the table in the last four bytes, 40 to 43, that does not fit.
    Broken[0] = 44;
    Broken[40] = 0xFE;
    Broken[42] = 9;
    EXPECT_EQ(LvxInfo_HasProp(Broken, 0x2), E_UNEXPECTED);
    EXPECT_EQ(LvxInfo_GetNamedInt(Broken, u"pages", &Number), E_UNEXPECTED);
    // Unlike the two calls above, the read by id reports a broken record as 1, the same answer as
    // for a missing property. A caller cannot tell the two apart from this result.
    EXPECT_EQ(LvxInfo_GetInt(Broken, 0x2, &Number), 1);
    // The removal may replace the pointer it is given. Broken lies on the stack, so a refused
    // removal has to leave the pointer as it was.
    BYTE* Kept = Broken;
    EXPECT_EQ(LvxInfo_RemoveProp(&Kept, 0x2), 1);
    EXPECT_EQ(Kept, Broken);
}

// A removal writes the record a writer makes without the property.
TEST_F(LvxInfoPropsTest, RemovalsGiveTheRecordWithoutTheProperty)
{
    // Copies as many bytes as the block gives for its own size, so the comparison covers the
    // header and tables as well as the values.
    auto Bytes = [](const BYTE* B) { return std::vector<BYTE>(B, B + LvxInfoBlock_Size(B)); };
    BYTE* Block = Record([](LvxInfoEditor* E) {
        LvxInfoEditor_AddString(E, Numbered(E, 0x2), u"Plan");
        Text(E, u"client_data", u"k=v");
        Text(E, u"colour", u"red");
    });
    // client_data is the first named property here, so 0x10000 addresses it. What stays must equal
    // a record in which colour was the first and only name, so no gap may remain where client_data
    // was.
    EXPECT_EQ(LvxInfo_RemoveProp(&Block, 0x10000), 0);
    BYTE* Expected = Record([](LvxInfoEditor* E) {
        LvxInfoEditor_AddString(E, Numbered(E, 0x2), u"Plan");
        Text(E, u"colour", u"red");
    });
    EXPECT_EQ(Bytes(Block), Bytes(Expected));
    GlobalFree(Expected);

    EXPECT_EQ(LvxInfo_RemoveProp(&Block, 0x2), 0);
    // The second removal of the same id finds nothing and answers 1. The comparison below then
    // shows that it changed nothing either.
    EXPECT_EQ(LvxInfo_RemoveProp(&Block, 0x2), 1);
    Expected = Record([](LvxInfoEditor* E) { Text(E, u"colour", u"red"); });
    EXPECT_EQ(Bytes(Block), Bytes(Expected));
    GlobalFree(Expected);

    // The last one leaves the empty record, table head and all gone.
    EXPECT_EQ(LvxInfo_RemoveNamedProp(&Block, u"COLOUR"), 0);
    EXPECT_EQ(LvxInfoBlock_Size(Block), LvxHeaderSize);
    GlobalFree(Block);

    // Clearing keeps a named property's name and nothing else.
    Block = Record([](LvxInfoEditor* E) { Text(E, u"colour", u"red"); });
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
    // Text gave colour a type and a value. The expected record is made with NewProperty alone, so
    // both the type group and the values group have to go.
    LvxInfoEditor_ClearValues(Editor, LvxInfoEditor_FindProperty(Editor, u"colour"));
    ASSERT_EQ(LvxInfoEditor_Serialise(Editor, &Block), S_OK);
    LvxInfoEditor_Close(Editor);
    Expected = Record([](LvxInfoEditor* E) { LvxInfoEditor_NewProperty(E, u"colour"); });
    EXPECT_EQ(Bytes(Block), Bytes(Expected));
    GlobalFree(Expected);
    GlobalFree(Block);
}

// The properties are stored without a type group, so the type passed to the read alone decides the
// form. That is why the one "text" property can be read as a text, as a file name and, without
// success, as a password.
TEST_F(LvxInfoPropsTest, ValuesAsText)
{
    BYTE* Block = Record([](LvxInfoEditor* E) {
        auto Values = [E](const WCHAR* Name) {
            return LvxInfoEditor_AddProperty(E, LvxInfoEditor_NewProperty(E, Name), LvxGroupValues);
        };
        LvxInfoEditor_AddString(E, Values(u"text"), u"Harbour bridge");
        LvxInfoEditor_AddInt(E, Values(u"flag"), 7);
        LvxInfoEditor_AddInt(E, Values(u"number"), -12);
        LvxInfoEditor_AddDouble(E, Values(u"real"), 2.5);
        FILETIME Time;
        // The third field of SYSTEMTIME is the day of the week and the fourth the day of the
        // month, so this is Tuesday 5 March 2024, 14:07:09.
        SYSTEMTIME T = {2024, 3, 2, 5, 14, 7, 9, 0};
        SystemTimeToFileTime(&T, &Time);
        LvxInfoEditor_AddRange(E, Values(u"date"), Time.dwHighDateTime, Time.dwLowDateTime);
        // A time of zero stands for no date. It must read as an empty text and not as the start of
        // the FILETIME count in 1601.
        LvxInfoEditor_AddRange(E, Values(u"nodate"), 0, 0);
        LvxInfoEditor_AddText(E, Values(u"ref"), 14, 5, u"alice");
        Values(u"none");
    });
    // Raw bytes: a value whose data are the four bytes of the integer 0x0A0B0C0D.
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
    // Added after reopening and never serialised, so the read works on a value that exists only in
    // the editor. The low byte comes first in memory, which gives "0D0C0B0A".
    LvxProperty* Raw = LvxInfoEditor_NewProperty(Editor, u"raw");
    LvxInfoEditor_AddInt(Editor, LvxInfoEditor_AddProperty(Editor, Raw, LvxGroupValues), 0x0A0B0C0D);
    // A flag of 7 reads as "1", since only zero or not zero counts, and a real gets six decimals.
    // "none" has a values group with nothing in it and "absent" is not in the record, yet both
    // answer 1. For "absent" the result of the failed lookup is passed straight on, so the read
    // has to accept it.
    struct Case {
        const WCHAR* Name;
        int Type;
        HRESULT Result;
        std::u16string Text;
    } Cases[] = {
        {u"text", LvxTypeText, S_OK, u"Harbour bridge"},
        {u"text", LvxTypeFileName, S_OK, u"Harbour bridge"},
        {u"flag", LvxTypeBoolean, S_OK, u"1"},
        {u"number", LvxTypeInteger, S_OK, u"-12"},
        {u"real", LvxTypeFloat, S_OK, u"2.500000"},
        {u"date", LvxTypeDate, S_OK, u"2024-03-05T14:07:09Z"},
        {u"nodate", LvxTypeDate, S_OK, u""},
        {u"raw", LvxTypeBinary, S_OK, u"0D0C0B0A"},
        {u"ref", LvxTypeHandle, E_NOTIMPL, u""},
        {u"text", LvxTypePassword, E_NOTIMPL, u""},
        {u"ref", LvxTypeHandleList, E_NOTIMPL, u""},
        {u"none", LvxTypeString, 1, u""},
        {u"absent", LvxTypeString, 1, u""},
    };
    for (const Case& C : Cases) {
        // Starts with a text, so the rows that expect an empty result also prove that a failing
        // read clears the output.
        WString Out(u"junk");
        EXPECT_EQ(LvxInfoEditor_GetValueAsText(Editor, LvxInfoEditor_FindProperty(Editor, C.Name), C.Type, Out),
                  C.Result)
            << WString(C.Name).GetNarrow() << " " << C.Type;
        // A null text and an empty one count as the same here.
        EXPECT_EQ(std::u16string(Out.GetText() != NULL ? Out.GetText() : u""), C.Text) << WString(C.Name).GetNarrow();
    }
    LvxInfoEditor_Close(Editor);
    GlobalFree(Block);

    Block = Record([](LvxInfoEditor* E) {
        Named(E, u"unset", -1, nullptr);
        LvxProperty* Unset = LvxInfoEditor_FindProperty(E, u"unset");
        // The -1 is added directly, because Named takes -1 as "write no type". The record then
        // holds a type whose value is -1, which differs from "untyped", where there is no type to
        // look at and the answer is E_UNEXPECTED.
        LvxInfoEditor_AddInt(E, LvxInfoEditor_AddProperty(E, Unset, LvxGroupType), -1);
        Named(E, u"set", LvxTypeMenu, nullptr);
        Named(E, u"untyped", -1, nullptr);
    });
    Editor = LvxInfoEditor_Open(Block);
    EXPECT_EQ(LvxInfoEditor_IsUnsetType(Editor, LvxInfoEditor_FindProperty(Editor, u"unset")), 1);
    EXPECT_EQ(LvxInfoEditor_IsUnsetType(Editor, LvxInfoEditor_FindProperty(Editor, u"set")), 0);
    EXPECT_EQ(LvxInfoEditor_IsUnsetType(Editor, LvxInfoEditor_FindProperty(Editor, u"untyped")), E_UNEXPECTED);
    LvxInfoEditor_Close(Editor);
    GlobalFree(Block);
}

TEST_F(LvxInfoPropsTest, ItemTypesRealsAndEpochDates)
{
    // The type follows from the top hexadecimal digit of the id, and each digit from 0 to F occurs
    // once. For example 0x10000002 gives 14 and 0x80000002 gives 3, while both 0 and F give 0.
    struct TypeCase {
        DWORD Id;
        int Type;
    } Types[] = {{0x00000002, 0},  {0x10000002, 14}, {0x20000010, 5}, {0x30000002, 10}, {0x40000002, 2},
                 {0x50000002, 9},  {0x60000004, 12}, {0x70000002, 20}, {0x80000002, 3}, {0x90000002, 15},
                 {0xA0000002, 7},  {0xB0000040, 19}, {0xC0000002, 6}, {0xD0000002, 8}, {0xE0000040, 1},
                 {0xF0000002, 0}};
    for (const TypeCase& C : Types)
        EXPECT_EQ(LvxInfo_ItemTypeOfId(C.Id), C.Type) << std::hex << C.Id;

    // The text holds the sixteen hexadecimal digits of an IEEE 754 double, highest first, in
    // either case. In c004000000000000 the sign bit is set, the exponent 0x400 means a factor of 2
    // and the fraction is 0.25, so the value is -1.25 * 2 = -2.5. Any other length or a digit
    // outside the range is refused, and the output keeps its 9.0.
    struct RealCase {
        const WCHAR* Text;
        HRESULT Result;
        double Value;
    } Reals[] = {
        {u"3FF0000000000000", S_OK, 1.0},
        {u"c004000000000000", S_OK, -2.5},
        {u"0000000000000000", S_OK, 0.0},
        {u"3FF000000000000", E_INVALIDARG, 9.0},     // fifteen digits
        {u"3FF00000000000000", E_INVALIDARG, 9.0},   // seventeen
        {u"3FF000000000000G", E_INVALIDARG, 9.0},
    };
    for (const RealCase& C : Reals) {
        double Value = 9.0;
        EXPECT_EQ(LvHexToDouble(C.Text, (int)std::u16string(C.Text).size(), &Value), C.Result)
            << WString(C.Text).GetNarrow();
        EXPECT_EQ(Value, C.Value) << WString(C.Text).GetNarrow();
    }
    double One = 0;
    ASSERT_EQ(LvHexToDouble(u"3FF0000000000000", 16, &One), S_OK);
    // In memory the lowest byte comes first, so the leading digits 3FF0 end up as the last two
    // bytes, F0 3F.
    const BYTE Expected[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    EXPECT_EQ(memcmp(&One, Expected, 8), 0);

    // Noon on 15 June keeps every date far from the turn of a year, so only the year decides the
    // result.
    auto Date = [](WORD Year) {
        SYSTEMTIME T = {Year, 6, 0, 15, 12, 0, 0, 0};
        DATE D = 0;
        SystemTimeToVariantTime(&T, &D);
        return D;
    };
    // The accepted years run from 1970 to 2036, both included. A value that is not VT_DATE is
    // refused even when its number would be a date in the year 2000.
    EXPECT_FALSE(LvIsEpochDate(VT_DATE, Date(1969)));
    EXPECT_TRUE(LvIsEpochDate(VT_DATE, Date(1970)));
    EXPECT_TRUE(LvIsEpochDate(VT_DATE, Date(2036)));
    EXPECT_FALSE(LvIsEpochDate(VT_DATE, Date(2037)));
    EXPECT_FALSE(LvIsEpochDate(VT_R8, Date(2000)));
}

// "type/handle/name" of every value of a reference property.
std::vector<std::string> Refs(BYTE* Block, DWORD Id)
{
    std::vector<std::string> Out;
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
    LvxValueList* Values = LvxInfoEditor_GetValues(Editor, LvxInfoEditor_FindPropertyById(Editor, Id), LvxGroupValues);
    for (int i = 0; i < LvxInfoEditor_ValueCount(Values); i++) {
        int Class = 0;
        DWORD Handle = 0;
        const WCHAR* Name = NULL;
        // Values that do not read as a reference are left out of the list, so a wrong kind of
        // value shows up as a missing entry. The cast to LONG prints a handle of 0xFFFFFFFF as -1.
        if (LvxInfo_HandleFields(LvxInfoEditor_ValueAt(Values, i), &Class, &Handle, &Name))
            Out.push_back(std::to_string(Class) + "/" + std::to_string((LONG)Handle) + "/" + WString(Name).GetNarrow());
    }
    LvxInfoEditor_Close(Editor);
    return Out;
}

// One owner, two values under 0x200 to test order, and a class id whose handle is -1. The caller
// frees the block.
BYTE* People()
{
    return Record([](LvxInfoEditor* E) {
        LvxInfoEditor_AddText(E, Numbered(E, 0x40), 14, 5, u"alice");
        LvxValueList* Modifier = Numbered(E, 0x200);
        LvxInfoEditor_AddText(E, Modifier, 14, 7, u"bob");
        LvxInfoEditor_AddText(E, Modifier, 14, 9, u"carol");
        LvxInfoEditor_AddText(E, Numbered(E, 0x80000800), 14, -1, u"nobody");
    });
}

TEST_F(LvxInfoPropsTest, UserReferencesAreReadAndWritten)
{
    BYTE* Block = People();
    DWORD Id = 0;
    LONG Type = 0, Handle = 0;
    WString Name;
    // The last one of the mask that has a value wins; -1 reads as 0 without name.
    EXPECT_EQ(LvxInfo_GetUserRef(Block, 0x40 | 0x200, &Id, &Type, &Handle, &Name), 0);
    EXPECT_EQ(Id, 0x200u);
    // 0x200 holds bob and then carol, and the first value is the one returned.
    EXPECT_EQ(Handle, 7);
    EXPECT_EQ(std::string(Name.GetNarrow()), "bob");
    EXPECT_EQ(LvxInfo_GetUserRef(Block, 0x80000800, &Id, &Type, &Handle, &Name), 0);
    EXPECT_EQ(Handle, 0);
    EXPECT_EQ(std::string(Name.GetNarrow()), "");
    EXPECT_EQ(LvxInfo_GetUserRef(Block, 0x20 | 0x400, &Id, &Type, &Handle, &Name), 1);
    GlobalFree(Block);

    // Flags 0x2 with Type 0 leaves the stored type 14 in place. A new handle drops the old name,
    // since it belonged to the old handle, unless 0x6 passes a name along. With 0x3 a value that
    // matches type and handle moves to the front, and if it is already there Id stays 0. For the
    // mask 0x40 | 0x200 the write picks 0x40, the first in the record, whereas LvxInfo_GetUserRef
    // picks 0x200, the last.
    struct Case {
        const char* What;
        DWORD Ordinary, Class, Flags;
        LONG Type, Handle;
        const WCHAR* Name;
        HRESULT Result;
        DWORD Id;
        std::vector<std::string> Owner, Modifier;
    } Cases[] = {
        {"a new handle keeps the type and drops the name", 0x200, 0, 0x2, 0, 11, NULL, 0, 0x200,
         {"14/5/alice"}, {"14/11/", "14/9/carol"}},
        {"the same handle keeps the name", 0x200, 0, 0x2, 0, 7, NULL, 0, 0x200, {"14/5/alice"},
         {"14/7/bob", "14/9/carol"}},
        {"a given name is written", 0x40, 0, 0x6, 0, 5, u"Alice A.", 0, 0x40, {"14/5/Alice A."},
         {"14/7/bob", "14/9/carol"}},
        {"a later value comes to the front", 0x200, 0, 0x3, 14, 9, NULL, 0, 0x200, {"14/5/alice"},
         {"14/9/carol", "14/7/bob"}},
        {"the first already is it", 0x200, 0, 0x3, 14, 7, NULL, 0, 0, {"14/5/alice"}, {"14/7/bob", "14/9/carol"}},
        {"the first property of the order the record has", 0x40 | 0x200, 0, 0x2, 0, 6, NULL, 0, 0x40,
         {"14/6/"}, {"14/7/bob", "14/9/carol"}},
        {"class ids are chosen by the class mask", 0x80000800, 0, 0x2, 0, 3, NULL, 1, 0, {"14/5/alice"},
         {"14/7/bob", "14/9/carol"}},
        {"none there", 0x20, 0, 0x2, 0, 3, NULL, 1, 0, {"14/5/alice"}, {"14/7/bob", "14/9/carol"}},
    };
    for (const Case& C : Cases) {
        // A fresh record for each row, because the call changes the block it is given.
        BYTE* Block = People();
        DWORD Chosen = 0;
        EXPECT_EQ(LvxInfo_SetUserRef(C.Ordinary, C.Class, &Chosen, C.Flags, C.Type, C.Handle, C.Name, &Block),
                  C.Result)
            << C.What;
        EXPECT_EQ(Chosen, C.Id) << C.What;
        // Both properties are compared every time, so a change to the one that was not chosen is
        // noticed too.
        EXPECT_EQ(Refs(Block, 0x40), C.Owner) << C.What;
        EXPECT_EQ(Refs(Block, 0x200), C.Modifier) << C.What;
        GlobalFree(Block);
    }
    Block = People();
    // The id refused above as an ordinary one works when passed as the class mask. The place for
    // the chosen id may be NULL.
    EXPECT_EQ(LvxInfo_SetUserRef(0, 0x80000800, NULL, 0x2, 0, 3, NULL, &Block), 0);
    EXPECT_EQ(Refs(Block, 0x80000800), std::vector<std::string>{"14/3/"});
    GlobalFree(Block);
}

TEST_F(LvxInfoPropsTest, ClearedPropertiesTakeTheEmptyValueOfTheirType)
{
    BYTE* Block = Record([](LvxInfoEditor* E) {
        LvxInfoEditor_AddString(E, Numbered(E, 0x2), u"Plan");
        LvxInfoEditor_AddRange(E, Numbered(E, 0x100), 0x01DA0000, 1);
        LvxInfoEditor_AddText(E, Numbered(E, 0x40), 14, 5, u"alice");
    });
    // Clearing here writes an empty value of the property's type, so the property can still be
    // read. LvxInfoEditor_ClearValues, in contrast, leaves only the name.
    EXPECT_EQ(LvxInfo_ClearProp(&Block, 0x2), 0);
    EXPECT_EQ(LvxInfo_ClearProp(&Block, 0x100), 0);
    EXPECT_EQ(LvxInfo_ClearProp(&Block, 0x40), 0);
    EXPECT_EQ(LvxInfo_ClearProp(&Block, 0x200), 0);    // no such reference yet: one of handle 0
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
    WString Text;
    // S_OK is the point of this check: a property without a value would answer 1.
    EXPECT_EQ(LvxInfoEditor_GetValueAsText(Editor, LvxInfoEditor_FindPropertyById(Editor, 0x2), LvxTypeString, Text),
              S_OK);
    EXPECT_EQ(std::u16string(Text.GetText() != NULL ? Text.GetText() : u""), u"");
    LvxInfoEditor_Close(Editor);
    // Starts at 1 so that the 0.0 below must have been written by the call.
    DATE Date = 1;
    EXPECT_EQ(LvxInfoEditor_GetVariantTime(Block, 0x100, &Date), 0);
    EXPECT_EQ(Date, 0.0);
    // An existing reference keeps its type 14 and loses handle and name. The one made new for
    // 0x200 has no type to keep and gets 0.
    EXPECT_EQ(Refs(Block, 0x40), std::vector<std::string>{"14/0/"});
    EXPECT_EQ(Refs(Block, 0x200), std::vector<std::string>{"0/0/"});

    // Named properties by the type given; a date set and read back.
    EXPECT_EQ(LvxInfo_ClearNamedProp(&Block, u"pages", LvxTypeInteger), 0);
    EXPECT_EQ(LvxInfo_ClearNamedProp(&Block, u"note", LvxTypeHandle), 0);
    LONG Pages = 9;
    EXPECT_EQ(LvxInfo_GetNamedInt(Block, u"pages", &Pages), 0);
    EXPECT_EQ(Pages, 0);
    const WCHAR* Note = NULL;
    EXPECT_EQ(LvxInfo_GetString(Block, u"note", &Note), 0);
    EXPECT_EQ(std::u16string(Note), u"");
    SYSTEMTIME T = {2024, 3, 2, 5, 14, 7, 9, 0};
    DATE DueDate = 0;
    SystemTimeToVariantTime(&T, &DueDate);
    // The date goes in as a DATE and is read as text, so the expected seconds also show that the
    // conversion loses nothing at that precision.
    EXPECT_EQ(LvxInfo_SetNamedDate(&Block, u"due", DueDate), 0);
    Editor = LvxInfoEditor_Open(Block);
    LvxProperty* Due = LvxInfoEditor_FindProperty(Editor, u"due");
    EXPECT_EQ(LvxInfoEditor_GetValueAsText(Editor, Due, LvxTypeDate, Text), S_OK);
    EXPECT_EQ(std::u16string(Text.GetText()), u"2024-03-05T14:07:09Z");
    LvxInfoEditor_Close(Editor);
    EXPECT_EQ(LvxInfo_SetNamedDate(&Block, u"due", 0), 0);
    EXPECT_EQ(LvxInfo_ClearProp(&Block, 0x10000000), 1);    // a binary property has no empty form
    GlobalFree(Block);
}
}
