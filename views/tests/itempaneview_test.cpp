// The views' shared frame on a view of the shared interface: the stock
// properties and their refusals, ReadOnly's one bit, the server binding's
// rules, and the extent with the stock properties saved and loaded again.
#include "views/itempaneview.h"

#include "support/bstring.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// NewView hands this array to the rules along with its count. It has static storage, so it
// outlives the views made from it.
const DWORD DocViewStock[] = {StockBackColor, StockForeColor, StockBorderStyle, StockBorderVisible, StockCaption,
                              StockFont};

// A minimal concrete view on which the shared frame can be tested. Its item and folder setters
// refuse everything, so no item is ever bound through them.
class TestView : public CItemPaneViewT<ILvItemDocView, IID_ILvItemDocView> {
public:
    explicit TestView(const ItemPaneViewRules& rules)
        : CItemPaneViewT(CLSID_LvItemDocView, DIID__ILvItemDocViewEvents, rules)
    {
    }
    HRESULT put_ItemObject(IDispatch* newVal) override { return E_NOTIMPL; }
    HRESULT put_Folder(VARIANT newVal) override { return E_NOTIMPL; }
};

// A property-change sink that refuses the edits of one dispid.
class Sink : public IPropertyNotifySink {
public:
    // 0 matches none of the properties changed here, so a sink left as it is refuses nothing.
    DISPID Refused = 0;
    // Asked records each request, even a refused one, while Changed records what was announced;
    // comparing the two shows where an edit stopped.
    std::vector<DISPID> Changed, Asked;
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid != IID_IUnknown && riid != IID_IPropertyNotifySink)
            return E_NOINTERFACE;
        *ppv = static_cast<IPropertyNotifySink*>(this);
        return S_OK;
    }
    // The counts are fixed because the sink lives on the test's stack and must not delete itself.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OnChanged(DISPID id) override
    {
        Changed.push_back(id);
        return S_OK;
    }
    HRESULT OnRequestEdit(DISPID id) override
    {
        Asked.push_back(id);
        // S_FALSE is how a sink refuses an edit; S_OK lets it go ahead.
        return id == Refused ? S_FALSE : S_OK;
    }
};

LvComPtr<TestView> NewView(BOOL storesBackColor, BOOL notify)
{
    LvComPtr<TestView> View;
    // The count is the array's size divided by that of one element, here 6, so it follows the list
    // when that changes.
    View.Attach(new TestView({storesBackColor, notify, DocViewStock, sizeof DocViewStock / sizeof DocViewStock[0]}));
    return View;
}

TEST(ItemPaneViewTest, ReadOnlyKeepsOneBitAndTheBindingFollowsItsRules)
{
    LvComPtr<TestView> View = NewView(TRUE, FALSE);
    const struct {
        // Only the lowest bit of the value counts, and it is read back as 0 or -1: 2 has the bit
        // clear and gives 0, while 3 has it set and gives -1.
        LONG Put, Got;
    } Bits[] = {{2, 0}, {3, -1}, {1, -1}, {0, 0}};
    for (const auto& B : Bits) {
        LONG Got = 99;
        EXPECT_EQ(View->put_ReadOnly(B.Put), S_OK);
        EXPECT_EQ(View->get_ReadOnly(&Got), S_OK);
        EXPECT_EQ(Got, B.Got) << B.Put;
    }
    LvComPtr<IDispatch> Server;
    EXPECT_EQ(View->put_Server(NULL), E_INVALIDARG);
    EXPECT_EQ(View->get_Server(Server.Put()), E_FAIL) << "no server and no item";
    EXPECT_EQ(View->get_ItemObject(Server.Put()), E_FAIL);
    VARIANT Folder;
    VariantInit(&Folder);
    EXPECT_EQ(View->get_Folder(&Folder), E_NOTIMPL);
    for (HRESULT Hr : {View->get_BackColor(NULL), View->get_Caption(NULL), View->get_Font(NULL),
                       View->get_BorderVisible(NULL), View->get_ReadOnly(NULL), View->get_Window(NULL)})
        EXPECT_EQ(Hr, E_POINTER);
    // Starting at 1 shows that the call really writes 0.
    LONG Window = 1;
    EXPECT_EQ(View->get_Window(&Window), S_OK);
    EXPECT_EQ(Window, 0) << "no window before in-place activation";
}

