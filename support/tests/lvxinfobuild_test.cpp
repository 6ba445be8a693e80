/*
 * Checks that name, value and flag texts turn into the expected binary record. Tests that need a
 * whole record pass their inputs to the fixture's Build, which calls LvxInfo_Build and keeps the
 * resulting block, then read it back at fixed offsets, through the LvxInfo readers or through an
 * editor opened on it. Editors are closed inside the test, before TearDown frees the blocks. The
 * failure and SetProperty tests handle their blocks themselves. The last test covers the local
 * file names derived from a title, a file name, a class, an id and a version.
 */
#include "support/records/itemhandle.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxinfoeditor.h"
#include "support/records/lvxinforead.h"
#include "support/records/lvxlocalname.h"
#include "support/lvsupcore.h"

#include "testing/plvtest.h"
#include "win32/win32test.h"

#include <string>
#include <vector>

namespace {
// Name and Value are full strings, not pointers, so that one value can carry several texts with
// NULs between them.
struct Input {
    std::u16string Name;
    std::u16string Value;
    DWORD Flags;
};

class LvxInfoBuildTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        for (BYTE* B : m_blocks)
            GlobalFree(B);
        PlvRootTest::TearDown();
    }

    // A record built from the inputs on the previous one.
    BYTE* Build(const std::vector<Input>& In, BYTE* Previous = NULL)
    {
        // These vectors hold bare pointers into the strings of In, so the loop has to take each
        // Input by reference: a copy would die at the end of its turn and leave its pointers
        // dangling. No length is passed along; the NUL that c_str adds closes the value.
        std::vector<const WCHAR*> Names, Values;
        std::vector<DWORD> Flags;
        for (const Input& I : In) {
            Names.push_back(I.Name.c_str());
            Values.push_back(I.Value.c_str());
            Flags.push_back(I.Flags);
        }
        BYTE* Block = Previous;
        EXPECT_EQ(LvxInfo_Build(Names.data(), Values.data(), (int)In.size(), Flags.data(), &Block), 0);
        m_blocks.push_back(Block);
        return Block;
    }

    static std::vector<DWORD> Ids(BYTE* Block)
    {
        std::vector<DWORD> Out;
        // An empty record is just the 40-byte header, so the size is tested before the property
        // count, which lies behind that header. Table entries are 8 bytes long and begin with the
        // id.
        for (WORD i = 0; LvxInfoBlock_Size(Block) > 40 && i < Lvx_Get16(Block + LvxAtPropertyCount); i++)
            Out.push_back(Lvx_Get32(Block + LvxAtTable + 8 * i));
        return Out;
    }

    // The blocks handed out by Build. TearDown frees them, so a test must not free one itself.
    std::vector<BYTE*> m_blocks;
};

TEST_F(LvxInfoBuildTest, NumberedPropertiesInIdOrder)
{
    BYTE* Block = Build({{u"title", u"Report", 0}, {u"content_type", u"text/plain", 0}});
    // Ids are ordered as signed numbers: 0x80000004 is negative and comes before 0x2, although the
    // title was passed first.
    EXPECT_EQ(Ids(Block), (std::vector<DWORD>{0x80000004, 0x2}));
    EXPECT_EQ(std::u16string(LvxInfo_GetTitle(Block)), u"Report");
    WString Type;
    EXPECT_EQ(LvxInfo_GetPropertyText(Block, 0x80000004, Type), 0);
    EXPECT_EQ(std::u16string(Type.GetText()), u"text/plain");
    // An id the record does not hold gives 1 instead of 0.
    EXPECT_EQ(LvxInfo_GetPropertyText(Block, 0x4, Type), 1);
}

