// The item's named properties: custom properties by name and type, local
// properties and attributes, the mail attachment type and ClearProps.
#include "items/itemcustom.h"
#include "items/itemfields.h"
#include "items/itemobj.h"
#include "itemtesting.h"

#include "support/bstring.h"

#include "support/comptr.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxinfoprops.h"
#include "support/records/lvxinforead.h"
#include "support/variantholder.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Lets the tests pass plain literals to the property methods and look into m_infoBlock directly,
// so a check on how a value is stored doesn't depend on the getter under test.
struct ItemHolder : TestItem {
    // Takes over value (a made test value) and lets it go after the call.
    HRESULT PutCustom(const char16_t* name, LONG type, VARIANT value)
    {
        LvBstr Name(name);
        LvVariant Value;
        // A plain struct copy: the text now belongs to the local holder, which frees it on return.
        // The caller must not clear or reuse the VARIANT it passed in.
        Value.Value = value;
        return Item->put_CustomProp(Name.Get(), type, Value.Value);
    }
    HRESULT GetCustom(const char16_t* name, LONG type, VARIANT* value)
    {
        LvBstr Name(name);
        HRESULT Hr = Item->get_CustomProp(Name.Get(), type, value);
        return Hr;
    }
    // Looks up stored names only, so a property kept under a numeric id isn't found here even if
    // it was written by name.
    bool Has(const char16_t* name) const { return LvxInfo_HasNamedProp(Item->m_infoBlock, name) == S_OK; }
    // The value type stored with a named property.
    LONG StoredType(const char16_t* name) const
    {
        LvxInfoEditor* Editor = LvxInfoEditor_Open(Item->m_infoBlock);
        LvxProperty* Property = LvxInfoEditor_FindProperty(Editor, name);
        // The marker stays when the property isn't found. It equals none of the types the tests
        // expect, so a missing property fails the comparison instead of passing as type 0.
        DWORD Type = 0xDEAD;
        if (Property != NULL)
            LvxInfo_ValueDword(LvxInfoEditor_ValueAt(LvxInfoEditor_GetValues(Editor, Property, LvxGroupType), 0), &Type);
        // The type has been copied into a local by now, so nothing from the editor is used after
        // it closes.
        LvxInfoEditor_Close(Editor);
        return (LONG)Type;
    }
};

VARIANT Text(const char16_t* text) { return TestText(text); }

VARIANT Long(LONG value) { return TestLong(value); }

// The Automation form of an omitted optional argument. The local property test passes it as typeId
// and expects the same result as for an empty VARIANT.
VARIANT Missing()
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_ERROR;
    V.scode = DISP_E_PARAMNOTFOUND;
    return V;
}

TEST(ItemCustomTest, CustomPropertiesReadUnderTheirOwnOrATextType)
{
    ItemHolder H;
    ASSERT_EQ(H.PutCustom(u"Pages", 5, Long(42)), S_OK);
    ASSERT_EQ(H.PutCustom(u"Owner", 1, Text(u"Ann")), S_OK);
    EXPECT_EQ(H.StoredType(u"Pages"), 5);
    // Number is compared only for VT_I4 rows and Text only for VT_BSTR rows; the other rows check
    // just the result code and that the VARIANT stays empty.
    struct Case {
        const char16_t* Name;
        LONG Type;
        HRESULT Hr;
        VARTYPE Vt;
        LONG Number;
        const char16_t* Text;
    } Cases[] = {
        {u"Pages", 1, S_OK, VT_BSTR, 0, u"42"},
        {u"Pages", 8, E_INVALIDARG, VT_EMPTY, 0, NULL},
        {u"Pages", 0, S_OK, VT_I4, 42, NULL},
        {u"Pages", 5, S_OK, VT_I4, 42, NULL},
        // Text-compatible types read under any other type.
        {u"Owner", 9, S_OK, VT_BSTR, 0, u"Ann"},
        {u"Owner", 0, S_OK, VT_BSTR, 0, u"Ann"},
        {u"pages", 5, S_FALSE, VT_EMPTY, 0, NULL},
        {u"Missing", 1, S_FALSE, VT_EMPTY, 0, NULL},
    };
    for (const Case& C : Cases) {
        // Copies each 16-bit character into a char, which is enough for the trace because the
        // names in the table are plain ASCII.
        SCOPED_TRACE(testing::Message() << std::string(C.Name, C.Name + std::u16string_view(C.Name).size()) << " as "
                                        << C.Type);
        // A new holder for each row, since a VARIANT that still holds a value is refused, as the
        // check with Full below shows.
        LvVariant Value;
        EXPECT_EQ(H.GetCustom(C.Name, C.Type, Value.Get()), C.Hr);
        EXPECT_EQ(Value.Value.vt, C.Vt);
        if (C.Vt == VT_I4) {
            EXPECT_EQ(Value.Value.lVal, C.Number);
        }
        if (C.Vt == VT_BSTR) {
            EXPECT_EQ(std::u16string(Value.Value.bstrVal), C.Text);
        }
    }
    // Only an empty VARIANT takes a value, and a value must fit its type.
    VARIANT Full = Long(1);
    EXPECT_EQ(GetCustomProp(H.Item, 0, 5, u"Pages", &Full), E_INVALIDARG);
    // Type 5 holds a number and "many" can't be read as one. The earlier value is not removed by
    // the refusal: the existence check below still finds Pages.
    EXPECT_EQ(H.PutCustom(u"Pages", 5, Text(u"many")), E_INVALIDARG);
    EXPECT_EQ(H.PutCustom(u"", 1, Text(u"x")), E_INVALIDARG);
    // Without a value the call tells whether the property exists.
    EXPECT_EQ(GetCustomProp(H.Item, 0, 1, u"Pages", NULL), S_OK);
    // With no VARIANT to fill, a missing property gives E_FAIL, whereas the table above expects
    // S_FALSE for the same name when a VARIANT is passed.
    EXPECT_EQ(GetCustomProp(H.Item, 0, 1, u"Missing", NULL), E_FAIL);
    // VT_EMPTY removes.
    EXPECT_EQ(H.PutCustom(u"Pages", 5, VARIANT{}), S_OK);
    EXPECT_FALSE(H.Has(u"Pages"));
}

