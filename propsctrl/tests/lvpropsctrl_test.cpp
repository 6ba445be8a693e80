// The properties control as its hosts see it before any item is added: its
// registration, the members that keep the mode and refuse what they do not
// take, the window it lays out in place, and PropertyModified once per
// message of its tree window.
#include "lvpropsobj.h"

#include "support/comptr.h"
#include "support/controlbase.h"
#include "support/dispatchroot.h"
#include "support/proppagesite.h"
#include "support/regkey.h"

#include "testing/peers.h"
#include "testing/plvtest.h"
#include "ole32/ole32.h"
#include "win32/win32test.h"

#include <string>

namespace {

// The ids of the two child windows inside the control's window. The layout tests pass them to
// GetDlgItem, so they have to match the ids the control gives its header and its tree.
constexpr int HeaderId = 103;
constexpr int TreeId = 104;

// Counts the events it is sent.
class EventCounter : public MyIDispatchEventSinkImpl<_ILvPropsCtrlEvents, DIID__ILvPropsCtrlEvents> {
public:
    int Modified = 0;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // An event counts only with dispatch id 1 and an empty argument list. Other events are
        // answered S_OK and leave the counter alone, so a test can compare Modified with an exact
        // number.
        if (id == 1 && params != NULL && params->cArgs == 0)
            Modified++;
        return S_OK;
    }
};

// An outer object that aggregates the control: it answers IUnknown and
// passes every other id to the control's inner IUnknown.
class Outer : public IUnknown {
public:
    // Starts at 1 for the test's own hold on the object. Release never deletes, so an Outer can
    // live on the stack and its count can be read at any point, even after the control is gone.
    LONG Count = 1;
    // The control's own IUnknown, filled by CoCreateInstance. While it is empty, as it is during
    // creation, QueryInterface knows nothing but IUnknown.
    LvComPtr<IUnknown> Inner;
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        // Only the identity is answered here. For other ids the inner object hands out the face
        // and takes the reference itself, so this branch must not count a second time.
        if (riid != IID_IUnknown)
            return Inner ? Inner->QueryInterface(riid, ppvObject) : E_NOINTERFACE;
        *ppvObject = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++Count; }
    ULONG Release() override { return --Count; }
};