TEST_F(LvxInfoBuildTest, NamedMultiValuesAndTypes)
{
    // The literal is in pieces because escapes are read before the pieces are joined; in one
    // piece, \05 would be a single character. The 12 characters are 4 for red, 2 for 5 and 5 for
    // blue, NULs included, plus the literal's own NUL. The digit equals the length of blue with
    // its NUL and does not count as a value, so two values are expected.
    std::u16string Colours(u"red\0" u"5\0" u"blue\0", 12);
    BYTE* Block = Build({{u"Colour", Colours, 0x10001}});
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
    LvxProperty* Colour = LvxInfoEditor_FindProperty(Editor, u"colour");
    ASSERT_NE(Colour, nullptr);
    LvxValueList* Values = LvxInfoEditor_GetValues(Editor, Colour, LvxGroupValues);
    ASSERT_EQ(LvxInfoEditor_ValueCount(Values), 2);
    EXPECT_EQ(std::u16string(LvxInfoEditor_GetText(LvxInfoEditor_ValueAt(Values, 1))), u"blue");
    DWORD Type = 0;
    ASSERT_TRUE(LvxInfo_ValueDword(LvxInfoEditor_ValueAt(LvxInfoEditor_GetValues(Editor, Colour, LvxGroupType), 0), &Type));
    // The type is 1, as a string has it, with the top bit set on this property of two values.
    EXPECT_EQ(Type, 0x80000001u);
    LvxInfoEditor_Close(Editor);
    const WCHAR* First = NULL;
    EXPECT_EQ(LvxInfo_GetString(Block, u"COLOUR", &First), 0);
    EXPECT_EQ(std::u16string(First), u"red");
    // A readable record without the name gives E_FAIL; a record that cannot be read gives
    // E_UNEXPECTED, as FailuresLeaveTheCallersBlock checks.
    EXPECT_EQ(LvxInfo_GetString(Block, u"Size", &First), E_FAIL);

    // Numbered properties of a single value carry no type group.
    BYTE* Numbers = Build({{u"max_versions", u"12", 0}, {u"private", u"x", 0}});
    Editor = LvxInfoEditor_Open(Numbers);
    LvxProperty* Max = LvxInfoEditor_FindPropertyById(Editor, 0x80000010);
    EXPECT_EQ(LvxInfoEditor_GetValues(Editor, Max, LvxGroupType), nullptr);
    DWORD Value = 0;
    EXPECT_TRUE(LvxInfo_ValueDword(LvxInfoEditor_ValueAt(LvxInfoEditor_GetValues(Editor, Max, LvxGroupValues), 0), &Value));
    EXPECT_EQ(Value, 12u);
    // A boolean that is no number stores nothing.
    EXPECT_EQ(LvxInfoEditor_ValueCount(LvxInfoEditor_GetValues(Editor, LvxInfoEditor_FindPropertyById(Editor, 0x2000), LvxGroupValues)), 0);
    LvxInfoEditor_Close(Editor);
}

TEST_F(LvxInfoBuildTest, PrincipalsNeedBothTexts)
{
    BYTE* Alone = Build({{u"owner.title", u"Ann Smith (User-7)", 0}});
    // The handle inside the title's parentheses is not enough to set the owner; without
    // owner.handle the header keeps 0.
    EXPECT_EQ(Lvx_Get32(Alone + LvxAtOwner), 0u);
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Alone);
    EXPECT_EQ(LvxInfoEditor_ValueCount(LvxInfoEditor_GetValues(Editor, LvxInfoEditor_FindPropertyById(Editor, 0x40), LvxGroupValues)), 0);
    LvxInfoEditor_Close(Editor);

    BYTE* Both = Build({{u"owner.title", u"Ann Smith (User-7)", 0}, {u"owner.handle", u"user-7", 0}});
    EXPECT_EQ(Lvx_Get32(Both + LvxAtOwner), 7u);
    WString Owner;
    LvxInfo_ReadHeader(Both, NULL, NULL, &Owner, NULL, NULL, NULL);
    // The handle at the end of the title is cut off, together with the space before it, so only
    // the name is stored as text while the 7 goes into the header.
    EXPECT_EQ(std::u16string(Owner.GetText()), u"Ann Smith");

    // No value for a password.
    BYTE* User = Build({{u"handle", u"User-3", 0}, {u"password", u"secret", 0}});
    // The class in the header comes from the word in front of the number in the handle.
    EXPECT_EQ(Lvx_Get16(User + LvxAtClass), ItemClassUser);
    Editor = LvxInfoEditor_Open(User);
    EXPECT_EQ(LvxInfoEditor_ValueCount(LvxInfoEditor_GetValues(Editor, LvxInfoEditor_FindPropertyById(Editor, 0x10000100), LvxGroupValues)), 0);
    LvxInfoEditor_Close(Editor);
}

