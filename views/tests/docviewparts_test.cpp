// What the document view's rows and panel are made of: the description of
// a content type from its registration, the icon cache's capacity, the
// message panel's lines where a person reads them, and the ambients a
// view gives the controls it hosts.
#include "views/ambientproperty.h"
#include "views/docviewrows.h"
#include "views/messagepanel.h"

#include "itemcat.h"

#include "support/bstring.h"
#include "support/comptr.h"

#include "gdi/gdi.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

namespace {

class DocViewPartsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Starts at -1 so that a registration run that reports no exit status fails the assertion
        // below.
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "ITEMCAT.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
    }
    // The creation is checked with EXPECT because the ASSERT macros can only be used in functions
    // that return void.
    static LvComPtr<IItemObj> NewItem(const WCHAR* mimeType, const WCHAR* title = u"")
    {
        LvComPtr<IItemObj> Item;
        EXPECT_EQ(CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Item.PutVoid()), S_OK);
        LvBstr Type(mimeType), Title(title);
        Item->put_MimeType(Type.Get());
        Item->put_Title(Title.Get());
        return Item;
    }
    // A NULL name writes the key's default value. An existing key is opened, not replaced, so
    // several values can go under one key in separate calls.
    static void ClassesValue(const WCHAR* key, const WCHAR* name, const WCHAR* value)
    {
        HKEY Key = NULL;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key, 0, NULL, 0, KEY_WRITE, NULL, &Key, NULL), ERROR_SUCCESS);
        // The size is in bytes and includes the terminating null: ".xyz" gives (4 + 1) * 2 = 10.
        RegSetValueExW(Key, name, 0, REG_SZ, (const BYTE*)value,
                       (DWORD)((std::char_traits<WCHAR>::length(value) + 1) * sizeof(WCHAR)));
        RegCloseKey(Key);
    }
};

