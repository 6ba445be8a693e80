// References, their lists and record-list entries as the outside objects
// they become, and back: item objects and item lists of the item library
// and the record-list object, all test doubles registered in the root.
#include "support/records/lvxinfovariant.h"
#include "support/records/lvxobjectvalues.h"
#include "support/dispatch.h"
#include "support/tests/objectvalues.h"
#include "support/wstring.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <cstring>
#include <string>

namespace {
class LvxObjectValuesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvObjectValues.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        m_editor = LvxInfoEditor_Open(NULL);
    }
    void TearDown() override
    {
        LvxInfoEditor_Close(m_editor);
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    LvxValueList* Values(LvxProperty* Property) { return LvxInfoEditor_AddProperty(m_editor, Property, LvxGroupValues); }

    // "type-handle:title" of an item object, with "/rights" when asked.
    static std::string Item(IDispatch* Object, bool Rights)
    {
        VARIANT Type, Handle, Title, Grants;
        EXPECT_EQ(Dispatch_GetProperty(Object, u"TypeNum", VT_I4, &Type), S_OK);
        EXPECT_EQ(Dispatch_GetProperty(Object, u"HandleNum", VT_I4, &Handle), S_OK);
        EXPECT_EQ(Dispatch_GetProperty(Object, u"Title", VT_BSTR, &Title), S_OK);
        std::string Text = std::to_string(Type.lVal) + "-" + std::to_string(Handle.lVal) + ":" +
                           WString(Title.bstrVal).GetNarrow();
        VariantClear(&Title);
        if (Rights) {
            EXPECT_EQ(Dispatch_GetProperty(Object, u"AccessControlGrants", VT_I4, &Grants), S_OK);
            Text += "/" + std::to_string(Grants.lVal);
        }
        return Text;
    }
    // The items of an item list, walked as the writers walk it.
    static std::string Items(IDispatch* List, bool Rights)
    {
        std::string Text;
        VARIANT Reset;
        VariantInit(&Reset);
        EXPECT_EQ(Dispatch_CallByName(List, u"reset", DISPATCH_METHOD, {}, &Reset), S_OK);
        for (LONG End = Reset.vt == VT_I4 ? Reset.lVal : 1; End == 0;) {
            IDispatch* Next = NULL;
            VARIANT EndOut, NextOut;
            VariantInit(&EndOut);
            VariantInit(&NextOut);
            EndOut.vt = VT_BYREF | VT_I4;
            EndOut.byref = &End;
            NextOut.vt = VT_BYREF | VT_DISPATCH;
            NextOut.byref = &Next;
            EXPECT_EQ(Dispatch_CallByName(List, u"Next", DISPATCH_METHOD, {EndOut, NextOut}, NULL), S_OK);
            if (Next == NULL)
                break;
            Text += (Text.empty() ? "" : " ") + Item(Next, Rights);
            Next->Release();
        }
        return Text;
    }
    // The entries of a record-list object: "text|text|flag|real|real" each.
    static std::string Entries(IDispatch* List)
    {
        IRecordListProbe* Probe = NULL;
        EXPECT_EQ(List->QueryInterface(IID_IRecordListProbe, (void**)&Probe), S_OK);
        if (Probe == NULL)
            return "";
        std::string Text;
        for (int i = 0; i < Probe->Count(); i++) {
            VARIANT F[5];
            for (LONG j = 0; j < 5; j++)
                Probe->Field(i, j, &F[j]);
            char Reals[64];
            snprintf(Reals, sizeof Reals, "%g|%g", F[3].vt == VT_R8 ? F[3].dblVal : -1,
                     F[4].vt == VT_R8 ? F[4].dblVal : -1);
            Text += std::string(i > 0 ? " " : "") + (F[0].vt == VT_BSTR ? WString(F[0].bstrVal).GetNarrow() : "?") +
                    "|" + (F[1].vt == VT_BSTR ? WString(F[1].bstrVal).GetNarrow() : "?") + "|" +
                    (F[2].vt != VT_BOOL ? "?" : F[2].boolVal ? "true" : "false") + "|" + Reals;
            for (VARIANT& Field : F)
                VariantClear(&Field);
        }
        Probe->Release();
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
            Out += std::string((const char*)Data, Length) + "|";
        }
        return Out;
    }

    LvxInfoEditor* m_editor = nullptr;
};

