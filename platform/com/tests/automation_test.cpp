// Automation values: coercion between variant types, dates from texts,
// text concatenation, safe arrays of texts and variants, storage media.
#include "com/com.h"
#include "win32/win32test.h"

#include "testing/plvtest.h"

#include <cmath>
#include <string>

namespace {
class AutomationTest : public PlvRootTest {};

VARIANT Text(const char16_t* S)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_BSTR;
    V.bstrVal = SysAllocString(S);
    return V;
}

VARIANT Number(VARTYPE Vt, double D)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = Vt;
    switch (Vt) {
    case VT_R8:
        V.dblVal = D;
        break;
    case VT_R4:
        V.fltVal = (FLOAT)D;
        break;
    case VT_DATE:
        V.date = D;
        break;
    case VT_BOOL:
        V.boolVal = D != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case VT_I8:
        V.llVal = (LONGLONG)D;
        break;
    default:
        V.llVal = 0;
        V.lVal = (LONG)D;
        break;
    }
    return V;
}

// The text a value converts to, or the failure as "!hr".
std::u16string AsText(VARIANT Source, USHORT Flags = 0)
{
    VARIANT Out;
    VariantInit(&Out);
    HRESULT Hr = VariantChangeType(&Out, &Source, Flags, VT_BSTR);
    VariantClear(&Source);
    if (FAILED(Hr)) {
        char Buffer[16];
        snprintf(Buffer, sizeof Buffer, "!%08X", (unsigned)Hr);
        return std::u16string(Buffer, Buffer + strlen(Buffer));
    }
    std::u16string Result(Out.bstrVal, SysStringLen(Out.bstrVal));
    VariantClear(&Out);
    return Result;
}

