// Record values to VARIANTs and back by value type, texts read as the type
// a caller wants, and the refusals of what these routines do not convert
// (the outside objects' forms are in lvxobjectvalues_test.cpp).
#include "support/bstring.h"
#include "support/records/lvxinfovariant.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {
// Puts VARIANTs into record properties under a value type, reads them back in a wanted type and
// compares the results as short texts. The fixture opens an empty editor with one property called
// "value" for each test and closes it afterwards. Bstr, Of and DateOf make the inputs, Holding
// stores one in a property of its own, and Show turns a result into text such as "I4:-42". The
// last test needs no record and checks which VARIANT kinds fit a type and what its empty form is.
class LvxInfoVariantTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        m_editor = LvxInfoEditor_Open(NULL);
        m_property = LvxInfoEditor_NewProperty(m_editor, u"value");
    }
    void TearDown() override
    {
        // The editor goes before the base class takes down what it set up. One test closes the
        // editor itself and leaves null here, so this call must accept null.
        LvxInfoEditor_Close(m_editor);
        PlvRootTest::TearDown();
    }
    // A new property of the name holding the VARIANT appended by the type.
    LvxProperty* Holding(const WCHAR* Name, int Type, const VARIANT& Value)
    {
        LvxProperty* Property = LvxInfoEditor_NewProperty(m_editor, Name);
        // EXPECT and not ASSERT, since the method returns a value. After a failure the property is
        // still returned, and the caller's own check fails as well.
        EXPECT_EQ(LvxInfoEditor_AppendValuesFromVariant(m_editor, Property, Type, &Value), S_OK);
        return Property;
    }

    LvxInfoEditor* m_editor = nullptr;
    // Made by m_editor and used only while that editor is open; nothing here releases it
    // separately.
    LvxProperty* m_property = nullptr;
};

// The string is newly allocated and belongs to the caller, who has to clear the VARIANT or hand it
// to an LvVariant.
VARIANT Bstr(const WCHAR* Text)
{
    VARIANT V;
    V.vt = VT_BSTR;
    V.bstrVal = SysAllocString(Text);
    return V;
}

// Real is used for VT_R8, VT_DATE and VT_R4, and Number for the rest, so an integer is written as
// Of(VT_I4, 0, 5) with a 0 in the unused place. The results own no memory.
VARIANT Of(VARTYPE Type, double Real = 0, LONG Number = 0)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = Type;
    // A DATE is a double in the same place of the union, so writing dblVal sets the date too.
    if (Type == VT_R8 || Type == VT_DATE)
        V.dblVal = Real;
    else if (Type == VT_BOOL)
        V.boolVal = Number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    else if (Type == VT_I2)
        V.iVal = (SHORT)Number;
    else if (Type == VT_R4)
        V.fltVal = (float)Real;
    else
        V.lVal = Number;
    return V;
}