TEST_F(DocViewPartsTest, AContentTypeIsDescribedByItsRegistration)
{
    ClassesValue(u"MIME\\Database\\Content Type\\application/x-named", NULL, u"Named Kind");
    // This type is described in three steps: its Extension value gives .xyz, the default value of
    // .xyz gives xyzfile, and the default value of xyzfile gives the text "XYZ Document". The
    // orphan type below stops after the first step, because .nothing has no key.
    ClassesValue(u"MIME\\Database\\Content Type\\application/x-ext", u"Extension", u".xyz");
    ClassesValue(u".xyz", NULL, u"xyzfile");
    ClassesValue(u"xyzfile", NULL, u"XYZ Document");
    ClassesValue(u"MIME\\Database\\Content Type\\application/x-orphan", u"Extension", u".nothing");
    struct Case {
        const WCHAR* Type;
        const WCHAR* Text;
    };
    // A registered name is quoted and followed by "format". When the lookup finds no name, the
    // type itself is quoted and followed by "data format". The empty type and
    // application/octet-stream have fixed texts without quotes.
    const Case Cases[] = {
        {u"", u"unknown data format"},
        {u"application/octet-stream", u"binary data format"},
        {u"application/x-named", u"'Named Kind' format"},
        {u"application/x-ext", u"'XYZ Document' format"},
        {u"application/x-orphan", u"'application/x-orphan' data format"},
        {u"application/x-unheard-of", u"'application/x-unheard-of' data format"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(DescribeFormat(NewItem(C.Type).Get()), C.Text);
}

TEST_F(DocViewPartsTest, AFullIconCacheGivesTheDefaultIcon)
{
    ItemIconCache Cache;
    LvComPtr<IItemObj> Item = NewItem(u"text/plain");
    // Entries are numbered from 1 because 0 stands for the default icon. The same item is added
    // each time with a different number, 1001 for entry 1 and 1002 for entry 2, and each call gets
    // an entry of its own.
    for (int i = 1; i <= ItemIconCache::Capacity; i++)
        ASSERT_EQ(Cache.Add(Item.Get(), Item.Get(), 1000 + i), i);
    // 999 was not used in the loop, so this can't be answered with an existing entry. With no room
    // left, the result is 0, the entry of the default icon, not an error code.
    EXPECT_EQ(Cache.Add(Item.Get(), Item.Get(), 999), 0) << "full";
    HIMAGELIST Images = ImageList_Create(16, 16, ILC_MASK, 4, 4);
    // A type the full cache has no room for takes entry 0, the default
    // icon, added once.
    EXPECT_EQ(Cache.Lookup(NewItem(u"").Get()), 0);
    // The first request puts the default icon into the list. The second must find it there again,
    // which is why the list still holds one image afterwards.
    int Default = Cache.ImageIndex(0, Images);
    EXPECT_EQ(Default, 0);
    EXPECT_EQ(Cache.ImageIndex(0, Images), Default);
    EXPECT_EQ(ImageList_GetImageCount(Images), 1);
    // An entry whose picture is no icon has no image.
    EXPECT_EQ(Cache.ImageIndex(1, Images), -1);
    Cache.Clear();
    EXPECT_EQ(Cache.Count(), 0);
    ImageList_Destroy(Images);
}

// Each case paints the same window anew and then compares the text recorded for it with the
// expected lines, including position, colour and font.
TEST_F(DocViewPartsTest, ThePanelWritesItsLinesBelowEachOther)
{
    HWND Window = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 200, NULL, NULL, NULL, NULL);
    ASSERT_NE(Window, nullptr);
    LvComPtr<IItemObj> Item = NewItem(u"text/plain", u"Design.txt");
    struct Case {
        UINT Text, Error;
        bool WithItem;
        const WCHAR* ErrorText;
        std::vector<std::pair<int, std::u16string>> Lines;    // baseline y, text
    };
    // Baselines are 16 apart. The item line stands at 48, not 32, which leaves one line empty
    // below the message, and the error text follows at 64. An empty error text drops its line
    // altogether.
    const Case Cases[] = {
        {7077, 0, false, nullptr, {{16, u"No items were found."}}},
        {0, 6981, true, u"server gone",
         {{16, u"Version history could not be obtained."}, {48, u"Item: Design.txt"}, {64, u"Error: server gone"}}},
        {0, 6981, true, u"", {{16, u"Version history could not be obtained."}, {48, u"Item: Design.txt"}}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Lines[0].second.size());
        // BeginPaint clips to the invalid area. Without this call the second and third cases would
        // have nothing left to paint, since EndPaint has validated the window.
        InvalidateRect(Window, NULL, TRUE);
        PAINTSTRUCT Paint;
        HDC Dc = BeginPaint(Window, &Paint);
        RECT Area = {0, 0, 400, 200};
        EXPECT_EQ(DrawMessagePanel(Dc, Area, C.Text, C.Error, C.WithItem ? Item.Get() : nullptr, C.ErrorText, 0), 0);
        EndPaint(Window, &Paint);
        std::vector<GDITEST_TEXTRUN> Runs = GdiTest_WindowText(Window);
        // Must stop the test on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(Runs.size(), C.Lines.size());
        for (size_t i = 0; i < Runs.size(); i++) {
            EXPECT_EQ(Runs[i].Text, C.Lines[i].second);
            EXPECT_EQ(Runs[i].X, 16);
            // Drawn on its baseline: the line's top lies the ascent above it.
            EXPECT_LT(Runs[i].Y, C.Lines[i].first);
            EXPECT_EQ(Runs[i].Color, GetSysColor(COLOR_BTNSHADOW));
            EXPECT_EQ(Runs[i].Background, CLR_INVALID);
            EXPECT_EQ(std::u16string(Runs[i].Font.lfFaceName), u"Tahoma");
        }
    }
    DestroyWindow(Window);
}

// A view of the frame with no item of its own.
class BareView : public CItemPaneViewT<ILvItemDocView, IID_ILvItemDocView> {
public:
    BareView() : CItemPaneViewT(CLSID_LvItemDocView, DIID__ILvItemDocViewEvents, Rules) {}
    // Both setters refuse, so the view can't be given an item or a folder and its ambients come
    // from its own properties or from fixed answers.
    HRESULT put_ItemObject(IDispatch*) override { return E_NOTIMPL; }
    HRESULT put_Folder(VARIANT) override { return E_NOTIMPL; }

private:
    // Static, because the base class constructor takes the rules before this object's own members
    // exist. The last number in Rules is the length of Persisted.
    static constexpr DWORD Persisted[] = {StockBackColor};
    static constexpr ItemPaneViewRules Rules = {TRUE, FALSE, Persisted, 1};
};

TEST_F(DocViewPartsTest, TheAmbientsComeFromTheViewOrAreThoseOfAContainerInUserMode)
{
    LvComPtr<BareView> View;
    View.Attach(new BareView);
    // The two colours differ in each byte, so mixing them up or reversing their byte order would
    // show in the answers.
    ASSERT_EQ(View->PutBackColor(0x123456), S_OK);
    ASSERT_EQ(View->PutForeColor(0x654321), S_OK);
    LvBstr Caption(u"Versions");
    ASSERT_EQ(View->PutCaption(Caption.Get()), S_OK);
    struct Case {
        DISPID Id;
        HRESULT Answer;
        VARTYPE Type;
        LONG Number;
    };
    // The first two answers are the colours set above, and the other successful ones are fixed.
    // -700 and -717 lie just outside the range from -701 to -716 and are refused with an empty
    // value.
    const Case Cases[] = {
        {-701, S_OK, VT_I4, 0x123456}, {-704, S_OK, VT_I4, 0x654321}, {-705, S_OK, VT_I4, 0x400},
        {-709, S_OK, VT_BOOL, VARIANT_TRUE}, {-710, S_OK, VT_BOOL, VARIANT_FALSE},
        {-711, S_OK, VT_BOOL, VARIANT_FALSE}, {-715, S_OK, VT_BOOL, VARIANT_TRUE}, {-716, S_OK, VT_I4, 1},
        {-700, DISP_E_MEMBERNOTFOUND, VT_EMPTY, 0}, {-717, DISP_E_MEMBERNOTFOUND, VT_EMPTY, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Id);
        // Left uninitialized on purpose: the call has to set the type even when it refuses, since
        // VariantClear below relies on it.
        VARIANT Value;
        EXPECT_EQ(AnswerAmbientProperty(View.Get(), C.Id, &Value), C.Answer);
        EXPECT_EQ(Value.vt, C.Type);
        if (C.Type == VT_I4) {
            EXPECT_EQ(Value.lVal, C.Number);
        }
        if (C.Type == VT_BOOL) {
            // VARIANT_TRUE is -1, which the table holds as a LONG, so it is narrowed again for the
            // comparison.
            EXPECT_EQ(Value.boolVal, (VARIANT_BOOL)C.Number);
        }
        VariantClear(&Value);
    }
    // The caption is tested apart from the table because its answer is a string, which
    // VariantClear frees once it has been compared.
    VARIANT Name;
    ASSERT_EQ(AnswerAmbientProperty(View.Get(), -702, &Name), S_OK);
    EXPECT_EQ(std::u16string(Name.bstrVal), u"Versions");
    VariantClear(&Name);
}

}  // namespace