TEST(ItemCustomTest, MultiValuedPropertiesComeAndGoAsValueLists)
{
    // The high bit added to type 1 (text) asks for a list of texts. The cast is needed because the
    // constant doesn't fit a positive LONG.
    constexpr LONG MultiText = (LONG)0x80000001;
    ItemHolder H;
    // A property the item lacks reads as an empty list, whose new values
    // land in the item.
    LvVariant List;
    // A list type succeeds even for an absent property, so that there is an object to add values
    // to. Asking for an absent property under a single type gives S_FALSE instead.
    ASSERT_EQ(H.GetCustom(u"colours", MultiText, List.Get()), S_OK);
    EXPECT_EQ(TestValueTexts(List.Value), u"");
    LvComPtr<IEnumPropValues> Values;
    ASSERT_EQ(List.Value.pdispVal->QueryInterface(IID_IEnumPropValues, Values.PutVoid()), S_OK);
    for (const char16_t* Colour : {u"red", u"blue"}) {
        LvComPtr<IPropValue> Entry;
        // newItem supplies the entry and put_value fills it. No later call stores the list, so the
        // values read back below must have reached the item through these two calls.
        ASSERT_EQ(Values->newItem(Entry.Put()), S_OK);
        LvVariant Value;
        Value.Value = Text(Colour);
        EXPECT_EQ(Entry->put_value(Value.Value), S_OK);
    }
    // Both references are dropped before the second read. List must also be empty again, or the
    // getter would refuse it.
    Values.Reset();
    List.Reset();
    ASSERT_EQ(H.GetCustom(u"colours", MultiText, List.Get()), S_OK);
    EXPECT_EQ(TestValueTexts(List.Value), u"red,blue");
    EXPECT_EQ(H.StoredType(u"colours"), MultiText);

    // A list written into another item is copied value by value; a value
    // of another type refuses the whole list.
    ItemHolder Other;
    // The puts below go to the item directly rather than through PutCustom, which would take over
    // List and release it while it is still needed.
    LvBstr Name(u"colours");
    EXPECT_EQ(Other.Item->put_CustomProp(Name.Get(), 1, List.Value), S_OK);
    // "red" is no number, so type 5 refuses the list. The values from the put before it remain, as
    // the next read shows.
    EXPECT_EQ(Other.Item->put_CustomProp(Name.Get(), 5, List.Value), E_INVALIDARG);
    List.Reset();
    ASSERT_EQ(Other.GetCustom(u"colours", MultiText, List.Get()), S_OK);
    EXPECT_EQ(TestValueTexts(List.Value), u"red,blue");
    List.Reset();
    // Reading a list under the single type 1 gives its first value, here "red" out of "red,blue".
    ASSERT_EQ(Other.GetCustom(u"colours", 1, List.Get()), S_OK);
    EXPECT_EQ(std::u16string(List.Value.bstrVal), u"red");
    List.Reset();

    // The copy of all custom properties takes the list too.
    ItemHolder Copy;
    LONG Result = -1;
    EXPECT_EQ(CopyCustomProps(Other.Item, Copy.Item, &Result), S_OK);
    ASSERT_EQ(Copy.GetCustom(u"colours", MultiText, List.Get()), S_OK);
    EXPECT_EQ(TestValueTexts(List.Value), u"red,blue");
    List.Reset();

    // This name is an exception to the rule at the top of the test: absent and asked for as a
    // list, it gives S_FALSE and no list object.
    EXPECT_EQ(H.GetCustom(u"paths_to_root", MultiText, List.Get()), S_FALSE);
    EXPECT_EQ(List.Value.vt, VT_EMPTY);
}