// "vt:value" of a VARIANT, for comparing.
std::string Show(const VARIANT& V)
{
    char Text[64];
    switch (V.vt) {
    case VT_BSTR: return "BSTR:" + std::string(WString(V.bstrVal).GetNarrow());
    case VT_BOOL: return V.boolVal ? "BOOL:true" : "BOOL:false";
    case VT_I4: return "I4:" + std::to_string(V.lVal);
    case VT_R8: snprintf(Text, sizeof Text, "R8:%g", V.dblVal); return Text;
    case VT_DATE: {
        SYSTEMTIME T = {};
        // Zero is a valid DATE and would convert to 30 December 1899. It is shown apart because
        // these routines use it for "no date".
        if (V.date == 0)
            return "DATE:0";
        VariantTimeToSystemTime(V.date, &T);
        snprintf(Text, sizeof Text, "DATE:%04d-%02d-%02d %02d:%02d:%02d", T.wYear, T.wMonth, T.wDay, T.wHour,
                 T.wMinute, T.wSecond);
        return Text;
    }
    case VT_ARRAY | VT_UI1: {
        std::string Out = "BYTES:";
        // With -1 as the start, an array without elements runs the loop zero times and shows as
        // "BYTES:" alone.
        LONG High = -1;
        SafeArrayGetUBound(V.parray, 1, &High);
        for (LONG i = 0; i <= High; i++) {
            BYTE B = 0;
            SafeArrayGetElement(V.parray, &i, &B);
            snprintf(Text, sizeof Text, "%02X", B);
            Out += Text;
        }
        return Out;
    }
    case VT_ARRAY | VT_BSTR: {
        std::string Out = "TEXTS:";
        LONG High = -1;
        SafeArrayGetUBound(V.parray, 1, &High);
        for (LONG i = 0; i <= High; i++) {
            // SafeArrayGetElement hands out a new copy of the string, so each pass has a holder of
            // its own for it.
            LvBstr B;
            SafeArrayGetElement(V.parray, &i, B.Put());
            Out += (i > 0 ? "|" : "") + std::string(WString(B.Get()).GetNarrow());
        }
        return Out;
    }
    // Other kinds show by number, so an empty VARIANT appears as "vt 0".
    default: return "vt " + std::to_string(V.vt);
    }
}

DATE DateOf(WORD Y, WORD M, WORD D, WORD h, WORD m, WORD s)
{
    // The 0 stands in the place of the day of the week, which the conversion does not use.
    SYSTEMTIME T = {Y, M, 0, D, h, m, s, 0};
    DATE Out = 0;
    SystemTimeToVariantTime(&T, &Out);
    return Out;
}

TEST_F(LvxInfoVariantTest, ValuesComeBackInTheirTypesForm)
{
    SAFEARRAY* Raw = SafeArrayCreateVector(VT_UI1, 0, 3);
    for (LONG i = 0; i < 3; i++) {
        BYTE B = (BYTE)(0xA0 + i);
        SafeArrayPutElement(Raw, &i, &B);
    }
    // Copied into the table below by plain assignment, so both share one array. Only the table's
    // copy is cleared; clearing this one too would free the array twice.
    VARIANT Bytes;
    Bytes.vt = VT_ARRAY | VT_UI1;
    Bytes.parray = Raw;
    // What does not convert still succeeds and is stored as an empty value of the type. A flag
    // takes a VT_BOOL or a text, so the integer 1 gives false. A text takes a string or an
    // integer, so a VT_BOOL gives an empty text. A caller cannot learn from the result code that
    // the input was dropped.
    struct Case {
        const char* What;
        int Type;
        VARIANT In;
        std::string Out;
    } Cases[] = {
        {"bytes", LvxTypeBinary, Bytes, "BYTES:A0A1A2"},
        {"no byte array is no bytes", LvxTypeBinary, Of(VT_I4, 0, 5), "BYTES:"},
        {"a flag", LvxTypeBoolean, Of(VT_BOOL, 0, 1), "BOOL:true"},
        {"a flag from a text", LvxTypeBoolean, Bstr(u"7"), "BOOL:true"},
        {"a flag from anything else", LvxTypeBoolean, Of(VT_I4, 0, 1), "BOOL:false"},
        {"an integer", LvxTypeInteger, Of(VT_I4, 0, -42), "I4:-42"},
        {"a short integer", LvxTypeInteger, Of(VT_I2, 0, 300), "I4:300"},
        {"an integer from a text", LvxTypeInteger, Bstr(u"17"), "I4:17"},
        {"a real", LvxTypeFloat, Of(VT_R8, 2.5), "R8:2.5"},
        {"a single real", LvxTypeFloat, Of(VT_R4, 0.25), "R8:0.25"},
        {"a real from a text", LvxTypeFloat, Bstr(u"-1.5"), "R8:-1.5"},
        {"a date", LvxTypeDate, Of(VT_DATE, DateOf(2024, 3, 5, 14, 7, 9)), "DATE:2024-03-05 14:07:09"},
        {"no date", LvxTypeDate, Of(VT_EMPTY), "DATE:0"},
        {"a text", LvxTypeText, Bstr(u"Harbour bridge"), "BSTR:Harbour bridge"},
        {"a text from a number", LvxTypeString, Of(VT_I4, 0, 12), "BSTR:12"},
        {"a text from anything else", LvxTypeUrl, Of(VT_BOOL, 0, 1), "BSTR:"},
    };
    int n = 0;
    for (Case& C : Cases) {
        // Gives the names pa, pb and so on, so each row has a property of its own and reads its
        // own value as the first.
        std::u16string Name = u"p" + std::u16string(1, (char16_t)(u'a' + n++));
        LvxProperty* Property = Holding(Name.c_str(), C.Type, C.In);
        LvVariant Out;
        EXPECT_EQ(LvxInfoEditor_GetValueAsVariant(m_editor, Property, 1, C.Type, C.Type, Out.Put()), S_OK) << C.What;
        EXPECT_EQ(Show(Out.Value), C.Out) << C.What;
        VariantClear(&C.In);
    }
}