TEST_F(AutomationTest, NumbersFromTextsRoundHalfToEvenAndCheckTheirRange)
{
    struct Case {
        const char16_t* Text;
        VARTYPE Vt;
        HRESULT Hr;
        LONGLONG Expected;
    } Cases[] = {
        {u"42", VT_I4, S_OK, 42},
        {u"  -17 ", VT_I4, S_OK, -17},
        {u"2.5", VT_I4, S_OK, 2},
        {u"3.5", VT_I4, S_OK, 4},
        {u"-2.5", VT_I2, S_OK, -2},
        {u"1e3", VT_I4, S_OK, 1000},
        {u"255", VT_UI1, S_OK, 255},
        {u"256", VT_UI1, DISP_E_OVERFLOW, 0},
        {u"-1", VT_UI4, DISP_E_OVERFLOW, 0},
        {u"32768", VT_I2, DISP_E_OVERFLOW, 0},
        {u"2147483648", VT_I4, DISP_E_OVERFLOW, 0},
        {u"9223372036854775807", VT_I8, S_OK, INT64_MAX},
        {u"", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"12abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"1.2.3", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"--1", VT_I4, DISP_E_TYPEMISMATCH, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Text, C.Text + wcslen(C.Text)));
        VARIANT Source = Text(C.Text), Out;
        VariantInit(&Out);
        EXPECT_EQ(VariantChangeType(&Out, &Source, 0, C.Vt), C.Hr);
        if (C.Hr == S_OK) {
            EXPECT_EQ(Out.vt, C.Vt);
            LONGLONG Got = C.Vt == VT_I8 ? Out.llVal : C.Vt == VT_UI1 ? Out.bVal : C.Vt == VT_I2 ? Out.iVal : Out.lVal;
            EXPECT_EQ(Got, C.Expected);
        } else {
            EXPECT_EQ(Out.vt, VT_EMPTY);
        }
        VariantClear(&Source);
        VariantClear(&Out);
    }
}

TEST_F(AutomationTest, ValuesToTexts)
{
    EXPECT_EQ(AsText(Number(VT_I4, -12)), u"-12");
    EXPECT_EQ(AsText(Number(VT_R8, 2.5)), u"2.5");
    EXPECT_EQ(AsText(Number(VT_R8, 1e20)), u"1E+20");
    EXPECT_EQ(AsText(Number(VT_R8, 0.1)), u"0.1");
    EXPECT_EQ(AsText(Number(VT_BOOL, 1)), u"-1");
    EXPECT_EQ(AsText(Number(VT_BOOL, 0), VARIANT_ALPHABOOL), u"False");
    EXPECT_EQ(AsText(Number(VT_BOOL, 1), VARIANT_ALPHABOOL), u"True");
    // 2026-12-16 07:05:09, the date alone, the time alone.
    EXPECT_EQ(AsText(Number(VT_DATE, 46372.0 + (7 * 3600 + 5 * 60 + 9) / 86400.0)), u"12/16/2026 7:05:09 AM");
    EXPECT_EQ(AsText(Number(VT_DATE, 46372.0)), u"12/16/2026");
    EXPECT_EQ(AsText(Number(VT_DATE, 0.75)), u"6:00:00 PM");
    VARIANT Empty;
    VariantInit(&Empty);
    EXPECT_EQ(AsText(Empty), u"");
    VARIANT Null;
    VariantInit(&Null);
    Null.vt = VT_NULL;
    EXPECT_EQ(AsText(Null), u"!80020005");
}

TEST_F(AutomationTest, BooleansDoublesAndByReference)
{
    struct Case {
        VARIANT Source;
        VARTYPE Vt;
        HRESULT Hr;
        double Expected;
    } Cases[] = {
        {Text(u"TRUE"), VT_BOOL, S_OK, -1},
        {Text(u"false"), VT_BOOL, S_OK, 0},
        {Text(u"7"), VT_BOOL, S_OK, -1},
        {Text(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, 0},
        {Number(VT_BOOL, 1), VT_I4, S_OK, -1},
        {Number(VT_I4, 3), VT_R8, S_OK, 3},
        {Text(u"0.25"), VT_R8, S_OK, 0.25},
        {Number(VT_R8, 1e40), VT_R4, DISP_E_OVERFLOW, 0},
        {Number(VT_R8, -0.5), VT_I4, S_OK, 0},
        {Number(VT_R8, 1.5), VT_UI1, S_OK, 2},
        {Number(VT_R8, 46372.5), VT_DATE, S_OK, 46372.5},
        {Number(VT_R8, 1e9), VT_DATE, DISP_E_OVERFLOW, 0},
        {Number(VT_I4, 5), VT_DISPATCH, DISP_E_TYPEMISMATCH, 0},
        {Number(VT_I4, 5), (VARTYPE)36, DISP_E_BADVARTYPE, 0},
    };
    for (Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << "from " << C.Source.vt << " to " << C.Vt);
        VARIANT Out;
        VariantInit(&Out);
        ASSERT_EQ(VariantChangeType(&Out, &C.Source, 0, C.Vt), C.Hr);
        if (C.Hr == S_OK) {
            VARIANT AsDouble;
            VariantInit(&AsDouble);
            ASSERT_EQ(VariantChangeType(&AsDouble, &Out, 0, VT_R8), S_OK);
            EXPECT_EQ(AsDouble.dblVal, C.Expected);
        }
        VariantClear(&C.Source);
        VariantClear(&Out);
    }

    // A by-reference source is read through its pointer, and a variant may
    // be converted in place.
    LONG Target = 99;
    VARIANT Ref;
    VariantInit(&Ref);
    Ref.vt = VT_BYREF | VT_I4;
    Ref.byref = &Target;
    EXPECT_EQ(AsText(Ref), u"99");
    VARIANT InPlace = Text(u"123");
    ASSERT_EQ(VariantChangeType(&InPlace, &InPlace, 0, VT_I4), S_OK);
    EXPECT_EQ(InPlace.vt, VT_I4);
    EXPECT_EQ(InPlace.lVal, 123);
}

VARIANT Currency(LONGLONG Units)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_CY;
    V.cyVal.int64 = Units;
    return V;
}