class LvPropsCtrlTest : public PlvRootTest {
protected:
    // Registers the control's DLL after the base fixture has set up its part, because NewControl
    // and the hosting code find the class through the registry. Exit starts at -1, so a
    // registration that stores no exit code fails as well, and Out then shows what the tool
    // printed. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LvPropsObj.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
    }
    void TearDown() override
    {
        // Whatever text the message box check gives back becomes a failure of the test that just
        // ran, rather than of a later one.
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        // Asks COM to unload the DLLs that have no live objects left, before the base fixture
        // takes down its part. A reference still held by a test would keep the module loaded, so
        // the tests keep their pointers in local scopes.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // Creates the control the way a host with a ProgID does: from the name to the CLSID, then to
    // the object. A function that returns a value cannot use ASSERT, so a failure is recorded and
    // an empty pointer comes back; callers assert on the pointer before they use it.
    static LvComPtr<ILvPropsCtrl> NewControl()
    {
        CLSID Clsid;
        EXPECT_EQ(CLSIDFromProgID(u"LvPropsObj.LvPropsCtrl", &Clsid), S_OK);
        EXPECT_EQ(Clsid, CLSID_LvPropsCtrl);
        LvComPtr<ILvPropsCtrl> Control;
        EXPECT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_ILvPropsCtrl, Control.PutVoid()), S_OK);
        return Control;
    }
    // Reads one string value under HKEY_CLASSES_ROOT; a NULL name means the default value of the
    // key. A missing key and an unreadable value both give "(none)", so an absent entry appears as
    // text in the failed comparison.
    static std::u16string ClassesText(const std::u16string& key, const WCHAR* name = NULL)
    {
        RegistryKey Key(HKEY_CLASSES_ROOT, key.c_str());
        WCHAR Text[MAX_PATH] = {};
        if (Key.Open(KEY_READ) != ERROR_SUCCESS || Key.QueryString(name, MAX_PATH, Text) != ERROR_SUCCESS)
            return u"(none)";
        return Text;
    }
    // A page window of the size, the control active in place over it.
    struct Hosted {
        HWND Page = NULL;
        LvComPtr<PLvProppageLvPropsSiteImpl> Site;
        // The first child of the page, which is the control's window once it is active in place,
        // or NULL when no control was created.
        HWND Control() const { return GetWindow(Page, GW_CHILD); }
        // The control is closed through its site while the page, its parent window, still exists;
        // destroying the page first would take the control's window away under it. Both members
        // are checked because Host may have stopped at an ASSERT with only part of them set.
        ~Hosted()
        {
            if (Site)
                PLvProppageAxSiteImpl::CloseControl(Site.Get());
            if (Page != NULL)
                DestroyWindow(Page);
        }
    };
    // Fills a Hosted passed in, since ASSERT needs a void function. A failed ASSERT leaves only
    // Host, not the calling test, which runs on with whatever was set by then.
    static void Host(Hosted& h, int width, int height)
    {
        // A popup without border or caption, so its client area is as large as the window. The
        // tests compute the places of the children from width and height, and the check of
        // Client.right guards that assumption.
        h.Page = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, width, height, NULL, NULL, NULL, NULL);
        RECT Client;
        GetClientRect(h.Page, &Client);
        ASSERT_EQ(Client.right, width);
        h.Site.Attach(new PLvProppageLvPropsSiteImpl(h.Page));
        ASSERT_EQ(PLvProppageAxSiteImpl::CreateControl(DIID__ILvPropsCtrlEvents, CLSID_LvPropsCtrl, h.Site.Get(), h.Page),
                  1);
    }
    // Gives a child's rectangle in the client coordinates of its parent. Only the upper left
    // corner is converted, and the size is added to it: a window from (102, 52) to (202, 72) on
    // the screen, in a parent whose client area starts at (100, 50), gives {2, 2, 102, 22}.
    static RECT PlaceOf(HWND window)
    {
        RECT R;
        GetWindowRect(window, &R);
        POINT Origin = {R.left, R.top};
        ScreenToClient(GetParent(window), &Origin);
        return {Origin.x, Origin.y, Origin.x + R.right - R.left, Origin.y + R.bottom - R.top};
    }
    // The mask asks for the width alone. The structure starts zeroed, so a column the header does
    // not know reads as 0.
    static int ColumnWidth(HWND header, int column)
    {
        HDITEMW Item = {};
        Item.mask = HDI_WIDTH;
        SendMessageW(header, HDM_GETITEMW, (WPARAM)column, (LPARAM)&Item);
        return Item.cxy;
    }
};