TEST_F(LvxInfoVariantTest, TextsReadAsTheWantedType)
{
    // Each text is stored as a string, and only the read asks for another type. Dates are taken in
    // the HTTP form and the full ISO form. A date without a time gives 0, still with S_OK, so the
    // value has to be checked as well as the result.
    struct Case {
        const WCHAR* Text;
        int Wanted;
        std::string Out;
    } Cases[] = {
        {u"yes", LvxTypeBoolean, "BOOL:true"},
        {u"0", LvxTypeBoolean, "BOOL:false"},
        {u"-12", LvxTypeInteger, "I4:-12"},
        {u"3.75", LvxTypeFloat, "R8:3.75"},
        {u"Tue, 05 Mar 2024 14:07:09 GMT", LvxTypeDate, "DATE:2024-03-05 14:07:09"},
        {u"2024-03-05T14:07:09Z", LvxTypeDate, "DATE:2024-03-05 14:07:09"},
        {u"2024-03-05", LvxTypeDate, "DATE:0"},
        {u"plain", LvxTypeMenu, "BSTR:plain"},
    };
    for (const Case& C : Cases) {
        LvVariant In;
        In.Value = Bstr(C.Text);
        // The text itself serves as the name, which keeps the properties apart as long as no text
        // occurs twice in the table.
        LvxProperty* Property = LvxInfoEditor_NewProperty(m_editor, C.Text);
        ASSERT_EQ(LvxInfoEditor_AppendValuesFromVariant(m_editor, Property, LvxTypeString, In.Get()), S_OK);
        LvVariant Out;
        EXPECT_EQ(LvxInfoEditor_GetValueAsVariant(m_editor, Property, 1, LvxTypeString, C.Wanted, Out.Put()), S_OK);
        EXPECT_EQ(Show(Out.Value), C.Out) << WString(C.Text).GetNarrow();
    }
}