VARIANT Decimal(bool Negative, BYTE Scale, ULONG Hi, ULONGLONG Lo)
{
    VARIANT V;
    VariantInit(&V);
    V.decVal.scale = Scale;
    V.decVal.sign = Negative ? DECIMAL_NEG : 0;
    V.decVal.Hi32 = Hi;
    V.decVal.Lo64 = Lo;
    V.vt = VT_DECIMAL;
    return V;
}

// Currency and decimals convert exactly between themselves, texts and
// integers; doubles enter with 15 significant digits.
TEST_F(AutomationTest, CurrencyAndDecimalsAreExact)
{
    struct ToText {
        VARIANT Source;
        const char16_t* Expected;
    } Texts[] = {
        {Currency(15000), u"1.5"},
        {Currency(-12345), u"-1.2345"},
        {Currency(-5000), u"-0.5"},
        {Currency(70000), u"7"},
        {Decimal(false, 2, 0, 150), u"1.5"},
        {Decimal(true, 28, 0, 1), u"-0.0000000000000000000000000001"},
        {Decimal(false, 0, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFFull), u"79228162514264337593543950335"},
        {Decimal(false, 29, 0, 1), u"!80020008"},
    };
    for (const ToText& C : Texts)
        EXPECT_EQ(AsText(C.Source), C.Expected);

    // Integers round half to even; booleans and doubles read the value.
    struct Case {
        VARIANT Source;
        VARTYPE Vt;
        HRESULT Hr;
        double Expected;
    } Cases[] = {
        {Currency(25000), VT_I4, S_OK, 2},
        {Currency(35000), VT_I4, S_OK, 4},
        {Currency(-25001), VT_I4, S_OK, -3},
        {Decimal(false, 1, 0, 25), VT_I2, S_OK, 2},
        {Decimal(false, 0, 1, 0), VT_I4, DISP_E_OVERFLOW, 0},
        {Decimal(false, 0, 1, 0), VT_R8, S_OK, 18446744073709551616.0},
        {Currency(1), VT_BOOL, S_OK, -1},
        {Currency(0), VT_BOOL, S_OK, 0},
        {Currency(5000), VT_R8, S_OK, 0.5},
        {Number(VT_R8, 0.1), VT_CY, S_OK, 0.1},
        {Number(VT_R8, 1e20), VT_CY, DISP_E_OVERFLOW, 0},
        {Text(u"922337203685477.5807"), VT_CY, S_OK, 922337203685477.5807},
        {Text(u"922337203685477.5808"), VT_CY, DISP_E_OVERFLOW, 0},
        {Text(u"1.23456"), VT_CY, S_OK, 1.2346},
        {Text(u"1.23455"), VT_CY, S_OK, 1.2346},
        {Text(u"1.23465"), VT_CY, S_OK, 1.2346},
        {Text(u"many"), VT_CY, DISP_E_TYPEMISMATCH, 0},
        {Text(u"2.5e3"), VT_DECIMAL, S_OK, 2500},
        {Number(VT_I4, -7), VT_DECIMAL, S_OK, -7},
        {Text(u"1e40"), VT_DECIMAL, DISP_E_OVERFLOW, 0},
        {Currency(12345), VT_DECIMAL, S_OK, 1.2345},
    };
    for (Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << "from " << C.Source.vt << " to " << C.Vt);
        VARIANT Out;
        VariantInit(&Out);
        ASSERT_EQ(VariantChangeType(&Out, &C.Source, 0, C.Vt), C.Hr);
        if (C.Hr == S_OK) {
            VARIANT AsDouble;
            VariantInit(&AsDouble);
            ASSERT_EQ(VariantChangeType(&AsDouble, &Out, 0, VT_R8), S_OK);
            EXPECT_DOUBLE_EQ(AsDouble.dblVal, C.Expected);
        }
        VariantClear(&C.Source);
        VariantClear(&Out);
    }

    // The currency's units and the decimal's fields as they are stored.
    VARIANT Source = Text(u"-12.5"), Out;
    VariantInit(&Out);
    ASSERT_EQ(VariantChangeType(&Out, &Source, 0, VT_CY), S_OK);
    EXPECT_EQ(Out.cyVal.int64, -125000);
    ASSERT_EQ(VariantChangeType(&Out, &Source, 0, VT_DECIMAL), S_OK);
    EXPECT_EQ(Out.vt, VT_DECIMAL);
    EXPECT_EQ(Out.decVal.scale, 1);
    EXPECT_EQ(Out.decVal.sign, DECIMAL_NEG);
    EXPECT_EQ(Out.decVal.Hi32, 0u);
    EXPECT_EQ(Out.decVal.Lo64, 125u);
    VARIANT Copy;
    VariantInit(&Copy);
    ASSERT_EQ(VariantCopy(&Copy, &Out), S_OK);
    EXPECT_EQ(memcmp(&Copy.decVal, &Out.decVal, sizeof(DECIMAL)), 0);
    VariantClear(&Source);

    // By reference, a decimal is read through its pointer, and a variant
    // through the variant it points to.
    VARIANT Inner = Decimal(false, 3, 0, 4250);
    VARIANT Ref;
    VariantInit(&Ref);
    Ref.vt = VT_BYREF | VT_DECIMAL;
    Ref.byref = &Inner.decVal;
    EXPECT_EQ(AsText(Ref), u"4.25");
    Ref.vt = VT_BYREF | VT_VARIANT;
    Ref.pvarVal = &Inner;
    EXPECT_EQ(AsText(Ref), u"4.25");
    EXPECT_EQ(AsText(Ref, VARIANT_ALPHABOOL), u"4.25");
    VARIANT Flag;
    VariantInit(&Flag);
    Flag.vt = VT_BOOL;
    Flag.boolVal = VARIANT_TRUE;
    Ref.pvarVal = &Flag;
    EXPECT_EQ(AsText(Ref, VARIANT_ALPHABOOL), u"True");
    EXPECT_EQ(AsText(Ref), u"-1");
}