TEST(ItemCustomTest, CoreNamesAreWrittenUnderTheirIdsWithTheirOwnType)
{
    ItemHolder H;
    // The type decides which names are core properties, so it has to be set before the first put
    // by name.
    H.OfType(10);
    // "year" is the event's class property, stored under its id as a number.
    ASSERT_EQ(H.PutCustom(u"year", 1, Long(2026)), S_OK);
    // The put asked for type 1, but the class property's own type wins: nothing is stored by name,
    // and the id 0x30000002 reads back as the number 2026.
    EXPECT_FALSE(H.Has(u"year"));
    EXPECT_EQ(LvxInfo_HasProp(H.Item->m_infoBlock, 0x30000002), S_OK);
    VARIANT Value;
    VariantInit(&Value);
    EXPECT_EQ(GetCustomProp(H.Item, 0x30000002, 5, NULL, &Value), S_OK);
    EXPECT_EQ(Value.vt, VT_I4);
    EXPECT_EQ(Value.lVal, 2026);
    // On a document the event's names are no core properties.
    ItemHolder Document;
    Document.OfType(3);
    ASSERT_EQ(Document.PutCustom(u"year", 1, Text(u"1999")), S_OK);
    EXPECT_TRUE(Document.Has(u"year"));
}

TEST(ItemCustomTest, LocalPropertiesLiveUnderAScopeAndTheirValueType)
{
    ItemHolder H;
    // Without a scope the name is stored behind "LVX ", with one behind that scope, so "Pages"
    // becomes "LVX Pages" and "Kind" under MyApp becomes "MyApp Kind".
    LvBstr Pages(u"Pages");
    LvBstr Kind(u"Kind");
    // The type follows the value unless typeId names one.
    ASSERT_EQ(H.Item->put_LocalProp(Pages.Get(), VARIANT{}, VARIANT{}, Long(7)), S_OK);
    EXPECT_EQ(H.StoredType(u"LVX Pages"), 5);
    LvVariant Scope;
    Scope.Value = Text(u"MyApp");
    ASSERT_EQ(H.Item->put_LocalProp(Kind.Get(), Scope.Value, Long(2), TestArg(Text(u"report"))), S_OK);
    EXPECT_EQ(H.StoredType(u"MyApp Kind"), 2);

    LvVariant Value;
    // Without typeId the stored type is read.
    ASSERT_EQ(H.Item->get_LocalProp(Pages.Get(), VARIANT{}, VARIANT{}, Value.Get()), S_OK);
    EXPECT_EQ(Value.Value.vt, VT_I4);
    EXPECT_EQ(Value.Value.lVal, 7);
    // Value still holds the number 7 from the read before, and the call is expected to succeed all
    // the same and replace it.
    ASSERT_EQ(H.Item->get_LocalProp(Kind.Get(), Scope.Value, Missing(), Value.Get()), S_OK);
    EXPECT_EQ(std::u16string(Value.Value.bstrVal), u"report");
    Value.Reset();
    // Without the scope the search is for "LVX Kind", which was never written; the property stored
    // as "MyApp Kind" doesn't match.
    EXPECT_EQ(H.Item->get_LocalProp(Kind.Get(), VARIANT{}, VARIANT{}, Value.Get()), S_FALSE);
    // typeId must be a number. The text "2" is refused, not converted, although 2 is the type
    // stored.
    EXPECT_EQ(H.Item->get_LocalProp(Kind.Get(), Scope.Value, TestArg(Text(u"2")), Value.Get()), E_INVALIDARG);
}

