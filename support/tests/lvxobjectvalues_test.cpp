// References, their lists and record-list entries as the outside objects
// they become, and back: item objects and item lists of the item library
// and the record-list object, all test doubles registered in the root.
#include "support/comptr.h"
#include "support/records/lvxinfovariant.h"
#include "support/records/lvxobjectvalues.h"
#include "support/dispatch.h"
#include "support/tests/objectvalues.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <cstring>
#include <string>

namespace {
// Opens a new editor without a block for each test and registers the PlvObjectValues.dll doubles
// first, so that reading a stored value can create the item, list and record-list objects.
class LvxObjectValuesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // -1 makes the check fail when the helper stores no exit code. A failure here leaves SetUp
        // before the editor is opened, and googletest then skips the test body but still runs
        // TearDown.
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvObjectValues.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        m_editor = LvxInfoEditor_Open(NULL);
    }
    void TearDown() override
    {
        LvxInfoEditor_Close(m_editor);
        // CoFreeUnusedLibraries unloads a DLL once nothing it made is in use, so it comes after
        // the test's own variants are gone and the editor is closed, and before the TearDown of
        // the base class.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // Calling this again for the same property reaches the same list: two calls with one AddText
    // each leave two values, as the first test counts.
    LvxValueList* Values(LvxProperty* Property) { return LvxInfoEditor_AddProperty(m_editor, Property, LvxGroupValues); }

    // "type-handle:title" of an item object, with "/rights" when asked.
    static std::string Item(IDispatch* Object, bool Rights)
    {
        LvVariant Type, Handle, Title, Grants;
        // googletest's ASSERT macros need a void function, so the helpers report with EXPECT and
        // go on.
        EXPECT_EQ(Dispatch_GetProperty(Object, u"TypeNum", VT_I4, Type.Put()), S_OK);
        EXPECT_EQ(Dispatch_GetProperty(Object, u"HandleNum", VT_I4, Handle.Put()), S_OK);
        EXPECT_EQ(Dispatch_GetProperty(Object, u"Title", VT_BSTR, Title.Put()), S_OK);
        std::string Text = std::to_string(Type.Value.lVal) + "-" + std::to_string(Handle.Value.lVal) + ":" +
                           WString(Title.Value.bstrVal).GetNarrow();
        if (Rights) {
            EXPECT_EQ(Dispatch_GetProperty(Object, u"AccessControlGrants", VT_I4, Grants.Put()), S_OK);
            Text += "/" + std::to_string(Grants.Value.lVal);
        }
        return Text;
    }
    // The items of an item list, walked as the writers walk it.
    static std::string Items(IDispatch* List, bool Rights)
    {
        std::string Text;
        LvVariant Reset;
        EXPECT_EQ(Dispatch_CallByName(List, u"reset", DISPATCH_METHOD, {}, Reset.Put()), S_OK);
        // End is the loop flag and also the variable that Next writes through its by-reference
        // argument. A reset result of another type counts as 1, which skips the loop and gives an
        // empty text.
        for (LONG End = Reset.Value.vt == VT_I4 ? Reset.Value.lVal : 1; End == 0;) {
            // Declared inside the loop so that the item of the previous round is released before
            // Next stores a new pointer.
            LvComPtr<IDispatch> Next;
            VARIANT EndOut, NextOut;
            VariantInit(&EndOut);
            VariantInit(&NextOut);
            EndOut.vt = VT_BYREF | VT_I4;
            EndOut.byref = &End;
            // A by-reference variant owns nothing, so neither argument is cleared; the returned
            // item belongs to the smart pointer.
            NextOut.vt = VT_BYREF | VT_DISPATCH;
            NextOut.byref = Next.Put();
            EXPECT_EQ(Dispatch_CallByName(List, u"Next", DISPATCH_METHOD, {EndOut, NextOut}, NULL), S_OK);
            if (!Next)
                break;
            // End is tested at the top of the next round, so an item handed out together with a
            // nonzero End is still added.
            Text += (Text.empty() ? "" : " ") + Item(Next.Get(), Rights);
        }
        return Text;
    }
    // The entries of a record-list object: "text|text|flag|real|real" each.
    static std::string Entries(IDispatch* List)
    {
        LvComPtr<IRecordListProbe> Probe;
        EXPECT_EQ(List->QueryInterface(IID_IRecordListProbe, Probe.PutVoid()), S_OK);
        if (!Probe)
            return "";
        std::string Text;
        for (int i = 0; i < Probe->Count(); i++) {
            LvVariant Fields[5];
            for (LONG j = 0; j < 5; j++)
                Probe->Field(i, j, Fields[j].Put());
            const VARIANT &F0 = Fields[0].Value, &F1 = Fields[1].Value, &F2 = Fields[2].Value;
            const VARIANT &F3 = Fields[3].Value, &F4 = Fields[4].Value;
            char Reals[64];
            // A field of an unexpected type becomes "?" or -1 in the text instead of being read
            // through the wrong union member. %g drops trailing zeros, so 1.0 prints as 1.
            snprintf(Reals, sizeof Reals, "%g|%g", F3.vt == VT_R8 ? F3.dblVal : -1, F4.vt == VT_R8 ? F4.dblVal : -1);
            Text += std::string(i > 0 ? " " : "") + (F0.vt == VT_BSTR ? WString(F0.bstrVal).GetNarrow() : "?") + "|" +
                    (F1.vt == VT_BSTR ? WString(F1.bstrVal).GetNarrow() : "?") + "|" +
                    (F2.vt != VT_BOOL ? "?" : F2.boolVal ? "true" : "false") + "|" + Reals;
        }
        return Text;
    }
    // The value entries of a property as bytes, for comparing.
    std::string Bytes(LvxProperty* Property)
    {
        std::string Out;
        LvxValueList* List = LvxInfoEditor_GetValues(m_editor, Property, LvxGroupValues);
        for (int i = 0; i < LvxInfoEditor_ValueCount(List); i++) {
            DWORD Length = 0;
            const BYTE* Data = LvxInfo_ValueData(LvxInfoEditor_ValueAt(List, i), &Length);
            // The explicit length keeps zero bytes inside an entry, and the bar after each entry
            // marks where it ends. A list without entries gives an empty string.
            Out += std::string((const char*)Data, Length) + "|";
        }
        return Out;
    }

    LvxInfoEditor* m_editor = nullptr;
};