TEST_F(LvxObjectValuesTest, AReferenceIsANewItemObjectAndAnItemObjectAReference)
{
    for (int Type : {LvxTypeHandle, LvxTypePrincipal}) {
        SCOPED_TRACE(Type);
        LvxProperty* Stored = LvxInfoEditor_NewProperty(m_editor, Type == LvxTypeHandle ? u"a" : u"b");
        ASSERT_TRUE(LvxInfoEditor_AddText(m_editor, Values(Stored), 14, 7, u"Ada"));
        ASSERT_TRUE(LvxInfoEditor_AddText(m_editor, Values(Stored), 15, 8, u"second"));
        VARIANT Object;
        ASSERT_EQ(LvxInfoEditor_GetValueAsVariant(m_editor, Stored, 1, Type, Type, &Object), S_OK);
        ASSERT_EQ(Object.vt, VT_DISPATCH);
        EXPECT_EQ(Item(Object.pdispVal, false), "14-7:Ada") << "the first value only";

        LvxProperty* Written = LvxInfoEditor_NewProperty(m_editor, Type == LvxTypeHandle ? u"c" : u"d");
        ASSERT_EQ(LvxInfoEditor_AppendValuesFromVariant(m_editor, Written, Type, &Object), S_OK);
        ASSERT_EQ(LvxInfoEditor_SetValueFromVariant(m_editor, Stored, 1, Type, &Object), S_OK);
        EXPECT_EQ(Bytes(Written), Bytes(Stored).substr(0, Bytes(Written).size()));
        EXPECT_EQ(LvxInfoEditor_ValueCount(LvxInfoEditor_GetValues(m_editor, Stored, LvxGroupValues)), 2);
        LvxValueList* Both = LvxInfoEditor_GetValues(m_editor, Stored, LvxGroupValues);
        DWORD L0 = 0, L1 = 0;
        const BYTE* V0 = LvxInfo_ValueData(LvxInfoEditor_ValueAt(Both, 0), &L0);
        const BYTE* V1 = LvxInfo_ValueData(LvxInfoEditor_ValueAt(Both, 1), &L1);
        EXPECT_TRUE(L0 == L1 && memcmp(V0, V1, L0) == 0) << "the second value became the first";
        VariantClear(&Object);
    }
}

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
        VARIANT List;
        ASSERT_EQ(LvxInfoEditor_GetValueAsVariant(m_editor, C.Property, 1, C.Type, C.Type, &List), S_OK);
        ASSERT_EQ(List.vt, VT_DISPATCH);
        EXPECT_EQ(Items(List.pdispVal, C.Type == LvxTypeAce), C.Items);
        LvxProperty* Copy = LvxInfoEditor_NewProperty(m_editor, C.Copy);
        ASSERT_EQ(LvxInfoEditor_AppendValuesFromVariant(m_editor, Copy, C.Type, &List), S_OK);
        EXPECT_EQ(Bytes(Copy), Bytes(C.Property));
        VariantClear(&List);
    }
    // An item where a list belongs, and a list where an item does, are refused.
    VARIANT Item;
    ASSERT_EQ(LvxValueType_EmptyVariant(LvxTypeHandle, &Item), S_OK);
    LvxProperty* Other = LvxInfoEditor_NewProperty(m_editor, u"other");
    EXPECT_EQ(LvxInfoEditor_AppendValuesFromVariant(m_editor, Other, LvxTypeHandleList, &Item), E_FAIL);
    VARIANT List;
    ASSERT_EQ(LvxValueType_EmptyVariant(LvxTypeAce, &List), S_OK);
    EXPECT_EQ(LvxInfoEditor_AppendValuesFromVariant(m_editor, Other, LvxTypeHandle, &List), E_FAIL);
    EXPECT_EQ(LvxInfoEditor_AppendValuesFromVariant(m_editor, Other, LvxTypeAce, &List), S_OK) << "an empty list";
    EXPECT_EQ(Bytes(Other), "");
    VariantClear(&Item);
    VariantClear(&List);
}

TEST_F(LvxObjectValuesTest, RecordListEntriesAndTheirTextForm)
{
    const BYTE One[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, Two[8] = {0, 0, 0, 0, 0, 0, 0, 0x40};
    LvxProperty* Records = LvxInfoEditor_NewProperty(m_editor, u"records");
    ASSERT_TRUE(LvxInfoEditor_AddServerRecord(m_editor, Values(Records), u"de-DE", u"Deutsch", 1, One, Two));
    ASSERT_TRUE(LvxInfoEditor_AddServerRecord(m_editor, Values(Records), u"en", u"English", 0, Two, One));
    VARIANT List;
    ASSERT_EQ(LvxInfoEditor_GetValueAsVariant(m_editor, Records, 1, LvxTypeServerRecord, 0, &List), S_OK);
    ASSERT_EQ(List.vt, VT_DISPATCH);
    EXPECT_EQ(Entries(List.pdispVal), "de-DE|Deutsch|true|1|2 en|English|false|2|1");
    LvxProperty* Other = LvxInfoEditor_NewProperty(m_editor, u"other");
    EXPECT_EQ(LvxInfoEditor_AppendValuesFromVariant(m_editor, Other, LvxTypeServerRecord, &List), E_INVALIDARG)
        << "entries are not written back";
    VariantClear(&List);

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
    ASSERT_EQ(LvxInfoEditor_GetValueAsVariant(m_editor, Text, 1, LvxTypeString, LvxTypeServerRecord, &List), S_OK);
    EXPECT_EQ(Entries(List.pdispVal), "x|y|false|2|2");
    VariantClear(&List);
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
        VARIANT Out;
        ASSERT_EQ(LvxValueType_EmptyVariant(C.Type, &Out), S_OK);
        ASSERT_EQ(Out.vt, VT_DISPATCH);
        ASSERT_NE(Out.pdispVal, nullptr);
        if (C.Member != NULL) {
            VARIANT Value;
            EXPECT_EQ(Dispatch_GetProperty(Out.pdispVal, C.Member, &Value), S_OK);
            VariantClear(&Value);
        } else {
            EXPECT_EQ(Entries(Out.pdispVal), "");
        }
        VariantClear(&Out);
    }
}
}  // namespace