TEST_F(LvPropsCtrlTest, TheControlIsRegisteredAsAnApartmentControlOfItsTypeLibrary)
{
    std::u16string Key = u"CLSID\\{B30D5D16-4AEF-4C7E-B395-163B8837AA9C}";
    EXPECT_EQ(ClassesText(Key), u"LvPropsCtrl Class");
    EXPECT_EQ(ClassesText(Key + u"\\ProgID"), u"LvPropsObj.LvPropsCtrl.1");
    EXPECT_EQ(ClassesText(Key + u"\\VersionIndependentProgID"), u"LvPropsObj.LvPropsCtrl");
    EXPECT_EQ(ClassesText(Key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    // The default value of MiscStatus serves the aspects without a subkey of their own; the subkey
    // 1 is for DVASPECT_CONTENT, and its value is compared as decimal text.
    EXPECT_EQ(ClassesText(Key + u"\\MiscStatus"), u"0");
    EXPECT_EQ(ClassesText(Key + u"\\MiscStatus\\1"), u"131473");
    EXPECT_EQ(ClassesText(Key + u"\\TypeLib"), u"{1BC5BD39-CBF9-4986-B2AB-A5DEB9EA6A93}");
    EXPECT_EQ(ClassesText(Key + u"\\Version"), u"1.0");
    // These keys work by being present. A missing one would read "(none)" and fail.
    for (const WCHAR* Mark : {u"\\Control", u"\\Insertable", u"\\Programmable"})
        EXPECT_EQ(ClassesText(Key + Mark), u"");
    // The expected text is built from the registered server path, so the test holds wherever the
    // DLL lies.
    std::u16string Bitmap = ClassesText(Key + u"\\ToolboxBitmap32");
    EXPECT_EQ(Bitmap, ClassesText(Key + u"\\InprocServer32") + u", 101");
    EXPECT_EQ(ClassesText(u"LvPropsObj.LvPropsCtrl\\CurVer"), u"LvPropsObj.LvPropsCtrl.1");
}

TEST_F(LvPropsCtrlTest, TheControlAnswersAFullControlsFaces)
{
    LvComPtr<ILvPropsCtrl> Control = NewControl();
    ASSERT_TRUE(Control);
    for (const IID* Face : {&IID_IViewObjectEx, &IID_IOleInPlaceObjectWindowless, &IID_IQuickActivate,
                            &IID_IProvideClassInfo2, &IID_IProvideClassInfo}) {
        LvComPtr<IUnknown> Got;
        EXPECT_EQ(Control->QueryInterface(*Face, Got.PutVoid()), S_OK);
    }
    LvComPtr<IViewObjectEx> View;
    ASSERT_EQ(Control->QueryInterface(IID_IViewObjectEx, View.PutVoid()), S_OK);
    DWORD Status = 0;
    EXPECT_EQ(View->GetViewStatus(&Status), S_OK);
    EXPECT_EQ(Status, (DWORD)(VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND));
    // The right and bottom edges of the bounds do not belong to them: (109, 59) is the last point
    // inside, while (110, 30) is already outside.
    const RECT Bounds = {10, 10, 110, 60};
    const struct {
        POINT At;
        DWORD Hit;
    } Points[] = {{{10, 10}, HITRESULT_HIT}, {{109, 59}, HITRESULT_HIT}, {{110, 30}, HITRESULT_OUTSIDE}, {{5, 30}, HITRESULT_OUTSIDE}};
    for (const auto& P : Points) {
        // Starts at a number that is neither expected result, so a call that answers S_OK without
        // storing a hit fails.
        DWORD Hit = 99;
        EXPECT_EQ(View->QueryHitPoint(DVASPECT_CONTENT, &Bounds, P.At, 0, &Hit), S_OK);
        EXPECT_EQ(Hit, P.Hit) << P.At.x << "," << P.At.y;
    }

    // Drawn as a bump edge at the left and top, a sunken one at the right
    // and bottom, the inside left as it was.
    BITMAPINFO Picture = {};
    // Eight by eight pixels of 32 bits, with the top row first because the height is negative. A
    // new DIB section is all black, and that is how the test can tell which pixels Draw left
    // alone.
    Picture.bmiHeader = {sizeof(BITMAPINFOHEADER), 8, -8, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* Bits = nullptr;
    HDC Memory = CreateCompatibleDC(NULL);
    HBITMAP Surface = CreateDIBSection(Memory, &Picture, DIB_RGB_COLORS, &Bits, NULL, 0);
    ASSERT_NE(Surface, nullptr);
    HGDIOBJ Old = SelectObject(Memory, Surface);
    const RECTL Whole = {0, 0, 8, 8};
    EXPECT_EQ(View->Draw(DVASPECT_CONTENT, -1, NULL, NULL, NULL, Memory, &Whole, NULL, NULL, 0), S_OK);
    // A Color of -1 stands for a pixel that must still be black. The edge is two pixels wide:
    // coordinates 0 and 7 lie on its outer ring, 1 and 6 on its inner one, and (3, 3) is inside
    // both.
    const struct {
        int X, Y, Color;
    } Pixels[] = {{0, 3, COLOR_3DLIGHT},  {3, 1, COLOR_3DDKSHADOW}, {7, 3, COLOR_BTNHIGHLIGHT},
                  {3, 6, COLOR_3DLIGHT},  {7, 7, COLOR_BTNHIGHLIGHT}, {3, 3, -1}};
    for (const auto& P : Pixels)
        EXPECT_EQ(GetPixel(Memory, P.X, P.Y), P.Color < 0 ? RGB(0, 0, 0) : GetSysColor(P.Color)) << P.X << "," << P.Y;
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(Memory, Old);
    DeleteObject(Surface);
    DeleteDC(Memory);

    LvComPtr<IProvideClassInfo2> Info;
    ASSERT_EQ(Control->QueryInterface(IID_IProvideClassInfo2, Info.PutVoid()), S_OK);
    GUID Events = {};
    EXPECT_EQ(Info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &Events), S_OK);
    EXPECT_EQ(Events, DIID__ILvPropsCtrlEvents);
    // Only the kind for the default event interface is taken; 0 is no such kind.
    EXPECT_EQ(Info->GetGUID(0, &Events), E_INVALIDARG);
    LvComPtr<ITypeInfo> Class;
    EXPECT_EQ(Info->GetClassInfo(Class.Put()), S_OK);
    EXPECT_TRUE(Class) << "the coclass of the type library";

    // One call gives the control its site and its events' sink.
    LvComPtr<IQuickActivate> Quick;
    ASSERT_EQ(Control->QueryInterface(IID_IQuickActivate, Quick.PutVoid()), S_OK);
    LvComPtr<EventCounter> Sink;
    Sink.Attach(new EventCounter);
    // Both structures carry their own size, as the interface requires, and the members not set
    // here stay zero.
    QACONTAINER Container = {sizeof Container};
    Container.pUnkEventSink = static_cast<IDispatch*>(Sink.Get());
    QACONTROL Answer = {sizeof Answer};
    EXPECT_EQ(Quick->QuickActivate(&Container, &Answer), S_OK);
    EXPECT_EQ(Answer.dwMiscStatus, ControlMiscStatus);
    EXPECT_NE(Answer.dwEventCookie, 0u);
    // The cookie is proved by using it: Unadvise succeeds on the events' connection point only if
    // QuickActivate had advised the sink there. It also ends that connection before the sink goes
    // out of scope.
    LvComPtr<IConnectionPointContainer> Points2;
    LvComPtr<IConnectionPoint> Point;
    ASSERT_EQ(Control->QueryInterface(IID_IConnectionPointContainer, Points2.PutVoid()), S_OK);
    ASSERT_EQ(Points2->FindConnectionPoint(DIID__ILvPropsCtrlEvents, Point.Put()), S_OK);
    EXPECT_EQ(Point->Unadvise(Answer.dwEventCookie), S_OK) << "the sink was connected";
    // Extents are in hundredths of a millimetre. At 96 dpi, 100 pixels are 100 * 2540 / 96 =
    // 2645.8, so this is about 100 by 50 pixels; the control must give back exactly what it was
    // given.
    SIZEL Extent = {2646, 1323};
    EXPECT_EQ(Quick->SetContentExtent(&Extent), S_OK);
    SIZEL Back = {};
    EXPECT_EQ(Quick->GetContentExtent(&Back), S_OK);
    EXPECT_EQ(Back.cx, 2646);
    EXPECT_EQ(Back.cy, 1323);
}

TEST_F(LvPropsCtrlTest, TheControlSavesToAStorageAndOffersNoPagesOrDataFormats)
{
    LvComPtr<ILvPropsCtrl> Control = NewControl();
    ASSERT_TRUE(Control);
    LvComPtr<IPersistStorage> Persist;
    ASSERT_EQ(Control->QueryInterface(IID_IPersistStorage, Persist.PutVoid()), S_OK);
    CLSID Class = {};
    EXPECT_EQ(Persist->GetClassID(&Class), S_OK);
    EXPECT_EQ(Class, CLSID_LvPropsCtrl);
    EXPECT_EQ(Persist->InitNew(static_cast<IStorage*>(NULL)), E_POINTER);
    EXPECT_EQ(Persist->Load(static_cast<IStorage*>(NULL)), E_POINTER);

    // A storage on memory: saved, committed, opened again from its bytes.
    LvComPtr<ILockBytes> Bytes;
    // The bytes live in global memory that the call allocates and that is freed with the last
    // reference, so no file is touched.
    ASSERT_EQ(CreateILockBytesOnHGlobal(NULL, TRUE, Bytes.Put()), S_OK);
    constexpr DWORD Mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    {
        // Fresh is released at the end of this block. The same bytes are opened below for
        // exclusive use, which needs the first storage to be closed and its changes committed.
        LvComPtr<IStorage> Fresh;
        ASSERT_EQ(StgCreateDocfileOnILockBytes(Bytes.Get(), STGM_CREATE | Mode, 0, Fresh.Put()), S_OK);
        EXPECT_EQ(Persist->InitNew(Fresh.Get()), S_OK);
        EXPECT_EQ(Persist->Load(Fresh.Get()), STG_E_FILENOTFOUND) << "nothing saved in it yet";
        EXPECT_EQ(Persist->Save(Fresh.Get(), TRUE), S_OK);
        EXPECT_EQ(Persist->SaveCompleted(NULL), S_OK);
        ASSERT_EQ(Fresh->Commit(STGC_DEFAULT), S_OK);
    }
    LvComPtr<IStorage> Saved;
    ASSERT_EQ(StgOpenStorageOnILockBytes(Bytes.Get(), NULL, Mode, NULL, 0, Saved.Put()), S_OK);
    LvComPtr<IStream> Contents;
    EXPECT_EQ(Saved->OpenStream(u"Contents", NULL, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, Contents.Put()), S_OK);
    // A stream inside a storage can be open only once at a time. Without this release the second
    // control could not open Contents in its Load.
    Contents.Reset();
    // A new control does the loading, so success depends on what was written to the bytes and not
    // on anything the first control remembers.
    LvComPtr<ILvPropsCtrl> Second = NewControl();
    ASSERT_TRUE(Second);
    LvComPtr<IPersistStorage> Loader;
    ASSERT_EQ(Second->QueryInterface(IID_IPersistStorage, Loader.PutVoid()), S_OK);
    EXPECT_EQ(Loader->Load(Saved.Get()), S_OK);
    EXPECT_EQ(Loader->IsDirty(), S_FALSE);
    EXPECT_EQ(Loader->HandsOffStorage(), S_OK);

    LvComPtr<ISpecifyPropertyPages> Pages;
    ASSERT_EQ(Control->QueryInterface(IID_ISpecifyPropertyPages, Pages.PutVoid()), S_OK);
    // Filled with a wrong count and a pointer that is not NULL, so GetPages has to write both
    // members to pass. The pointer only refers to the structure itself and must never be freed.
    CAUUID List = {7, reinterpret_cast<GUID*>(&List)};
    EXPECT_EQ(Pages->GetPages(&List), S_OK);
    EXPECT_EQ(List.cElems, 0u);
    EXPECT_EQ(List.pElems, nullptr);
    EXPECT_EQ(Pages->GetPages(NULL), E_POINTER);

    LvComPtr<IDataObject> Data;
    ASSERT_EQ(Control->QueryInterface(IID_IDataObject, Data.PutVoid()), S_OK);
    // An enumerator is handed out for either direction, but it is empty: Next gives S_FALSE and
    // sets Fetched to 0 from its starting 9. A direction that is neither of the two is refused
    // below.
    for (DWORD Direction : {DATADIR_GET, DATADIR_SET}) {
        LvComPtr<IEnumFORMATETC> Formats;
        ASSERT_EQ(Data->EnumFormatEtc(Direction, Formats.Put()), S_OK);
        FORMATETC Format = {};
        ULONG Fetched = 9;
        EXPECT_EQ(Formats->Next(1, &Format, &Fetched), S_FALSE);
        EXPECT_EQ(Fetched, 0u);
    }
    LvComPtr<IEnumFORMATETC> None;
    EXPECT_EQ(Data->EnumFormatEtc(0, None.Put()), E_INVALIDARG);
    FORMATETC Text = {CF_UNICODETEXT, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM Medium = {};
    EXPECT_EQ(Data->QueryGetData(&Text), DV_E_FORMATETC);
    EXPECT_EQ(Data->GetData(&Text, &Medium), DV_E_FORMATETC);
    // A refused GetData leaves no medium behind, so there is nothing to release.
    EXPECT_EQ(Medium.tymed, (DWORD)TYMED_NULL);
    DWORD Connection = 0;
    EXPECT_EQ(Data->DAdvise(&Text, 0, NULL, &Connection), OLE_E_ADVISENOTSUPPORTED);
}

TEST_F(LvPropsCtrlTest, AnAggregatedControlCountsOnAndAnswersAsItsOuterObject)
{
    Outer Host;
    LvComPtr<IUnknown> Refused;
    // With an outer object, COM allows only IUnknown to be asked for at creation, since the outer
    // needs the inner object's own IUnknown to control its lifetime. Asking for any other face
    // must fail and leave the pointer empty.
    EXPECT_EQ(CoCreateInstance(CLSID_LvPropsCtrl, &Host, CLSCTX_INPROC_SERVER, IID_ILvPropsCtrl, Refused.PutVoid()),
              CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(Refused);
    ASSERT_EQ(CoCreateInstance(CLSID_LvPropsCtrl, &Host, CLSCTX_INPROC_SERVER, IID_IUnknown, Host.Inner.PutVoid()),
              S_OK);
    EXPECT_EQ(Host.Count, 1) << "the inner object holds no reference on its outer";
    {
        LvComPtr<ILvPropsCtrl> Control;
        ASSERT_EQ(Host.QueryInterface(IID_ILvPropsCtrl, Control.PutVoid()), S_OK);
        EXPECT_EQ(Host.Count, 2) << "a face counts on the outer object";
        LvComPtr<IUnknown> Identity;
        ASSERT_EQ(Control->QueryInterface(IID_IUnknown, Identity.PutVoid()), S_OK);
        EXPECT_EQ(Identity.Get(), static_cast<IUnknown*>(&Host));
        LvComPtr<IPersistStorage> Persist;
        EXPECT_EQ(Control->QueryInterface(IID_IPersistStorage, Persist.PutVoid()), S_OK) << "through the outer";
        // 1 to begin with, then one each for Control, Identity and Persist, makes 4. InnerAgain
        // below comes from the inner IUnknown, which counts on the inner object instead.
        EXPECT_EQ(Host.Count, 4);
        LONG Mode = 0;
        EXPECT_EQ(Control->put_Mode(0x30), S_OK);
        EXPECT_EQ(Control->get_Mode(&Mode), S_OK);
        EXPECT_EQ(Mode, 0x30);
        LvComPtr<IUnknown> InnerAgain;
        ASSERT_EQ(Host.Inner->QueryInterface(IID_IUnknown, InnerAgain.PutVoid()), S_OK);
        EXPECT_EQ(InnerAgain.Get(), Host.Inner.Get()) << "the inner IUnknown stays its own";
    }
    EXPECT_EQ(Host.Count, 1);
    // Frees the control while its outer is still alive, then lets its DLL go. The count has to
    // stay at 1: a control that released its outer when destroyed would bring it to 0.
    Host.Inner.Reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(Host.Count, 1);
}

TEST_F(LvPropsCtrlTest, TheModeIsKeptAndWhatIsNotTakenIsRefused)
{
    LvComPtr<ILvPropsCtrl> Control = NewControl();
    ASSERT_TRUE(Control);
    LONG Mode = 0;
    ASSERT_EQ(Control->get_Mode(&Mode), S_OK);
    EXPECT_EQ(Mode, 6);
    // SetMode changes only the bits in Mask: After = (Before & ~Mask) | (Given & Mask). For the
    // first case, 0x26 without 0x30 is 0x06, and with 0x10 it becomes 0x16. In the second, Given
    // has all eight bits set but only 0x80 passes the mask. A mask of 0 changes nothing.
    const struct {
        LONG Before, Mask, Given, After;
    } Cases[] = {{0x26, 0x30, 0x10, 0x16}, {0x06, 0x80, 0xFF, 0x86}, {0x3F, 0x01, 0x00, 0x3E}, {0x3F, 0, 0, 0x3F}};
    for (const auto& C : Cases) {
        Control->put_Mode(C.Before);
        EXPECT_EQ(Control->SetMode(C.Mask, C.Given), S_OK);
        Control->get_Mode(&Mode);
        EXPECT_EQ(Mode, C.After) << C.Before << " " << C.Mask << " " << C.Given;
    }
    EXPECT_EQ(Control->get_Mode(NULL), E_INVALIDARG);
    LvComPtr<IDispatch> Server;
    EXPECT_EQ(Control->get_Server(Server.Put()), E_NOTIMPL);
    // The preset number shows that the getter answers S_OK without writing to its argument.
    LONG ReadOnly = 12345;
    EXPECT_EQ(Control->get_ReadOnly(&ReadOnly), S_OK);
    EXPECT_EQ(ReadOnly, 12345);
    EXPECT_EQ(Control->put_ReadOnly(1), S_OK);
    // Nothing to apply yet.
    EXPECT_EQ(Control->Apply(), S_FALSE);
    // An object that is neither a server map nor an item.
    LvComPtr<IDispatch> Other;
    ASSERT_EQ(Control->QueryInterface(IID_IDispatch, Other.PutVoid()), S_OK);
    EXPECT_EQ(Control->put_Server(Other.Get()), E_NOINTERFACE);
    EXPECT_EQ(Control->AddItemObject(NULL), E_INVALIDARG);
    // Relies on the refused put_Server above having left the control without a server.
    EXPECT_EQ(Control->AddItemObject(Other.Get()), E_UNEXPECTED) << "no server to read the schemas from";
}

TEST_F(LvPropsCtrlTest, HeaderAndTreeShareTheControlLessItsBorder)
{
    // The edge takes 2 pixels on each side, and 2 more separate header and tree: a height of 44
    // leaves 44 - 4 - 20 - 2 = 18 for the tree. A height of 3 has no room for both, so the header
    // shrinks to 4 and the tree stops at 0 instead of going negative. The columns share the inner
    // width 40 to 60: 304 - 4 = 300 gives 120 and 180.
    const struct {
        int Width, Height;
        int HeaderHeight, TreeHeight, LabelColumn, ValueColumn;
    } Cases[] = {
        {104, 44, 20, 18, 40, 60},
        {104, 3, 4, 0, 40, 60},
        {304, 204, 20, 178, 120, 180},
    };
    for (const auto& C : Cases) {
        // Declared inside the loop, so each case lays out a new control and the previous page is
        // gone before the next is made.
        Hosted H;
        Host(H, C.Width, C.Height);
        HWND Window = H.Control();
        ASSERT_NE(Window, nullptr);
        HWND Header = GetDlgItem(Window, HeaderId), Tree = GetDlgItem(Window, TreeId);
        ASSERT_NE(Header, nullptr);
        ASSERT_NE(Tree, nullptr);
        RECT HeaderPlace = PlaceOf(Header), TreePlace = PlaceOf(Tree);
        EXPECT_EQ(HeaderPlace.left, 2);
        EXPECT_EQ(HeaderPlace.top, 2);
        EXPECT_EQ(HeaderPlace.right - HeaderPlace.left, C.Width - 4) << C.Width;
        EXPECT_EQ(HeaderPlace.bottom - HeaderPlace.top, C.HeaderHeight) << C.Height;
        EXPECT_EQ(TreePlace.right - TreePlace.left, C.Width - 4);
        EXPECT_EQ(TreePlace.bottom - TreePlace.top, C.TreeHeight) << C.Height;
        if (C.TreeHeight > 0) {
            EXPECT_EQ(TreePlace.bottom, C.Height - 2) << "inside the control's edge";
        }
        EXPECT_EQ(ColumnWidth(Header, 0), C.LabelColumn);
        EXPECT_EQ(ColumnWidth(Header, 1), C.ValueColumn);
        WCHAR Titles[64] = {};
        // The titles are read from the text of the header window itself, not from its items.
        GetWindowTextW(Header, Titles, 64);
        EXPECT_EQ(std::u16string(Titles), u"Eigenschaft | Wert");
    }
}

TEST_F(LvPropsCtrlTest, DraggingTheFirstColumnBeyondTheTreeStopsAtItsWidth)
{
    Hosted H;
    Host(H, 104, 100);
    HWND Header = GetDlgItem(H.Control(), HeaderId);
    HDITEMW Wider = {};
    Wider.mask = HDI_WIDTH;
    Wider.cxy = 300;
    ASSERT_TRUE(SendMessageW(Header, HDM_SETITEMW, 0, (LPARAM)&Wider));
    // The header keeps the asked width; the second column takes what is
    // left of the header, which is nothing.
    EXPECT_EQ(ColumnWidth(Header, 0), 300);
    EXPECT_EQ(ColumnWidth(Header, 1), 0);
    Wider.cxy = 30;
    ASSERT_TRUE(SendMessageW(Header, HDM_SETITEMW, 0, (LPARAM)&Wider));
    // The inside of the control is 104 - 4 = 100 wide, so a first column of 30 leaves 70. The
    // second column thus recovers after having been squeezed to nothing.
    EXPECT_EQ(ColumnWidth(Header, 1), 70);
}

TEST_F(LvPropsCtrlTest, EachMessageOfTheTreeWindowFiresPropertyModifiedOnce)
{
    Hosted H;
    Host(H, 200, 150);
    LvComPtr<IConnectionPointContainer> Points;
    // The sink is connected to the hosted control itself, because only a control with a window can
    // receive the messages posted below.
    ASSERT_EQ(H.Site->Control()->QueryInterface(IID_IConnectionPointContainer, Points.PutVoid()), S_OK);
    LvComPtr<IConnectionPoint> Point;
    ASSERT_EQ(Points->FindConnectionPoint(DIID__ILvPropsCtrlEvents, Point.Put()), S_OK);
    LvComPtr<EventCounter> Counter;
    Counter.Attach(new EventCounter);
    DWORD Cookie = 0;
    ASSERT_EQ(Point->Advise(Counter.Get(), &Cookie), S_OK);
    // Posted rather than sent, so the control sees none of them until the loop below runs; the
    // count is still 0 right after posting.
    for (int i = 0; i < 3; i++)
        PostMessageW(H.Control(), WM_USER, 0, 0);
    EXPECT_EQ(Counter->Modified, 0) << "the event comes from the message loop";
    MSG Message;
    // Runs until the queue is empty. Other messages waiting there are dispatched too and must not
    // raise the event, or the count would pass 3.
    while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
        DispatchMessageW(&Message);
    EXPECT_EQ(Counter->Modified, 3);
    // The connection holds a reference to the counter, so it is ended before both the counter and
    // the control go.
    Point->Unadvise(Cookie);
}

}  // namespace