// Reads a stored reference into an item object, then writes that object both to a new property and
// over an existing value, and compares the stored bytes.
TEST_F(LvxObjectValuesTest, AReferenceIsANewItemObjectAndAnItemObjectAReference)
{
    for (int Type : {LvxTypeHandle, LvxTypePrincipal}) {
        SCOPED_TRACE(Type);
        LvxProperty* Stored = LvxInfoEditor_NewProperty(m_editor, Type == LvxTypeHandle ? u"a" : u"b");
        ASSERT_TRUE(LvxInfoEditor_AddText(m_editor, Values(Stored), 14, 7, u"Ada"));
        ASSERT_TRUE(LvxInfoEditor_AddText(m_editor, Values(Stored), 15, 8, u"second"));
        LvVariant Object;
        ASSERT_EQ(LvxInfoEditor_GetValueAsVariant(m_editor, Stored, 1, Type, Type, Object.Put()), S_OK);
        ASSERT_EQ(Object.Value.vt, VT_DISPATCH);
        EXPECT_EQ(Item(Object.Value.pdispVal, false), "14-7:Ada") << "the first value only";

        LvxProperty* Written = LvxInfoEditor_NewProperty(m_editor, Type == LvxTypeHandle ? u"c" : u"d");
        ASSERT_EQ(LvxInfoEditor_AppendValuesFromVariant(m_editor, Written, Type, Object.Get()), S_OK);
        // Position 1 counts from 0 here: the second value is replaced, not inserted, so the count
        // stays 2 and ValueAt(1) must equal ValueAt(0).
        ASSERT_EQ(LvxInfoEditor_SetValueFromVariant(m_editor, Stored, 1, Type, Object.Get()), S_OK);
        // Written holds one entry and Stored two, so the comparison cuts Stored to the length of
        // that one entry.
        EXPECT_EQ(Bytes(Written), Bytes(Stored).substr(0, Bytes(Written).size()));
        EXPECT_EQ(LvxInfoEditor_ValueCount(LvxInfoEditor_GetValues(m_editor, Stored, LvxGroupValues)), 2);
        LvxValueList* Both = LvxInfoEditor_GetValues(m_editor, Stored, LvxGroupValues);
        DWORD L0 = 0, L1 = 0;
        const BYTE* V0 = LvxInfo_ValueData(LvxInfoEditor_ValueAt(Both, 0), &L0);
        const BYTE* V1 = LvxInfo_ValueData(LvxInfoEditor_ValueAt(Both, 1), &L1);
        EXPECT_TRUE(L0 == L1 && memcmp(V0, V1, L0) == 0) << "the second value became the first";
    }
}