TEST_F(LvxInfoVariantTest, TextArraysSettersAndRefusals)
{
    // A text array appends one value each; the all-texts id reads them back as one.
    SAFEARRAY* Texts = SafeArrayCreateVector(VT_BSTR, 0, 2);
    for (LONG i = 0; i < 2; i++) {
        LvBstr T(i == 0 ? u"alpha" : u"beta");
        // The array stores its own copy of the string, so T may go out of scope at the end of each
        // pass.
        SafeArrayPutElement(Texts, &i, T.Get());
    }
    LvVariant Array;
    Array.Value.vt = VT_ARRAY | VT_BSTR;
    // Array holds the safe array from here on, so it is not destroyed separately.
    Array.Value.parray = Texts;
    ASSERT_EQ(LvxInfoEditor_AppendValuesFromVariant(m_editor, m_property, LvxTypeString, Array.Get()), S_OK);
    LvVariant Out;
    ASSERT_EQ(LvxInfoEditor_GetValueAsVariant(m_editor, m_property, 0xE0000040, LvxTypeString, 1, Out.Put()), S_OK);
    EXPECT_EQ(Show(Out.Value), "TEXTS:alpha|beta");
    // The id 2 reads only the first value, although the property holds two.
    ASSERT_EQ(LvxInfoEditor_GetValueAsVariant(m_editor, m_property, 2, LvxTypeString, 1, Out.Put()), S_OK);
    EXPECT_EQ(Show(Out.Value), "BSTR:alpha");

    // Type 0 lets the VARIANT choose; the serialised size follows the new value.
    DWORD Before = LvxInfoEditor_BlockSize(m_editor);
    VARIANT Number = Of(VT_I4, 0, 99);
    ASSERT_EQ(LvxInfoEditor_SetValueFromVariant(m_editor, m_property, 1, 0, &Number), S_OK);
    // Values are counted from 0, so index 1 is "beta". Its four characters and the closing zero
    // take 5 * 2 = 10 bytes, and the integer that replaces it takes 4. "alpha" at index 0 is
    // untouched, as the next read shows.
    EXPECT_EQ(LvxInfoEditor_BlockSize(m_editor), Before - 10 + 4);
    ASSERT_EQ(LvxInfoEditor_GetValueAsVariant(m_editor, m_property, 2, LvxTypeString, 1, Out.Put()), S_OK);
    EXPECT_EQ(Show(Out.Value), "BSTR:alpha");
    VARIANT Real = Of(VT_R8, 1.5);
    ASSERT_EQ(LvxInfoEditor_SetValueFromVariant(m_editor, m_property, 0, 0, &Real), S_OK);
    ASSERT_EQ(LvxInfoEditor_GetValueAsVariant(m_editor, m_property, 2, LvxTypeFloat, 0, Out.Put()), S_OK);
    EXPECT_EQ(Show(Out.Value), "R8:1.5");
    // The property has two values, so index 2 is one past the end. Setting replaces a value and
    // does not append one.
    EXPECT_EQ(LvxInfoEditor_SetValueFromVariant(m_editor, m_property, 2, 0, &Number), E_INVALIDARG);
    VARIANT Unknown = Of(VT_I2, 0, 1);
    // With type 0 a VT_I2 is refused, although the same kind is accepted when LvxTypeInteger is
    // named.
    EXPECT_EQ(LvxInfoEditor_SetValueFromVariant(m_editor, m_property, 0, 0, &Unknown), E_INVALIDARG);
    // References and record-list entries are outside objects: without their
    // classes none is made, and a number is none of them.
    for (int Type : {11, 12, 13, 18, 19})
        EXPECT_EQ(LvxInfoEditor_GetValueAsVariant(m_editor, m_property, 2, Type, 0, Out.Put()), E_FAIL) << Type;
    // Type 18 is missing from this list because appending to it answers E_INVALIDARG instead of
    // E_FAIL, as checked below.
    for (int Type : {11, 12, 13, 19})
        EXPECT_EQ(LvxInfoEditor_AppendValuesFromVariant(m_editor, m_property, Type, &Number), E_FAIL) << Type;
    EXPECT_EQ(LvxInfoEditor_AppendValuesFromVariant(m_editor, m_property, 18, &Number), E_INVALIDARG);
    EXPECT_EQ(LvxInfoEditor_AppendValuesFromVariant(m_editor, m_property, 10, &Number), E_INVALIDARG);
    LvxProperty* Empty = LvxInfoEditor_NewProperty(m_editor, u"empty");
    // A property without values answers 1, which is neither S_OK nor an error code, so a test with
    // FAILED would miss it.
    EXPECT_EQ(LvxInfoEditor_GetValueAsVariant(m_editor, Empty, 2, LvxTypeString, 1, Out.Put()), 1);

    // What the editor holds writes and reopens as the same values.
    BYTE* Block = NULL;
    ASSERT_EQ(LvxInfoEditor_Serialise(m_editor, &Block), S_OK);
    LvxInfoEditor* Reopened = LvxInfoEditor_Open(Block);
    ASSERT_NE(Reopened, nullptr);
    ASSERT_EQ(LvxInfoEditor_GetValueAsVariant(Reopened, LvxInfoEditor_FindProperty(Reopened, u"value"), 2,
                                              LvxTypeFloat, 0, Out.Put()),
              S_OK);
    EXPECT_EQ(Show(Out.Value), "R8:1.5");
    LvxInfoEditor_Close(Reopened);
    // The block is the editor's now: it goes first.
    LvxInfoEditor_Close(m_editor);
    // Keeps TearDown from closing the same editor a second time.
    m_editor = nullptr;
    GlobalFree(Block);
}