TEST(ItemPaneViewTest, APropertyChangeSinkMayRefuseAndFrozenEventsAskNobody)
{
    LvComPtr<TestView> View = NewView(TRUE, TRUE);
    LvComPtr<IConnectionPoint> Point;
    ASSERT_EQ(View->FindConnectionPoint(IID_IPropertyNotifySink, Point.Put()), S_OK);
    Sink Listener;
    Listener.Refused = DISPID_FORECOLOR;
    DWORD Cookie = 0;
    ASSERT_EQ(Point->Advise(&Listener, &Cookie), S_OK);
    // The sink's refusal reaches the caller as S_FALSE, which is not a failure code, so a FAILED
    // check would miss it.
    EXPECT_EQ(View->put_ForeColor(0x123456), S_FALSE);
    ULONG Color = 0;
    View->get_ForeColor(&Color);
    EXPECT_EQ(Color, 0xFFFFFFFFu) << "a refused value is not stored";
    // A refused edit must not mark the view as changed either, or it would be saved for nothing.
    EXPECT_EQ(View->IsDirty(), S_FALSE);
    EXPECT_EQ(View->put_BackColor(0x00FF00), S_OK);
    // The whole list is compared, so the refused ForeColor must not have been announced.
    EXPECT_EQ(Listener.Changed, std::vector<DISPID>{DISPID_BACKCOLOR});
    EXPECT_EQ(View->IsDirty(), S_OK);
    View->FreezeEvents(TRUE);
    // Emptied so that the questions from the earlier edits do not count against the frozen one.
    Listener.Asked.clear();
    // This is the property the sink refused before; now it goes through because the question is
    // not asked.
    EXPECT_EQ(View->put_ForeColor(0x654321), S_OK) << "nobody is asked while frozen";
    EXPECT_TRUE(Listener.Asked.empty());
    View->FreezeEvents(FALSE);
    // The listener is destroyed before the view at the end of the test, so the connection has to
    // be ended by hand.
    Point->Unadvise(Cookie);

    // The picture view's BackColor does nothing and leaves the caller's value.
    LvComPtr<TestView> Picture = NewView(FALSE, FALSE);
    EXPECT_EQ(Picture->put_BackColor(1), S_OK);
    ULONG Kept = 77;
    EXPECT_EQ(Picture->get_BackColor(&Kept), S_OK);
    EXPECT_EQ(Kept, 77u);
}

TEST(ItemPaneViewTest, TheExtentAndTheStockPropertiesAreSavedAndLoadedAgain)
{
    LvComPtr<TestView> View = NewView(TRUE, FALSE);
    SIZEL Extent = {4000, 3000};
    View->SetExtent(DVASPECT_CONTENT, &Extent);
    View->put_BackColor(0x102030);
    View->put_BorderStyle(0);
    View->put_BorderVisible(VARIANT_FALSE);
    LvBstr Caption(u"Versions of Plan.txt");
    View->put_Caption(Caption.Get());
    FONTDESC Description = {};
    Description.cbSizeofstruct = sizeof Description;
    Description.lpstrName = (LPOLESTR)u"Tahoma";
    // A font size is a currency value scaled by 10000, so 80000 means 8 points.
    Description.cySize.int64 = 80000;
    Description.sWeight = 700;
    Description.fItalic = TRUE;
    LvComPtr<IFontDisp> Font;
    ASSERT_EQ(OleCreateFontIndirect(&Description, IID_IFontDisp, Font.PutVoid()), S_OK);
    ASSERT_EQ(View->put_Font(Font.Get()), S_OK);
    LvComPtr<IStream> Stream;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
    ASSERT_EQ(View->Save(Stream.Get(), TRUE), S_OK);
    // Saving with TRUE as the second argument clears the changed mark.
    EXPECT_EQ(View->IsDirty(), S_FALSE);

    LvComPtr<TestView> Loaded = NewView(TRUE, FALSE);
    LARGE_INTEGER Start = {};
    // Saving left the position at the end of the data, so without this the load would find nothing
    // to read.
    Stream->Seek(Start, STREAM_SEEK_SET, NULL);
    ASSERT_EQ(Loaded->Load(Stream.Get()), S_OK);
    SIZEL Got = {};
    Loaded->GetExtent(DVASPECT_CONTENT, &Got);
    EXPECT_EQ(Got.cx, 4000);
    EXPECT_EQ(Got.cy, 3000);
    ULONG Color = 0;
    // The starting values here and below differ from the expected ones, so a getter that writes
    // nothing is noticed.
    LONG Style = 9;
    VARIANT_BOOL Visible = VARIANT_TRUE;
    LvBstr Text;
    Loaded->get_BackColor(&Color);
    Loaded->get_BorderStyle(&Style);
    Loaded->get_BorderVisible(&Visible);
    Loaded->get_Caption(Text.Put());
    EXPECT_EQ(Color, 0x102030u);
    EXPECT_EQ(Style, 0);
    EXPECT_EQ(Visible, VARIANT_FALSE);
    EXPECT_EQ(std::u16string(Text.Get()), u"Versions of Plan.txt");
    LvComPtr<IDispatch> FontBack;
    ASSERT_EQ(Loaded->get_Font(FontBack.Put()), S_OK);
    LvComPtr<IFont> Face;
    ASSERT_TRUE(FontBack);
    // The font comes back as a dispatch pointer; its name and style are read through IFont.
    ASSERT_EQ(FontBack->QueryInterface(IID_IFont, Face.PutVoid()), S_OK);
    LvBstr Name;
    BOOL Italic = FALSE;
    Face->get_Name(Name.Put());
    Face->get_Italic(&Italic);
    EXPECT_EQ(std::u16string(Name.Get()), u"Tahoma");
    EXPECT_TRUE(Italic);

    // A stream cut short is refused.
    LvComPtr<IStream> Short;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Short.Put()), S_OK);
    LONG Half = 4000;
    // The stream holds just these 4 bytes, far fewer than a complete save.
    Short->Write(&Half, sizeof Half, NULL);
    Short->Seek(Start, STREAM_SEEK_SET, NULL);
    EXPECT_TRUE(FAILED(Loaded->Load(Short.Get())));
}

}  // namespace