TEST_F(AutomationTest, DatesFromTexts)
{
    auto DateOf = [](int Y, int M, int D, int h = 0, int m = 0, int s = 0) {
        SYSTEMTIME St = {};
        St.wYear = (WORD)Y, St.wMonth = (WORD)M, St.wDay = (WORD)D;
        St.wHour = (WORD)h, St.wMinute = (WORD)m, St.wSecond = (WORD)s;
        DATE Date = 0;
        SystemTimeToVariantTime(&St, &Date);
        return Date;
    };
    struct Case {
        const char16_t* Text;
        HRESULT Hr;
        DATE Expected;
    } Cases[] = {
        {u"2026-12-16", S_OK, DateOf(2026, 12, 16)},
        {u"2026-12-16 07:22:49", S_OK, DateOf(2026, 12, 16, 7, 22, 49)},
        {u"2026-12-16T07:22", S_OK, DateOf(2026, 12, 16, 7, 22)},
        {u"12/16/2026 7:22:49 PM", S_OK, DateOf(2026, 12, 16, 19, 22, 49)},
        {u"12/16/2026 12:00 AM", S_OK, DateOf(2026, 12, 16)},
        {u"16.12.2026 23:59:59", S_OK, DateOf(2026, 12, 16, 23, 59, 59)},
        {u"16 Dec 2026", S_OK, DateOf(2026, 12, 16)},
        {u"Wed, 16 december 2026 10:00:00", S_OK, DateOf(2026, 12, 16, 10)},
        {u"Dec 16, 2026", S_OK, DateOf(2026, 12, 16)},
        {u"1/2/29", S_OK, DateOf(2029, 1, 2)},
        {u"1/2/30", S_OK, DateOf(1930, 1, 2)},
        {u"18:00", S_OK, 0.75},
        {u"2/29/2025", DISP_E_TYPEMISMATCH, 0},
        {u"13/1/2026", DISP_E_TYPEMISMATCH, 0},
        {u"2026-12-16 24:00", DISP_E_TYPEMISMATCH, 0},
        {u"13:00 PM", DISP_E_TYPEMISMATCH, 0},
        {u"1/1/0050", DISP_E_OVERFLOW, 0},
        {u"tomorrow", DISP_E_TYPEMISMATCH, 0},
        {u"2026-12-16 extra", DISP_E_TYPEMISMATCH, 0},
        {u"", DISP_E_TYPEMISMATCH, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Text, C.Text + wcslen(C.Text)));
        DATE Date = -1;
        EXPECT_EQ(VarDateFromStr(C.Text, LOCALE_USER_DEFAULT, 0, &Date), C.Hr);
        if (C.Hr == S_OK) {
            EXPECT_NEAR(Date, C.Expected, 1e-9);
        }
    }
    // A text converts to a date the same way.
    VARIANT Source = Text(u"16 Dec 2026"), Out;
    VariantInit(&Out);
    ASSERT_EQ(VariantChangeType(&Out, &Source, 0, VT_DATE), S_OK);
    EXPECT_EQ(Out.date, DateOf(2026, 12, 16));
    VariantClear(&Source);
}