TEST_F(LvxInfoVariantTest, WhichVariantsFitAValueTypeAndItsEmptyForm)
{
    IUnknown* Object = (IUnknown*)&m_editor;    // only tested for presence
    // This check is stricter than the conversion: a VT_I4 does not fit a text type, though
    // appending one writes its digits. E_FAIL means the type is known but the VARIANT does not
    // suit it; E_INVALIDARG means the type has no match at all. A reference needs both VT_DISPATCH
    // and an object that is not null.
    struct Case {
        int Type;
        VARTYPE Vt;
        IUnknown* Object;
        HRESULT Fits;
    } Cases[] = {
        {LvxTypeBinary, VT_ARRAY | VT_UI1, NULL, S_OK}, {LvxTypeBinary, VT_BSTR, NULL, E_FAIL},
        {LvxTypeEmail, VT_BSTR, NULL, S_OK},            {LvxTypeText, VT_I4, NULL, E_FAIL},
        {LvxTypeBoolean, VT_BOOL, NULL, S_OK},          {LvxTypeInteger, VT_I2, NULL, S_OK},
        {LvxTypeInteger, VT_R8, NULL, E_FAIL},          {LvxTypeFloat, VT_R4, NULL, S_OK},
        {LvxTypeDate, VT_DATE, NULL, S_OK},             {17, VT_DATE, NULL, S_OK},
        {LvxTypeHandle, VT_DISPATCH, Object, S_OK},     {LvxTypeHandle, VT_DISPATCH, NULL, E_FAIL},
        {LvxTypeHandleList, VT_BSTR, Object, E_FAIL},   {LvxTypePassword, VT_BSTR, NULL, E_INVALIDARG},
        {42, VT_I4, NULL, E_INVALIDARG},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(LvxValueTypeMatchesVariant(C.Type, C.Vt, C.Object), C.Fits) << C.Type << " " << C.Vt;

    // An integer has no typed empty form and gives an empty VARIANT, not a VT_I4 of 0, while a
    // date gives a VT_DATE of 0.
    struct EmptyCase {
        int Type;
        HRESULT Result;
        std::string Shown;
    } Empties[] = {
        {LvxTypeBinary, S_OK, "BYTES:"}, {LvxTypeUrl, S_OK, "BSTR:"},      {LvxTypeInteger, S_OK, "vt 0"},
        {LvxTypeDate, S_OK, "DATE:0"},   {LvxTypeAce, E_FAIL, "vt 0"}, {42, E_INVALIDARG, "vt 0"},
    };
    for (const EmptyCase& C : Empties) {
        // Left without a value on purpose of the check: the call has to set the kind even when it
        // fails, because Show and VariantClear both read it afterwards.
        VARIANT Out;
        EXPECT_EQ(LvxValueType_EmptyVariant(C.Type, &Out), C.Result) << C.Type;
        EXPECT_EQ(Show(Out), C.Shown) << C.Type;
        VariantClear(&Out);
    }
}
}