// Turns each property into an item list, walks it, writes it into a new property and expects
// identical bytes, so order, types, handles, titles and rights have to survive.
TEST_F(LvxObjectValuesTest, ListsOfReferencesAreItemListsBothWays)
{
    LvxProperty* Acl = LvxInfoEditor_NewProperty(m_editor, u"acl");
    ASSERT_TRUE(LvxInfoEditor_AddAce(m_editor, Values(Acl), 14, 5, u"Ada", 0x5));
    ASSERT_TRUE(LvxInfoEditor_AddAce(m_editor, Values(Acl), 15, 9, u"Readers", 0x1));
    LvxProperty* Handles = LvxInfoEditor_NewProperty(m_editor, u"handles");
    ASSERT_TRUE(LvxInfoEditor_AddText(m_editor, Values(Handles), 2, 11, u"Projects"));
    ASSERT_TRUE(LvxInfoEditor_AddText(m_editor, Values(Handles), 3, 12, u"Plan.txt"));
    ASSERT_TRUE(LvxInfoEditor_AddText(m_editor, Values(Handles), 3, 13, u""));
    struct Case {
        int Type;
        LvxProperty* Property;
        const char16_t* Copy;
        std::string Items;
    } Cases[] = {
        {LvxTypeAce, Acl, u"acl copy", "14-5:Ada/5 15-9:Readers/1"},
        {LvxTypeHandleList, Handles, u"handles copy", "2-11:Projects 3-12:Plan.txt 3-13:"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Type);
        LvVariant List;
        ASSERT_EQ(LvxInfoEditor_GetValueAsVariant(m_editor, C.Property, 1, C.Type, C.Type, List.Put()), S_OK);
        ASSERT_EQ(List.Value.vt, VT_DISPATCH);
        EXPECT_EQ(Items(List.Value.pdispVal, C.Type == LvxTypeAce), C.Items);
        LvxProperty* Copy = LvxInfoEditor_NewProperty(m_editor, C.Copy);
        ASSERT_EQ(LvxInfoEditor_AppendValuesFromVariant(m_editor, Copy, C.Type, List.Get()), S_OK);
        EXPECT_EQ(Bytes(Copy), Bytes(C.Property));
    }
    // An item where a list belongs, and a list where an item does, are refused.
    LvVariant Item;
    ASSERT_EQ(LvxValueType_EmptyVariant(LvxTypeHandle, Item.Put()), S_OK);
    LvxProperty* Other = LvxInfoEditor_NewProperty(m_editor, u"other");
    EXPECT_EQ(LvxInfoEditor_AppendValuesFromVariant(m_editor, Other, LvxTypeHandleList, Item.Get()), E_FAIL);
    LvVariant List;
    ASSERT_EQ(LvxValueType_EmptyVariant(LvxTypeAce, List.Put()), S_OK);
    EXPECT_EQ(LvxInfoEditor_AppendValuesFromVariant(m_editor, Other, LvxTypeHandle, List.Get()), E_FAIL);
    EXPECT_EQ(LvxInfoEditor_AppendValuesFromVariant(m_editor, Other, LvxTypeAce, List.Get()), S_OK) << "an empty list";
    // Neither the two refusals nor the empty list may leave an entry behind.
    EXPECT_EQ(Bytes(Other), "");
}