TEST_F(AutomationTest, TextConcatenation)
{
    BSTR Left = SysAllocString(u"Lumen"), Right = SysAllocStringLen(u"a\0b", 3), Out = NULL;
    ASSERT_EQ(VarBstrCat(Left, Right, &Out), S_OK);
    EXPECT_EQ(std::u16string(Out, SysStringLen(Out)), std::u16string(u"Lumena\0b", 8));
    SysFreeString(Out);
    ASSERT_EQ(VarBstrCat(NULL, Left, &Out), S_OK);
    EXPECT_EQ(std::u16string(Out), u"Lumen");
    SysFreeString(Out);
    ASSERT_EQ(VarBstrCat(NULL, NULL, &Out), S_OK);
    EXPECT_NE(Out, nullptr);
    EXPECT_EQ(SysStringLen(Out), 0u);
    SysFreeString(Out);
    Win32Test_FailAllocations(1);
    EXPECT_EQ(VarBstrCat(Left, Right, &Out), E_OUTOFMEMORY);
    EXPECT_EQ(VarBstrCat(Left, Right, NULL), E_INVALIDARG);
    SysFreeString(Left);
    SysFreeString(Right);
}

struct Counted : IUnknown {
    ULONG Refs = 1;
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override { return --Refs; }
};

TEST_F(AutomationTest, ArraysOfTextsAndVariantsOwnTheirElements)
{
    SAFEARRAY* Texts = SafeArrayCreateVector(VT_BSTR, 1, 3);
    ASSERT_NE(Texts, nullptr);
    EXPECT_EQ(Texts->fFeatures & FADF_BSTR, FADF_BSTR);
    VARTYPE Vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(Texts, &Vt), S_OK);
    EXPECT_EQ(Vt, VT_BSTR);
    LONG Low = 0, High = 0;
    EXPECT_EQ(SafeArrayGetLBound(Texts, 1, &Low), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(Texts, 1, &High), S_OK);
    EXPECT_EQ(Low, 1);
    EXPECT_EQ(High, 3);
    EXPECT_EQ(SafeArrayGetUBound(Texts, 2, &High), DISP_E_BADINDEX);

    BSTR Mine = SysAllocString(u"zwei");
    LONG Index = 2;
    ASSERT_EQ(SafeArrayPutElement(Texts, &Index, Mine), S_OK);
    SysFreeString(Mine);    // the array keeps its own copy
    BSTR Back = NULL;
    ASSERT_EQ(SafeArrayGetElement(Texts, &Index, &Back), S_OK);
    EXPECT_EQ(std::u16string(Back), u"zwei");
    SysFreeString(Back);
    Index = 1;
    ASSERT_EQ(SafeArrayGetElement(Texts, &Index, &Back), S_OK);
    EXPECT_EQ(Back, nullptr);
    for (LONG Outside : {0, 4}) {
        Index = Outside;
        EXPECT_EQ(SafeArrayGetElement(Texts, &Index, &Back), DISP_E_BADINDEX);
    }

    SAFEARRAY* Variants = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    ASSERT_NE(Variants, nullptr);
    Counted Object;
    VARIANT Element;
    VariantInit(&Element);
    Element.vt = VT_UNKNOWN;
    Element.punkVal = &Object;
    Index = 0;
    ASSERT_EQ(SafeArrayPutElement(Variants, &Index, &Element), S_OK);
    EXPECT_EQ(Object.Refs, 2u);
    VARIANT Nested;
    VariantInit(&Nested);
    Nested.vt = VT_ARRAY | VT_BSTR;
    Nested.parray = Texts;
    Index = 1;
    ASSERT_EQ(SafeArrayPutElement(Variants, &Index, &Nested), S_OK);    // a deep copy
    ASSERT_EQ(VariantClear(&Nested), S_OK);

    SAFEARRAY* Copy = NULL;
    ASSERT_EQ(SafeArrayCopy(Variants, &Copy), S_OK);
    EXPECT_EQ(Object.Refs, 3u);
    VARIANT Got;
    VariantInit(&Got);
    ASSERT_EQ(SafeArrayGetElement(Copy, &Index, &Got), S_OK);
    ASSERT_EQ(Got.vt, VT_ARRAY | VT_BSTR);
    LONG Two = 2;
    ASSERT_EQ(SafeArrayGetElement(Got.parray, &Two, &Back), S_OK);
    EXPECT_EQ(std::u16string(Back), u"zwei");
    SysFreeString(Back);
    VariantClear(&Got);

    EXPECT_EQ(SafeArrayLock(Copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(Copy), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnlock(Copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(Copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(Variants), S_OK);
    EXPECT_EQ(Object.Refs, 1u);
}

TEST_F(AutomationTest, StorageMediumReleaseFreesWhatItHolds)
{
    struct Releaser : Counted {};
    Releaser Owner;
    STGMEDIUM Medium = {};
    Medium.tymed = TYMED_HGLOBAL;
    Medium.hGlobal = GlobalAlloc(GMEM_MOVEABLE, 16);
    Medium.pUnkForRelease = &Owner;
    Owner.AddRef();
    HGLOBAL Block = Medium.hGlobal;
    ReleaseStgMedium(&Medium);
    EXPECT_EQ(Owner.Refs, 1u);    // the owner frees the block, not the call
    EXPECT_EQ(Medium.tymed, (DWORD)TYMED_NULL);
    EXPECT_EQ(GlobalFree(Block), nullptr);

    IStream* Stream = NULL;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &Stream), S_OK);
    Stream->AddRef();
    Medium = {};
    Medium.tymed = TYMED_ISTREAM;
    Medium.pstm = Stream;
    ReleaseStgMedium(&Medium);
    EXPECT_EQ(Stream->Release(), 0u);

    HANDLE File = CreateFileW(u"C:\\medium.txt", GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    CloseHandle(File);
    Medium = {};
    Medium.tymed = TYMED_FILE;
    Medium.lpszFileName = (LPOLESTR)CoTaskMemAlloc(sizeof(u"C:\\medium.txt"));
    memcpy(Medium.lpszFileName, u"C:\\medium.txt", sizeof(u"C:\\medium.txt"));
    ReleaseStgMedium(&Medium);
    EXPECT_EQ(GetFileAttributesW(u"C:\\medium.txt"), INVALID_FILE_ATTRIBUTES);
}
}