TEST(ItemCustomTest, TheMailAttachTypeIsAnAttributeOrPartOfTheDisplayName)
{
    ItemHolder H;
    LvBstr Name(u"MailAttachType");
    LvVariant Attrib;
    Attrib.Value = Text(u"LVXAttrib");
    // Writes the attribute under its full stored name, scope included, so the getter is tested
    // apart from put_LocalProp.
    ASSERT_EQ(LvxInfo_SetProperty(u"LVXAttrib MailAttachType", u"NativeMessage", 1, &H.Item->m_infoBlock), S_OK);
    VARIANT Value;
    VariantInit(&Value);
    // The attribute is stored as a name but can be read as a number: "NativeMessage" comes back as
    // 2. Writing goes the other way, and the number 3 is stored as "mailmessage".
    ASSERT_EQ(H.Item->get_LocalProp(Name.Get(), Attrib.Value, Long(5), &Value), S_OK);
    EXPECT_EQ(Value.vt, VT_I4);
    EXPECT_EQ(Value.lVal, 2);
    EXPECT_EQ(H.Item->get_LocalProp(Name.Get(), Attrib.Value, Long(8), &Value), E_INVALIDARG);
    ASSERT_EQ(H.Item->put_LocalProp(Name.Get(), Attrib.Value, VARIANT{}, Long(3)), S_OK);
    const WCHAR* Stored = NULL;
    ASSERT_EQ(LvxInfo_GetString(H.Item->m_infoBlock, u"LVXAttrib MailAttachType", &Stored), S_OK);
    EXPECT_EQ(std::u16string(Stored), u"mailmessage");
    int Type = -1;
    WString Display;
    EXPECT_EQ(GetMailAttachType(H.Item, &Type, Display), S_OK);
    EXPECT_EQ(Type, 3);

    // The title carries the type as "AttachType-", a number, "::" and the display name.
    // "AttachType-3::Minutes" gives 3 and "Minutes"; without the "::" part the number is still
    // read, but the whole title stays as the name and the result is S_FALSE.
    struct Case {
        const char16_t* Title;
        HRESULT Hr;
        int Type;
        const char16_t* Name;
    } Cases[] = {
        {u"AttachType-3::Minutes", S_OK, 3, u"Minutes"},
        {u"AttachType-3", S_FALSE, 3, u"AttachType-3"},
        {u"Plain", E_FAIL, 0, u"Plain"},
    };
    for (const Case& C : Cases) {
        ItemHolder Other;
        ASSERT_EQ(PutStringProp(Other.Item, C.Title, 0x2), S_OK);
        EXPECT_EQ(GetMailAttachType(Other.Item, &Type, Display), C.Hr);
        // Type is shared by the rows and is 3 when the "Plain" row starts, so the 0 expected there
        // shows that the call writes it even when it fails.
        EXPECT_EQ(Type, C.Type);
        EXPECT_EQ(std::u16string(Display.GetText()), C.Name);
    }
    EXPECT_EQ(LvMailAttachTypeFromName(u"ATTACHMENT"), 1);
    EXPECT_EQ(LvMailAttachTypeFromName(u"other"), 0);
    EXPECT_EQ(std::u16string(LvMailAttachTypeName(4)), u"");
}