TEST_F(LvxObjectValuesTest, RecordListEntriesAndTheirTextForm)
{
    // Shown as 1 and 2 in the expected text. The second record swaps them, so exchanged real
    // fields would be noticed.
    const BYTE One[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, Two[8] = {0, 0, 0, 0, 0, 0, 0, 0x40};
    LvxProperty* Records = LvxInfoEditor_NewProperty(m_editor, u"records");
    ASSERT_TRUE(LvxInfoEditor_AddServerRecord(m_editor, Values(Records), u"de-DE", u"Deutsch", 1, One, Two));
    ASSERT_TRUE(LvxInfoEditor_AddServerRecord(m_editor, Values(Records), u"en", u"English", 0, Two, One));
    LvVariant List;
    // The stored type comes before the wanted one; with 0 as the wanted type the result is still
    // the record-list object.
    ASSERT_EQ(LvxInfoEditor_GetValueAsVariant(m_editor, Records, 1, LvxTypeServerRecord, 0, List.Put()), S_OK);
    ASSERT_EQ(List.Value.vt, VT_DISPATCH);
    EXPECT_EQ(Entries(List.Value.pdispVal), "de-DE|Deutsch|true|1|2 en|English|false|2|1");
    LvxProperty* Other = LvxInfoEditor_NewProperty(m_editor, u"other");
    EXPECT_EQ(LvxInfoEditor_AppendValuesFromVariant(m_editor, Other, LvxTypeServerRecord, List.Get()), E_INVALIDARG)
        << "entries are not written back";
    List.Reset();

    // An accepted text has five fields split by four "@": two texts that may be empty, a number
    // that reads as true when it is not 0 (7 gives true), and two reals of 16 hex digits in either
    // case. The refused texts have, in turn, one field too few, a real of 15 digits, a "G" among
    // the digits and a fifth "@" at the end.
    struct Case {
        const char16_t* Text;
        HRESULT Result;
        std::string Entries;
    } Cases[] = {
        {u"de-DE@Deutsch@1@3FF0000000000000@4000000000000000", S_OK, "de-DE|Deutsch|true|1|2"},
        {u"@@0@0000000000000000@3FF0000000000000", S_OK, "||false|0|1"},
        {u"a@b@7@3ff0000000000000@0000000000000000", S_OK, "a|b|true|1|0"},
        {u"a@b@1@3FF0000000000000", E_INVALIDARG, ""},
        {u"a@b@1@3FF000000000000@4000000000000000", E_INVALIDARG, ""},
        {u"a@b@1@3FF0000000000000@40000000000000G0", E_INVALIDARG, ""},
        {u"a@b@1@3FF0000000000000@4000000000000000@", E_INVALIDARG, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(WString(C.Text).GetNarrow());
        // Out is not initialised here, so the parser has to set it on failure too: the refused
        // texts expect VT_EMPTY.
        VARIANT Out;
        EXPECT_EQ(LvParseRecordListText(C.Text, &Out), C.Result);
        if (C.Result == S_OK && Out.vt == VT_DISPATCH)
            EXPECT_EQ(Entries(Out.pdispVal), C.Entries);
        else
            EXPECT_EQ(Out.vt, VT_EMPTY);
        VariantClear(&Out);
    }

    // A text value read as type 18 is its text form.
    LvxProperty* Text = LvxInfoEditor_NewProperty(m_editor, u"text");
    ASSERT_TRUE(LvxInfoEditor_AddString(m_editor, Values(Text), u"x@y@0@4000000000000000@4000000000000000"));
    ASSERT_EQ(LvxInfoEditor_GetValueAsVariant(m_editor, Text, 1, LvxTypeString, LvxTypeServerRecord, List.Put()),
              S_OK);
    EXPECT_EQ(Entries(List.Value.pdispVal), "x|y|false|2|2");
}

TEST_F(LvxObjectValuesTest, TheEmptyFormsAreNewObjects)
{
    struct Case {
        int Type;
        const char16_t* Member;    // one the object answers
    } Cases[] = {{LvxTypeHandle, u"TypeNum"}, {LvxTypePrincipal, u"Title"}, {LvxTypeAce, u"Length"},
                 {LvxTypeHandleList, u"Length"}, {LvxTypeServerRecord, NULL}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Type);
        LvVariant Out;
        ASSERT_EQ(LvxValueType_EmptyVariant(C.Type, Out.Put()), S_OK);
        ASSERT_EQ(Out.Value.vt, VT_DISPATCH);
        ASSERT_NE(Out.Value.pdispVal, nullptr);
        // NULL as Member marks the record list, which is checked through its probe and must have
        // no entries.
        if (C.Member != NULL) {
            LvVariant Value;
            EXPECT_EQ(Dispatch_GetProperty(Out.Value.pdispVal, C.Member, Value.Put()), S_OK);
        } else {
            EXPECT_EQ(Entries(Out.Value.pdispVal), "");
        }
    }
}
}  // namespace