TEST_F(LvxInfoBuildTest, DatesChildrenAndParents)
{
    // Both dates name the same second in two notations, each with its own flag, which is why the
    // two header dates can be compared with each other. In the children text, 12 and 11 equal the
    // character counts of Version-12\3 and Version-4\1, where a doubled backslash is one
    // character.
    BYTE* Block = Build({{u"handle", u"File-5", 0},
                         {u"modified_date", u"2021-03-04T05:06:08Z", 0x80000},
                         {u"create_date", u"Thu, 04 Mar 2021 05:06:08 GMT", 0x100000},
                         {u"children", u"dt1<0\\2:<0\\1:<12:Version-12\\3>><0\\1:<11:Version-4\\1>>>", 0},
                         {u"parent.title", u"Projects", 0},
                         {u"parent.handle", u"Collection-9", 0}});
    EXPECT_EQ(Lvx_Get16(Block + LvxAtModifiedDate), Lvx_Get16(Block + LvxAtCreatedDate));
    // Years since 1980 sit from bit 9 up, the month from bit 5 and the day below: 41 * 512 + 3 *
    // 32 + 4 = 21092.
    EXPECT_EQ(Lvx_Get16(Block + LvxAtModifiedDate), (2021 - 1980) << 9 | 3 << 5 | 4);
    EXPECT_EQ(Lvx_Get32(Block + LvxAtParentCount), 1u);
    EXPECT_EQ(Lvx_Get32(Block + LvxAtFirstParent), 9u);
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
    LvxValueList* Children = LvxInfoEditor_GetValues(Editor, LvxInfoEditor_FindPropertyById(Editor, 0x8000), LvxGroupValues);
    ASSERT_EQ(LvxInfoEditor_ValueCount(Children), 2);
    int Class;
    DWORD Id;
    const WCHAR* Text;
    ASSERT_TRUE(LvxInfo_HandleFields(LvxInfoEditor_ValueAt(Children, 1), &Class, &Id, &Text));
    EXPECT_EQ(Class, ItemClassVersion);
    EXPECT_EQ(Id, 4u);
    LvxInfoEditor_Close(Editor);
    WString Parent;
    EXPECT_EQ(LvxInfo_GetPropertyText(Block, 0x400, Parent), 0);
    EXPECT_EQ(std::u16string(Parent.GetText()), u"Projects");
}