TEST(ItemCustomTest, NamesFallIntoClasses)
{
    // The same name can change class with the flags: client_data is 2 with none and 1 with
    // 0x20000, while "LVX Pages" is 1 with none and 3 with 0x10000. Budget stays 1 although
    // several flags are set.
    struct Case {
        const char16_t* Name;
        DWORD Flags;
        int Class;
    } Cases[] = {
        {u"client_data", 0, 2},      {u"client_data", 0x20000, 1}, {u"LVX Pages", 0x10000, 3},
        {u"LVX Pages", 0, 1},        {u"LVUserSeen", 0x10000, 2},  {u"LVUserSeen", 0x2, 2},
        {u"LVUserSeen", 0x1, 1},     {u"LVSelectAll", 0x4, 2},     {u"Budget", 0x10007, 1},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(LvClassifyPropName(C.Name, C.Flags), C.Class) << C.Flags;
}

TEST(ItemCustomTest, ClearPropsRemovesByListMaskOrSet)
{
    // A failed ASSERT returns from this lambda only, so the calling test would go on with a partly
    // filled item.
    auto Filled = [](ItemHolder& H) {
        ASSERT_EQ(H.PutCustom(u"A", 1, Text(u"a")), S_OK);
        ASSERT_EQ(H.PutCustom(u"B", 1, Text(u"b")), S_OK);
        ASSERT_EQ(H.PutCustom(u"C", 1, Text(u"c")), S_OK);
    };
    LONG Result = 99;
    {
        ItemHolder H;
        Filled(H);
        EXPECT_EQ(H.Item->ClearProps(TestArg(Text(u"A,C")), VARIANT{}, &Result), S_OK);
        EXPECT_EQ(Result, 0);
        EXPECT_FALSE(H.Has(u"A"));
        EXPECT_TRUE(H.Has(u"B"));
        // When none of the listed names is on the item, the call gives S_FALSE and 3.
        EXPECT_EQ(H.Item->ClearProps(TestArg(Text(u"Z")), VARIANT{}, &Result), S_FALSE);
        EXPECT_EQ(Result, 3);
        // Neither a zero mask nor an empty argument selects anything. Both calls give S_FALSE, and
        // the second is checked for -222.
        EXPECT_EQ(H.Item->ClearProps(Long(0), VARIANT{}, &Result), S_FALSE);
        EXPECT_EQ(H.Item->ClearProps(VARIANT{}, VARIANT{}, &Result), S_FALSE);
        EXPECT_EQ(Result, -222);
    }
    {
        // Clearing instead of removing: two of three names gives 6.
        ItemHolder H;
        ASSERT_EQ(H.PutCustom(u"A", 1, Text(u"a")), S_OK);
        ASSERT_EQ(H.PutCustom(u"B", 1, Text(u"b")), S_OK);
        // A and B are cleared but Gone doesn't exist, hence S_FALSE. Has(A) below then proves that
        // the property itself was kept.
        EXPECT_EQ(H.Item->ClearProps(TestArg(Text(u"A,B,Gone")), TestArg(Text(u"DontDelete")), &Result), S_FALSE);
        EXPECT_EQ(Result, 6);
        EXPECT_TRUE(H.Has(u"A"));
        LvVariant Value;
        EXPECT_EQ(H.GetCustom(u"A", 1, Value.Get()), S_OK);
        EXPECT_EQ(std::u16string(Value.Value.bstrVal), u"");
    }
    {
        // The set of attributes; "NonSchemaRegularProps" also holds
        // "RegularProps", and the classes foreign to a document go.
        ItemHolder H;
        H.OfType(3);
        Filled(H);
        // Puts one property of each kind on the item, so the checks show which the set takes: "LVX
        // Seen" and 0x40000002 go, while the custom A and 0x80000008 stay.
        ASSERT_EQ(LvxInfo_SetProperty(u"LVX Seen", u"1", 1, &H.Item->m_infoBlock), S_OK);
        ASSERT_EQ(PutStringProp(H.Item, u"logo.png", 0x40000002), S_OK);
        ASSERT_EQ(PutStringProp(H.Item, u"Ann", 0x80000008), S_OK);
        EXPECT_EQ(H.Item->ClearProps(VARIANT{}, TestArg(Text(u"ClientProps NonSchemaRegularProps")), &Result), S_OK);
        EXPECT_EQ(Result, 0);
        EXPECT_FALSE(H.Has(u"LVX Seen"));
        EXPECT_TRUE(H.Has(u"A"));
        EXPECT_EQ(LvxInfo_HasProp(H.Item->m_infoBlock, 0x40000002), 1);
        EXPECT_EQ(LvxInfo_HasProp(H.Item->m_infoBlock, 0x80000008), S_OK);
        // Without a schema enumerator the non-schema custom set is skipped.
        EXPECT_EQ(H.Item->ClearProps(VARIANT{}, Long(0x4), &Result), S_FALSE);
        EXPECT_EQ(Result, -260);
    }
    {
        // A mask with the lock owner clears the document's lock state first.
        ItemHolder H;
        H.OfType(3);
        // Writes the version field of the block directly. The clear must bring it back to 0, which
        // shows that it handled the lock state and didn't just drop the property.
        Lvx_Put16(H.Item->m_infoBlock + LvxAtVersion, 0xFFFF);
        ASSERT_EQ(PutStringProp(H.Item, u"Ann", 0x80000800), S_OK);
        ASSERT_EQ(PutStringProp(H.Item, u"text/plain", 0x80000004), S_OK);
        EXPECT_EQ(H.Item->ClearProps(Long((LONG)0x80000800), VARIANT{}, &Result), S_OK);
        EXPECT_EQ(Lvx_Get16(H.Item->m_infoBlock + LvxAtVersion), 0);
        EXPECT_EQ(LvxInfo_HasProp(H.Item->m_infoBlock, 0x80000800), 1);
        // 0x80000004 shares the high bit with the mask but not the bit 0x800, so it must survive.
        EXPECT_EQ(LvxInfo_HasProp(H.Item->m_infoBlock, 0x80000004), S_OK);
    }
}
}
