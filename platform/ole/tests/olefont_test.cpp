// OLE fonts: the drawing font of a description has the height its size
// gives at 96 dpi (or the ratio set), the properties read and change
// through IFont and through IDispatch, and a change replaces the drawing
// font unless it is held.
#include "ole/olefont.h"

#include "testing/plvtest.h"

#include <string>

namespace {
class OleFontTest : public PlvRootTest {};

// Desc borrows Name without copying it, so the string must outlive the description; the tests here
// pass literals. The const_cast is needed because FONTDESC declares its name as writable. Weight
// and charset start at 0 and the three flags at FALSE, so a test sets just what it wants to
// differ.
FONTDESC Description(const OLECHAR* Name, LONGLONG Size)
{
    // As a caller built for 32 bits fills it.
    FONTDESC Desc = {32, const_cast<LPOLESTR>(Name), {}, 0, 0, FALSE, FALSE, FALSE};
    // A CY counts ten-thousandths, so 80000 stands for 8 points and 75000 for 7.5.
    Desc.cySize.int64 = Size;
    return Desc;
}

// Reads back what GDI holds for the font's current handle. The handle stays the property of the
// font object, so it is not deleted here.
LOGFONTW LogOf(IFont* Font)
{
    HFONT Handle = NULL;
    LOGFONTW Log = {};
    // GetObjectW returns the number of bytes stored, so a short answer counts as a failure too.
    // The height 12345 is one no test expects, which makes the failure show up in the caller's
    // height check.
    if (Font->get_hFont(&Handle) != S_OK || GetObjectW(Handle, sizeof Log, &Log) != (int)sizeof Log)
        Log.lfHeight = 12345;
    return Log;
}

TEST_F(OleFontTest, TheDrawingFontHasTheHeightOfTheSizeAtTheRatio)
{
    // The height is size x Logical / 72, rounded to the nearest pixel and made negative, as GDI
    // wants it for a character height. With 80000 at 96 that is 8 x 96 / 72 = 10.67, so -11; at
    // 192 it is 21.33, so -21. A Himetric of 2540 is one inch in hundredths of a millimetre.
    struct Case {
        LONGLONG Size;    // points x 10000
        LONG Logical, Himetric;
        LONG Height;
    } Cases[] = {
        {80000, 96, 2540, -11}, {90000, 96, 2540, -12}, {100000, 96, 2540, -13}, {75000, 96, 2540, -10},
        {120000, 96, 2540, -16}, {100000, 72, 2540, -10}, {80000, 192, 2540, -21}, {0, 96, 2540, 0},
    };
    for (const Case& C : Cases) {
        FONTDESC Desc = Description(u"Tahoma", C.Size);
        IFontDisp* Disp = nullptr;
        ASSERT_EQ(OleCreateFontIndirect(&Desc, IID_IFontDisp, (void**)&Disp), S_OK);
        IFont* Font = nullptr;
        ASSERT_EQ(Disp->QueryInterface(IID_IFont, (void**)&Font), S_OK);
        // Both interfaces belong to one object, so the reference taken through IFont keeps it
        // alive after this release.
        Disp->Release();
        // Rows at 96 leave SetRatio uncalled and so check the ratio a new font starts with.
        if (C.Logical != 96) {
            ASSERT_EQ(Font->SetRatio(C.Logical, C.Himetric), S_OK);
        }
        LOGFONTW Log = LogOf(Font);
        EXPECT_EQ(Log.lfHeight, C.Height) << C.Size << " at " << C.Logical;
        EXPECT_EQ(std::u16string(Log.lfFaceName), u"Tahoma");
        EXPECT_EQ(Log.lfWeight, 0);
        // The four fields are unsigned bytes, so their sum is 0 just when all of them are 0.
        EXPECT_EQ(Log.lfItalic + Log.lfUnderline + Log.lfStrikeOut + Log.lfCharSet, 0);
        Font->Release();
    }
    EXPECT_EQ(OleCreateFontIndirect(NULL, IID_IFont, (void**)&Cases), E_POINTER);
    // The description is acceptable here, so the refusal comes from the interface asked for, and
    // the pointer must still be null afterwards.
    FONTDESC Desc = Description(u"Tahoma", 1);
    IUnknown* None = nullptr;
    EXPECT_EQ(OleCreateFontIndirect(&Desc, IID_IStream, (void**)&None), E_NOINTERFACE);
    EXPECT_EQ(None, nullptr);
}

TEST_F(OleFontTest, PropertiesReadAndChangeThroughIDispatch)
{
    FONTDESC Desc = Description(u"Arial", 80000);
    Desc.fItalic = TRUE;
    IFontDisp* Disp = nullptr;
    ASSERT_EQ(OleCreateFontIndirect(&Desc, IID_IFontDisp, (void**)&Disp), S_OK);
    IFont* Font = nullptr;
    ASSERT_EQ(Disp->QueryInterface(IID_IFont, (void**)&Font), S_OK);

    // Looks the name up first and invokes with the id found. A failed lookup is returned as it is,
    // which is how "Colour" gives DISP_E_UNKNOWNNAME. The calls below vary the letter case to show
    // that the lookup ignores it.
    auto Get = [&](const OLECHAR* Name, VARIANT& Out) {
        DISPID Id = DISPID_UNKNOWN;
        LPOLESTR Names[] = {const_cast<LPOLESTR>(Name)};
        HRESULT Hr = Disp->GetIDsOfNames(IID_NULL, Names, 1, 0, &Id);
        DISPPARAMS None = {NULL, NULL, 0, 0};
        return FAILED(Hr) ? Hr : Disp->Invoke(Id, IID_NULL, 0, DISPATCH_PROPERTYGET, &None, &Out, NULL, NULL);
    };
    // A property put must pass its new value as an argument named DISPID_PROPERTYPUT, hence one
    // argument and one named argument. The caller still owns whatever Value points to.
    auto Put = [&](DISPID Id, VARIANT Value) {
        DISPID Named = DISPID_PROPERTYPUT;
        DISPPARAMS Params = {&Value, &Named, 1, 1};
        return Disp->Invoke(Id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &Params, NULL, NULL, NULL);
    };
    VARIANT V;
    ASSERT_EQ(Get(u"name", V), S_OK);
    EXPECT_EQ(V.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(V.bstrVal), u"Arial");
    // The string belongs to the caller and must be freed before V is used again. The currency and
    // boolean results that follow own no memory, so they need no clearing.
    VariantClear(&V);
    ASSERT_EQ(Get(u"Size", V), S_OK);
    EXPECT_TRUE(V.vt == VT_CY && V.cyVal.int64 == 80000);
    ASSERT_EQ(Get(u"ITALIC", V), S_OK);
    // TRUE in the description is 1, but an automation boolean has to come back as VARIANT_TRUE,
    // which is -1.
    EXPECT_TRUE(V.vt == VT_BOOL && V.boolVal == VARIANT_TRUE);
    EXPECT_EQ(Get(u"Colour", V), DISP_E_UNKNOWNNAME);

    struct Case {
        const char* What;
        DISPID Id;
        VARTYPE Type;
        LONGLONG Value;
    } Puts[] = {
        {"size from a number of points", DISPID_FONT_SIZE, VT_I4, 10},
        {"bold from a number", DISPID_FONT_BOLD, VT_I4, 1},
        {"charset", DISPID_FONT_CHARSET, VT_I2, 2},
        {"underline", DISPID_FONT_UNDER, VT_BOOL, VARIANT_TRUE},
    };
    for (const Case& C : Puts) {
        VARIANT Value;
        VariantInit(&Value);
        Value.vt = C.Type;
        // All members of the union start at the same address, so on a little-endian machine the
        // low bytes of llVal serve as lVal, iVal or boolVal, whichever Type selects.
        Value.llVal = C.Value;
        EXPECT_EQ(Put(C.Id, Value), S_OK) << C.What;
    }
    // The values put through IDispatch are read through IFont, so both must work on the same
    // state. The 10 points given as VT_I4 arrive as 100000, and bold set from 1 moves the weight
    // to FW_BOLD.
    CY Size;
    SHORT Weight = 0, Charset = 0;
    BOOL Bold = FALSE, Underline = FALSE;
    EXPECT_EQ(Font->get_Size(&Size), S_OK);
    EXPECT_EQ(Size.int64, 100000);
    EXPECT_EQ(Font->get_Weight(&Weight), S_OK);
    EXPECT_EQ(Weight, FW_BOLD);
    EXPECT_EQ(Font->get_Bold(&Bold), S_OK);
    EXPECT_TRUE(Bold);
    EXPECT_EQ(Font->get_Charset(&Charset), S_OK);
    EXPECT_EQ(Charset, 2);
    EXPECT_EQ(Font->get_Underline(&Underline), S_OK);
    EXPECT_TRUE(Underline);
    // 10 points at 96 dpi are 13.33 pixels, hence -13. Italic was set in the description and has
    // to survive the four changes.
    LOGFONTW Log = LogOf(Font);
    EXPECT_TRUE(Log.lfHeight == -13 && Log.lfWeight == FW_BOLD && Log.lfItalic && Log.lfUnderline &&
                Log.lfCharSet == 2);

    VARIANT Text;
    VariantInit(&Text);
    Text.vt = VT_BSTR;
    Text.bstrVal = SysAllocString(u"heavy");
    EXPECT_EQ(Put(DISPID_FONT_WEIGHT, Text), DISP_E_TYPEMISMATCH);
    // Clearing leaves Text as VT_EMPTY, and the next put passes it so; the unknown id 99 must
    // decide that answer, not the value.
    VariantClear(&Text);
    EXPECT_EQ(Put(99, Text), DISP_E_MEMBERNOTFOUND);
    DISPPARAMS Empty = {NULL, NULL, 0, 0};
    EXPECT_EQ(Disp->Invoke(DISPID_FONT_SIZE, IID_NULL, 0, DISPATCH_PROPERTYPUT, &Empty, NULL, NULL, NULL),
              DISP_E_BADPARAMCOUNT);
    Font->Release();
    Disp->Release();
}

TEST_F(OleFontTest, AChangeReplacesTheDrawingFontUnlessItIsHeld)
{
    FONTDESC Desc = Description(u"Tahoma", 80000);
    IFont* Font = nullptr;
    ASSERT_EQ(OleCreateFontIndirect(&Desc, IID_IFont, (void**)&Font), S_OK);
    HFONT First = NULL, Again = NULL;
    ASSERT_EQ(Font->get_hFont(&First), S_OK);
    ASSERT_EQ(Font->get_hFont(&Again), S_OK);
    // With no change in between, the second call must return the handle already made, not a new
    // one.
    EXPECT_EQ(First, Again);

    IFont* Copy = nullptr;
    ASSERT_EQ(Font->Clone(&Copy), S_OK);
    EXPECT_EQ(Font->IsEqual(Copy), S_OK);
    ASSERT_EQ(Copy->put_Italic(TRUE), S_OK);
    EXPECT_EQ(Font->IsEqual(Copy), S_FALSE);
    // A ratio of the same value is the same font.
    ASSERT_EQ(Copy->put_Italic(FALSE), S_OK);
    // 192 / 5080 equals 96 / 2540, so IsEqual has to compare the quotients and not the two numbers
    // one by one.
    ASSERT_EQ(Copy->SetRatio(192, 5080), S_OK);
    EXPECT_EQ(Font->IsEqual(Copy), S_OK);
    EXPECT_EQ(Copy->SetRatio(0, 5080), E_INVALIDARG);

    // Unheld, the old drawing font goes with the change.
    ASSERT_EQ(Font->put_Weight(FW_BOLD), S_OK);
    // GetObjectType returns 0 for a handle that no longer names an object, which is how this test
    // sees that a font was deleted.
    EXPECT_EQ(GetObjectType(First), 0u);
    HFONT Bold = NULL;
    ASSERT_EQ(Font->get_hFont(&Bold), S_OK);
    EXPECT_EQ(GetObjectType(Bold), (DWORD)OBJ_FONT);

    // Held, it stays until its release.
    ASSERT_EQ(Font->AddRefHfont(Bold), S_OK);
    BSTR Name = SysAllocString(u"Verdana");
    ASSERT_EQ(Font->put_Name(Name), S_OK);
    SysFreeString(Name);
    EXPECT_EQ(GetObjectType(Bold), (DWORD)OBJ_FONT);
    HFONT Renamed = NULL;
    ASSERT_EQ(Font->get_hFont(&Renamed), S_OK);
    EXPECT_NE(Renamed, Bold);
    EXPECT_EQ(std::u16string(LogOf(Font).lfFaceName), u"Verdana");
    // Bold is no longer the current drawing font, so giving up its one hold deletes it at once.
    // The font then no longer knows the handle, and a second release is refused.
    EXPECT_EQ(Font->ReleaseHfont(Bold), S_OK);
    EXPECT_EQ(GetObjectType(Bold), 0u);
    EXPECT_EQ(Font->ReleaseHfont(Bold), E_INVALIDARG);
    // Foreign is a live handle but was made by Copy. A font accepts holds on its own drawing fonts
    // and refuses others, and Foreign lasts until Copy itself is released.
    HFONT Foreign = NULL;
    ASSERT_EQ(Copy->get_hFont(&Foreign), S_OK);
    EXPECT_EQ(Font->AddRefHfont(Foreign), E_INVALIDARG);

    // The font's end takes its drawing fonts.
    Font->Release();
    EXPECT_EQ(GetObjectType(Renamed), 0u);
    Copy->Release();
    EXPECT_EQ(GetObjectType(Foreign), 0u);
}
}