TEST_F(LvxInfoBuildTest, ParentsAreKeptByTheirHandlesWithOrWithoutTitles)
{
    // The reply's parents as the property table hands them over: titles
    // and handles index by index, a reference without a display name
    // giving an empty title.
    const struct {
        const char* Case;
        std::u16string Titles, Handles;
        DWORD Flags;
        // The expected class and id of each parent, in order. A case needs at least one, because
        // the header check reads Parents[0].
        std::vector<std::pair<int, DWORD>> Parents;
    } Cases[] = {
        {"a titled parent", u"Projects", u"Collection-9", 0, {{ItemClassCollection, 9}}},
        {"a parent without a title", u"", u"Collection-11", 0, {{ItemClassCollection, 11}}},
        {"the second of two without a title", std::u16string(u"Shared\0" u"1\0" u"\0", 10),
         std::u16string(u"Collection-12\0" u"13\0" u"Collection-9\0", 30), 0x10001,
         {{ItemClassCollection, 12}, {ItemClassCollection, 9}}},
        {"a bulletin's parent bulletin", u"", u"Bulletin-40", 0, {{ItemClassBulletin, 40}}},
    };
    for (const auto& Case : Cases) {
        BYTE* Block = Build({{u"handle", u"File-5", 0}, {u"parent.title", Case.Titles, Case.Flags},
                             {u"parent.handle", Case.Handles, Case.Flags}});
        EXPECT_EQ(Lvx_Get32(Block + LvxAtParentCount), (DWORD)Case.Parents.size()) << Case.Case;
        EXPECT_EQ(Lvx_Get32(Block + LvxAtFirstParent), Case.Parents[0].second) << Case.Case;
        LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
        LvxValueList* Parents = LvxInfoEditor_GetValues(Editor, LvxInfoEditor_FindPropertyById(Editor, 0x400), LvxGroupValues);
        std::vector<std::pair<int, DWORD>> Got;
        // A record without the parents group leaves Got empty, so the comparison below reports it.
        // The header holds only the first parent's id; the classes and the later parents can be
        // checked only through this list.
        for (int i = 0; Parents != NULL && i < LvxInfoEditor_ValueCount(Parents); i++) {
            int Class = 0;
            DWORD Id = 0;
            const WCHAR* Text = NULL;
            if (LvxInfo_HandleFields(LvxInfoEditor_ValueAt(Parents, i), &Class, &Id, &Text))
                Got.push_back({Class, Id});
        }
        LvxInfoEditor_Close(Editor);
        EXPECT_EQ(Got, Case.Parents) << Case.Case;
    }
}

TEST_F(LvxInfoBuildTest, FailuresLeaveTheCallersBlock)
{
    // A previous record that cannot be read.
    std::vector<BYTE> Bad(60, 0);
    Bad[0] = 60;
    // This is the property count: 200 entries of 8 bytes would need 1600 bytes in a record of 60.
    Bad[42] = 200;
    // The block is the vector's memory and did not come from GlobalAlloc, so this test relies on
    // the failed build neither freeing nor replacing it.
    BYTE* Block = Bad.data();
    const WCHAR* Name = u"title";
    const WCHAR* Value = u"x";
    EXPECT_EQ(LvxInfo_Build(&Name, &Value, 1, NULL, &Block), LvxBuildUnreadable);
    EXPECT_EQ(Block, Bad.data());
    EXPECT_EQ(LvxInfo_GetString(Block, u"a", &Value), E_UNEXPECTED);

    // The new block cannot be allocated: nothing handed out.
    BYTE* None = NULL;
    Win32Test_FailAllocations(1);
    EXPECT_EQ(LvxInfo_Build(&Name, &Value, 1, NULL, &None), LvxBuildNoMemory);
    EXPECT_EQ(None, nullptr);
}

TEST_F(LvxInfoBuildTest, SetPropertyReplacesTypeAndValue)
{
    BYTE* Block = NULL;
    ASSERT_EQ(LvxInfo_NewEmpty(&Block), S_OK);
    // The text is not a number, so it is refused for an integer type. The same block is used again
    // afterwards.
    EXPECT_EQ(LvxInfo_SetProperty(u"Note", u"first", LvxTypeInteger, &Block), E_INVALIDARG);
    ASSERT_EQ(LvxInfo_SetProperty(u"Note", u"first", 0, &Block), 0);
    // The name matches without regard to case, so the first value is replaced. Had it stayed, the
    // record would be 16 bytes larger: 4 for the length and 12 for the text with its NUL.
    ASSERT_EQ(LvxInfo_SetProperty(u"note", u"second", LvxTypeText, &Block), 0);
    const WCHAR* Text = NULL;
    EXPECT_EQ(LvxInfo_GetString(Block, u"NOTE", &Text), 0);
    EXPECT_EQ(std::u16string(Text), u"second");
    // Header, table head, property, three groups, the name, the type and the text.
    EXPECT_EQ(LvxInfoBlock_Size(Block), 40u + 4 + 10 + 3 * 10 + (4 + 10) + (4 + 4) + (4 + 14));
    // This block was not made by the fixture's Build, so TearDown does not know it.
    GlobalFree(Block);
}

