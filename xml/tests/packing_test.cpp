// Item records packed from item info headers, the values set from texts,
// and the block header fixes.
#include "xml/packing.h"

#include "xmltest.h"

#include "support/records/lvxpropids.h"

namespace {
using PackingTest = PlvRootTest;

std::vector<BYTE> Bytes(const BYTE* Block) { return std::vector<BYTE>(Block, Block + LvxInfoBlock_Size(Block)); }

// The values of group 16 of a property as their raw records.
std::vector<std::vector<BYTE>> Values(BYTE* Block, DWORD Id, const WCHAR* Name = NULL)
{
    std::vector<std::vector<BYTE>> Out;
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
    LvxProperty* Property =
        Name != NULL ? LvxInfoEditor_FindProperty(Editor, Name) : LvxInfoEditor_FindPropertyById(Editor, Id);
    LvxValueList* List = Property != NULL ? LvxInfoEditor_GetValues(Editor, Property, LvxGroupValues) : NULL;
    for (int i = 0; List != NULL && i < LvxInfoEditor_ValueCount(List); i++) {
        DWORD Length = 0;
        const BYTE* Data = LvxInfo_ValueData(LvxInfoEditor_ValueAt(List, i), &Length);
        Out.emplace_back(Data, Data + Length);
    }
    if (Property == NULL)
        Out.push_back({0xEE});    // marks a missing property
    LvxInfoEditor_Close(Editor);
    return Out;
}

std::vector<BYTE> HandleValue(WORD Class, DWORD Id, const std::u16string& Text)
{
    std::vector<BYTE> V = {(BYTE)Class, (BYTE)(Class >> 8), (BYTE)Id, (BYTE)(Id >> 8), (BYTE)(Id >> 16),
                           (BYTE)(Id >> 24)};
    for (char16_t C : Text) {
        V.push_back((BYTE)C);
        V.push_back((BYTE)(C >> 8));
    }
    V.push_back(0);
    V.push_back(0);
    return V;
}

TEST_F(PackingTest, ABareHeaderPacksTheHandleAlone)
{
    LvxItemInfoHeader Header = {};
    Header.TypeNumber = 3;
    Header.HandleNumber = 7;
    BYTE* Block = NULL;
    ASSERT_EQ(LvxInfo_PackHeader(Header, &Block), 1);
    std::vector<BYTE> Expected(40, 0);
    Expected[0] = 76;
    Expected[6] = 3;
    Expected[32] = 7;
    const BYTE Table[] = {0xFE, 0x00, 0x01, 0x00,    // marker, one property
                          0x20, 0, 0, 0, 8, 0, 0, 0,  // id 0x20 at 44 + 8
                          0x01, 0x00,                 // one group
                          16, 0, 0, 0, 8, 0, 0, 0,    // type 16, values at 2 + 8
                          0x01, 0x00, 8, 0, 0, 0,     // one value of 8 bytes
                          3, 0, 7, 0, 0, 0, 0, 0};    // Document-7, no text
    Expected.insert(Expected.end(), Table, Table + sizeof Table);
    EXPECT_EQ(Bytes(Block), Expected);
    GlobalFree(Block);
}

TEST_F(PackingTest, GeneralPropertiesAndTheHeaderFixes)
{
    SYSTEMTIME Created = {2026, 12, 3, 16, 8, 30, 0, 0};
    SYSTEMTIME NoDate = {0, 5, 0, 9, 0, 0, 0, 0};
    LvxHandleEntry Parents[] = {{2, 5, u"Five"}, {2, 9, u"Nine"}};
    LvxItemInfoHeader Header = {};
    Header.TypeNumber = 3;
    Header.HandleNumber = 12;
    Header.PropertyBits = 0x2 | 0x80 | 0x400 | 0x40000;
    Header.DisplayName = u"Report";
    Header.CreationDate = &Created;
    Header.ExpirationDate = &NoDate;
    Header.ParentCount = 2;
    Header.Parents = Parents;
    Header.ContainerType = 2;
    Header.ContainerNumber = 9;
    Header.ClassBits = 0x80000800;
    Header.ClassSlots[4] = 14;
    Header.ClassSlots[5] = 0xFFFFFFFF;
    Header.ClassSlots[6] = (ULONG_PTR)u"";
    BYTE* Block = NULL;
    ASSERT_EQ(LvxInfo_PackHeader(Header, &Block), 1);
    // The display name twice: as itself and as the handle's text.
    std::vector<BYTE> Name = {'R', 0, 'e', 0, 'p', 0, 'o', 0, 'r', 0, 't', 0, 0, 0};
    EXPECT_EQ(Values(Block, 0x2), (std::vector<std::vector<BYTE>>{Name}));
    EXPECT_EQ(Values(Block, 0x20), (std::vector<std::vector<BYTE>>{HandleValue(3, 12, u"Report")}));
    EXPECT_EQ(Values(Block, 0x40000), (std::vector<std::vector<BYTE>>{}));
    EXPECT_EQ(Values(Block, 0x400).size(), 2u);
    EXPECT_EQ(Values(Block, 0x80000800), (std::vector<std::vector<BYTE>>{HandleValue(14, 0xFFFFFFFF, u"")}));
    // The container among the parents is the block's parent; no owner
    // handle means not locked.
    EXPECT_EQ(Lvx_Get32(Block + LvxAtFirstParent), 9u);
    EXPECT_EQ(Lvx_Get16(Block + LvxAtVersion), 0u);
    EXPECT_NE(Lvx_Get16(Block + LvxAtCreatedDate), 0u);

    // A single parent stays as serialised; a lock owner sets the flag.
    Header.ParentCount = 1;
    Header.ContainerNumber = 77;
    Header.ClassSlots[5] = 6;
    BYTE* Second = NULL;
    ASSERT_EQ(LvxInfo_PackHeader(Header, &Second), 1);
    EXPECT_EQ(Lvx_Get32(Second + LvxAtFirstParent), 5u);
    EXPECT_EQ(Lvx_Get16(Second + LvxAtVersion), 1u);
    GlobalFree(Second);
    GlobalFree(Block);
}

TEST_F(PackingTest, ValuesFromTextsFollowThePropertyType)
{
    struct Case {
        const WCHAR* Name;
        const WCHAR* Text;
        std::vector<std::vector<BYTE>> Values;
    } Cases[] = {
        {u"displayname", u"Plan", {{'P', 0, 'l', 0, 'a', 0, 'n', 0, 0, 0}}},
        {u"private", u"12x", {{12, 0, 0, 0}}},
        {u"parents", u"Report (File-12)", {HandleValue(3, 12, u"Report")}},
        {u"parents", u"Report", {}},
        {u"parents", u"Odd (Name) (Collection-4", {HandleValue(2, 4, u"Odd (Name)")}},
        // FILETIME 0x01B98D53:54912680, high half first.
        {u"getlastmodified", u"Sun, 06 Nov 1994 08:49:37 GMT", {{0x53, 0x8D, 0xB9, 0x01, 0x80, 0x26, 0x91, 0x54}}},
        {u"creationdate", u"Sun, 06 Nov 1994 08:49:37 GMT", {{0, 0, 0, 0, 0, 0, 0, 0}}},
        {u"creationdate", u"", {{0, 0, 0, 0, 0, 0, 0, 0}}},
        {u"my own", u"free text", {{'f', 0, 'r', 0, 'e', 0, 'e', 0, ' ', 0, 't', 0, 'e', 0, 'x', 0, 't', 0, 0, 0}}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Xml_Narrow(C.Name));
        BYTE* Block = NULL;
        ASSERT_EQ(LvxInfo_NewEmpty(&Block), S_OK);
        LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
        ASSERT_EQ(LvxInfo_SetPropertyFromTexts(Editor, C.Name, 1, &C.Text), 1);
        ASSERT_EQ(LvxInfoEditor_Serialise(Editor, &Block), S_OK);
        LvxInfoEditor_Close(Editor);
        DWORD Id = LvxInfo_NameToBits(C.Name);
        EXPECT_EQ(Values(Block, Id, Id == 0 ? C.Name : NULL), C.Values);
        GlobalFree(Block);
    }
    EXPECT_EQ(LvxInfo_SetPropertyFromTexts(NULL, u"summary", 0, NULL), 0);
}

TEST_F(PackingTest, CustomPropertiesAreWrittenByTheirType)
{
    const WCHAR* Email[] = {u"a@b"};
    const WCHAR* Numbers[] = {u"17", u"x"};
    LvxCustomValue Custom[] = {{u"mail", 9, 1, Email, FALSE}, {u"counts", 5, 2, Numbers, TRUE}};
    LvxItemInfoHeader Header = {};
    Header.TypeNumber = 2;
    Header.HandleNumber = 4;
    Header.PropertyBits = 0x1;
    Header.CustomCount = 2;
    Header.CustomProps = Custom;
    BYTE* Block = NULL;
    ASSERT_EQ(LvxInfo_PackHeader(Header, &Block), 1);
    // An e-mail value has no form in a header's custom properties.
    EXPECT_EQ(Values(Block, 0, u"mail"), (std::vector<std::vector<BYTE>>{}));
    EXPECT_EQ(Values(Block, 0, u"counts"), (std::vector<std::vector<BYTE>>{{17, 0, 0, 0}, {0, 0, 0, 0}}));
    GlobalFree(Block);
}
}