TEST_F(LvxInfoBuildTest, LocalNames)
{
    const WCHAR* Name = NULL;
    struct Case {
        const WCHAR* Title;
        const WCHAR* File;
        const WCHAR* Type;
        int Class, Id, Version;
        BOOL IsFile, IsCollection, Short;
        const WCHAR* Expected;
        int Result;
    };
    // Short names are built from class, id and version, and an extension such as .verylongext is
    // dropped. Otherwise the title wins: Report takes .pdf from the file name, notes.tmp keeps its
    // own ending, and Report.x y gets .pdf added because an ending with a space does not count as
    // one. The two rows expecting 0 have neither title nor file name and fall back to class and
    // id.
    const Case Cases[] = {
        {u"", u"report.docx", u"", 3, 12, 3, TRUE, FALSE, TRUE, u"F12-V3.docx", 1},
        {u"", u"a.verylongext", u"", 3, 12, 0, TRUE, FALSE, TRUE, u"F12", 1},
        {u"", u"", u"", 2, 7, 0, FALSE, TRUE, TRUE, u"C7", 1},
        {u"a:b", u"", u"", 9, 1, 0, FALSE, FALSE, FALSE, u"a^b", 1},
        {u"notes.tmp", u"notes.pdf", u"", 3, 4, 0, TRUE, FALSE, FALSE, u"notes.tmp", 1},
        {u"Report", u"r.pdf", u"", 3, 4, 0, TRUE, FALSE, FALSE, u"Report.pdf", 1},
        {u"Report.x y", u"r.pdf", u"", 3, 4, 2, TRUE, FALSE, FALSE, u"V2_Report.x y.pdf", 1},
        {u"", u"", u"", 3, 4, 2, TRUE, FALSE, FALSE, u"File-4[V2]", 0},
        {u"", u"", u"", 9, 4, 0, FALSE, FALSE, FALSE, u"Item9-4", 0},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(LvxInfo_LocalName(&Name, C.Title, C.File, C.Type, C.Class, C.Id, C.Version, C.IsFile,
                                    C.IsCollection, C.Short),
                  C.Result);
        EXPECT_EQ(std::u16string(Name), std::u16string(C.Expected));
    }
    // The length passed counts the dot, so .docx is 5.
    EXPECT_TRUE(LvxInfo_IsPlausibleExtension(u".docx", 5));
    EXPECT_TRUE(LvxInfo_IsPlausibleExtension(u".~a$", 4));
    EXPECT_FALSE(LvxInfo_IsPlausibleExtension(u".12", 3));
    EXPECT_FALSE(LvxInfo_IsPlausibleExtension(u".a$_", 4));
    EXPECT_FALSE(LvxInfo_IsPlausibleExtension(u".a b", 4));

    BYTE* Block = Build({{u"handle", u"File-12", 0}, {u"document", u"report.docx", 0}});
    EXPECT_EQ(LvxInfo_GetLocalFileName(Block, &Name, FALSE), 1);
    EXPECT_EQ(std::u16string(Name), u"report.docx");
    BYTE* Empty = Build({{u"handle", u"File-12", 0}});
    // With neither a title nor a document there is no long name to give, hence 0; the short form
    // needs just the handle and succeeds.
    EXPECT_EQ(LvxInfo_GetLocalFileName(Empty, &Name, FALSE), 0);
    EXPECT_EQ(LvxInfo_GetLocalFileName(Empty, &Name, TRUE), 1);
    EXPECT_EQ(std::u16string(Name), u"F12");
}
}
