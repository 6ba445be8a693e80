#include "views/propertyview.h"

#include "views/ambientproperty.h"
#include "views/htmlproppages.h"
#include "views/linkspage.h"
#include "views/messagepanel.h"
#include "views/viewtext.h"

#include "support/shell/kvtfolder.h"
#include "support/records/itemhandle.h"
#include "support/regkey.h"
#include "support/resstring.h"
#include "support/variantholder.h"

#include "ole/olefont.h"
#include "win32/win32comctl.h"
#include "win32/win32dialog.h"

namespace {

const DWORD PropertyViewPersisted[] = {StockBackColor, StockBorderStyle, StockFont, StockForeColor, StockCaption,
                                       StockBorderVisible};
const ItemPaneViewRules PropertyViewRules = {TRUE, FALSE, PropertyViewPersisted,
                                             sizeof PropertyViewPersisted / sizeof(DWORD)};

enum : UINT {
    TextNoItem = 6978, TextLoadFailed = 6989, TextCaption = 6999, TextContents = 7003, TextMultipleItems = 7023,
    TextRedisplayHint = 7028, TextLinks = 7086, TextMultipleNotSupported = 7087, TextNone = 7091,
    TextSummary = 7092, TextDescription = 7094,
};
constexpr UINT ContentsPageTemplate = 7050, PropertyPageTemplate = 7051;
constexpr UINT ViewMenu = 7049, MenuRefresh = 35721;
constexpr LONG LinksStateFlags = (LONG)0x80000500;
constexpr LONG HasLinks = 0x500;
constexpr LONG BaseBulletin = 8, BaseEvent = 10;
constexpr DWORD TabStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
constexpr DWORD RememberedPageChars = 80;
const WCHAR SelPropKey[] = u"LvKvt\\ItemPane\\SelProp";
const WCHAR ItemPaneKey[] = u"LvKvt\\ItemPane";

std::u16string Resource(UINT id)
{
    TResString Text(id);
    return Text.GetText() != NULL ? std::u16string(Text.GetText()) : std::u16string();
}

std::u16string Formatted(UINT id, const WCHAR* value)
{
    LvBstr Text;
    Text.Attach(FormatResourceText(id, value != NULL ? value : u""));
    return Text.Get() != NULL ? std::u16string(Text.Get()) : std::u16string();
}

HFONT FontHandle(IFontDisp* font)
{
    LvComPtr<IFont> Font;
    HFONT Handle = NULL;
    if (font != NULL && SUCCEEDED(font->QueryInterface(IID_IFont, Font.PutVoid())))
        Font->get_hFont(&Handle);
    return Handle;
}

}  // namespace

CPropertyView::CPropertyView()
    : CItemPaneViewT(CLSID_LvItemPropertyView, DIID__ILvItemDocViewEvents, PropertyViewRules)
{
}

HRESULT CPropertyView::FinalConstruct()
{
    LvBstr Caption(Resource(TextCaption).c_str());
    PutCaption(Caption.Get());
    m_dirty = FALSE;
    // Without a worker every load stays unanswered; the view still shows.
    m_worker.Start();
    return S_OK;
}

CPropertyView::~CPropertyView()
{
    m_worker.Stop();
    ClosePages();
}

std::u16string CPropertyView::FolderClassName()
{
    LVXITEM_NumericHandleOfCustomClass Class((int)m_folderType);
    const WCHAR* Name = Class.GetClassName();
    return Name != NULL ? std::u16string(Name) : std::u16string();
}

HRESULT CPropertyView::ViewServer(IServer** server)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(server));
    LvComPtr<IDispatch> Server;
    LV_RETURN_IF_FAILED(GetServer(Server.Put()));
    LV_RETURN_HR_IF_NULL(E_FAIL, Server.Get());
    return Server->QueryInterface(IID_IServer, (void**)server);
}

// ---- the stock font and the folder ----

HRESULT CPropertyView::put_Font(IDispatch* pFont)
{
    HRESULT Hr = PutFont(pFont, FALSE);
    if (Hr == S_OK && pFont != NULL && m_tabControl != NULL)
        if (HFONT Handle = FontHandle(m_font.Get()))
            SendMessageW(m_tabControl, WM_SETFONT, (WPARAM)Handle, TRUE);
    return S_OK;
}

HRESULT CPropertyView::put_Folder(VARIANT newVal)
{
    LvComPtr<ILvKvtFolder> Folder;
    if (newVal.vt != VT_UNKNOWN || newVal.punkVal == NULL ||
        FAILED(newVal.punkVal->QueryInterface(IID_ILvKvtFolder, Folder.PutVoid())))
        return E_INVALIDARG;
    m_folderType = (DWORD)Folder->GetFolderType();
    m_folderHandle = Folder->GetFolderHandle();
    if (!m_server)
        Folder->GetServerObject(IID_IServer, m_server.PutVoid());
    return S_OK;
}

// ---- the window and its pages ----

void CPropertyView::ChooseTabFont()
{
    if (HFONT Own = FontHandle(m_font.Get())) {
        SendMessageW(m_tabControl, WM_SETFONT, (WPARAM)Own, TRUE);
        return;
    }
    HWND Parent = GetParent(ControlWindow());
    if (HFONT Inherited = Parent != NULL ? (HFONT)SendMessageW(Parent, WM_GETFONT, 0, 0) : NULL) {
        SendMessageW(m_tabControl, WM_SETFONT, (WPARAM)Inherited, TRUE);
        return;
    }
    WCHAR Face[80] = {};
    LVClientRegistryKey Settings(ItemPaneKey);
    DWORD Size = 8;
    if (Settings.Open(KEY_READ) == ERROR_SUCCESS) {
        Settings.QueryStringDefault(Face, 80, u"FontFace", u"Tahoma");
        Size = Settings.QueryDword(u"FontSize", 8);
    } else {
        std::char_traits<char16_t>::copy(Face, u"Tahoma", 7);
    }
    if (Face[0] == 0)
        return;
    FONTDESC Description = {sizeof Description};
    Description.lpstrName = Face;
    Description.cySize.int64 = (LONGLONG)Size * 10000;
    LvComPtr<IFontDisp> Made;
    if (FAILED(OleCreateFontIndirect(&Description, IID_IFontDisp, Made.PutVoid())))
        return;
    m_font = std::move(Made);
    if (HFONT Handle = FontHandle(m_font.Get()))
        SendMessageW(m_tabControl, WM_SETFONT, (WPARAM)Handle, TRUE);
}

LRESULT CPropertyView::OnCreate(int width, int height)
{
    INITCOMMONCONTROLSEX Controls = {sizeof Controls, ICC_TAB_CLASSES};
    InitCommonControlsEx(&Controls);
    m_parent = ControlWindow();
    m_tabControl = CreateWindowExW(0, WC_TABCONTROLW, u"", TabStyle, 0, 0, width, height, ControlWindow(),
                                   (HMENU)(INT_PTR)PropertyTabControlId, NULL, NULL);
    if (m_tabControl == NULL)
        return -1;
    ChooseTabFont();
    ShowWindow(m_tabControl, SW_HIDE);

    std::u16string Class = FolderClassName();
    WCHAR Remembered[RememberedPageChars] = {};
    LVClientRegistryKey Selected(SelPropKey);
    if (Selected.Open(KEY_READ) == ERROR_SUCCESS)
        Selected.QueryStringOrEmpty(Class.c_str(), RememberedPageChars, Remembered);

    CSVEnumerator* Names = LoadShownPropertyNames(Class.c_str());
    for (int I = 1; I <= Names->GetCount(); I++) {
        const WCHAR* Name = Names->GetAt(I);
        if (std::u16string(Name) == u"url") {
            AddPage(ContentsPageTemplate, Resource(TextContents).c_str(), new HTMLTabPageLvContents(this, Name));
        } else {
            WCHAR Title[80] = {};
            GetTabTitle(Name, Title);
            AddPage(PropertyPageTemplate, Title, new HTMLTabPageLvProp(this, Name));
        }
    }
    delete Names;
    for (int I = 0; I < GetCount(); I++)
        FitPage(GetPage(I));
    // By name among the pages made: a page the sheet refused shifts no index.
    int Selection = Remembered[0] != 0 ? FindPage(Remembered) : -1;
    SelectPage(Selection >= 0 ? Selection : 0, TRUE);
    return 0;
}

void CPropertyView::OnDestroy()
{
    ClosePages();
    m_tabControl = NULL;
    m_parent = NULL;
}

void CPropertyView::FitPage(MyTabPage* page)
{
    if (page != NULL && page->Window() != NULL)
        SetWindowPos(page->Window(), NULL, 0, 0, m_pageArea.right - m_pageArea.left, m_pageArea.bottom - m_pageArea.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int CPropertyView::FindPage(const WCHAR* keyName)
{
    int Found = -1;
    for (int I = 0; I < GetCount(); I++)
        if (auto* Page = dynamic_cast<PVTabPage*>(GetPage(I));
            Page != NULL && !Page->Text().IsEmpty() && std::u16string(Page->Text().GetWide()) == keyName)
            Found = I;
    return Found;
}

void CPropertyView::ClosePages()
{
    auto* Current = dynamic_cast<PVTabPage*>(GetPage(m_currentPage));
    if (Current != NULL && !Current->Text().IsEmpty()) {
        LVClientRegistryKey Selected(SelPropKey);
        if (Selected.Create() == ERROR_SUCCESS)
            Selected.SetString(Current->Text().GetWide(), FolderClassName().c_str());
    }
    // From WM_DESTROY the page windows are already going with the view's:
    // they must not reach the pages deleted here.
    for (int I = 0; I < GetCapacity(); I++) {
        MyTabPage* Page = NULL;
        if (GetAt(I, &Page) == S_OK && Page->Window() != NULL)
            SetWindowLongPtrW(Page->Window(), DWLP_USER, 0);
    }
    RemoveAllPages(FALSE);
}

int CPropertyView::GetTabTitle(const WCHAR* name, WCHAR title[80])
{
    title[0] = 0;
    std::u16string Wanted(name);
    LvComPtr<IServer> Server;
    LvComPtr<IDispatch> ClassesDispatch;
    LvComPtr<IEnumObj> Classes;
    LvBstr Enumerator(u"ClassEnumerator");
    LONG Result = 0;
    if (SUCCEEDED(ViewServer(Server.Put())) && SUCCEEDED(Server->CreateObject(Enumerator.Get(), ClassesDispatch.Put())) &&
        ClassesDispatch && SUCCEEDED(ClassesDispatch->QueryInterface(IID_IEnumObj, Classes.PutVoid())) &&
        SUCCEEDED(Classes->reset(&Result))) {
        for (;;) {
            LvComPtr<IDispatch> ClassDispatch;
            LvComPtr<IItemObj> Class;
            if (Classes->Next(&Result, ClassDispatch.Put()) != S_OK || !ClassDispatch)
                break;
            LvComPtr<IDispatch> SchemaDispatch;
            LvComPtr<IEnumSchema> Schema;
            if (FAILED(ClassDispatch->QueryInterface(IID_IItemObj, Class.PutVoid())) ||
                FAILED(Class->get_SchemaEnumerator(SchemaDispatch.Put())) || !SchemaDispatch ||
                FAILED(SchemaDispatch->QueryInterface(IID_IEnumSchema, Schema.PutVoid())))
                continue;
            Schema->reset(&Result);
            for (;;) {
                LvComPtr<IItemSchema> Property;
                if (Schema->Next(&Result, Property.Put()) != S_OK || !Property)
                    break;
                LvBstr PropertyName, Label;
                if (FAILED(Property->get_Name(PropertyName.Put())) || PropertyName.Get() == NULL ||
                    Wanted != PropertyName.Get())
                    continue;
                Property->get_Label(Label.Put());
                std::u16string Text = Label.Get() != NULL ? std::u16string(Label.Get()) : std::u16string();
                Text = Text.substr(0, 79);
                std::char_traits<char16_t>::copy(title, Text.c_str(), Text.size() + 1);
                return 1;
            }
        }
    }
    std::u16string Text = Wanted.substr(0, 79);
    if (!Text.empty() && Text[0] >= u'a' && Text[0] <= u'z')
        Text[0] = (char16_t)(Text[0] - u'a' + u'A');
    std::char_traits<char16_t>::copy(title, Text.c_str(), Text.size() + 1);
    return 1;
}

MyTabPage* CPropertyView::GetSelectedPage()
{
    if (m_tabControl == NULL)
        return NULL;
    int Index = (int)SendMessageW(m_tabControl, TCM_GETCURSEL, 0, 0);
    return Index >= 0 && Index < GetCount() ? GetPage(Index) : NULL;
}

void CPropertyView::ShowTabs(BOOL show)
{
    if (m_tabControl != NULL && (IsWindowVisible(m_tabControl) != FALSE) != (show != FALSE))
        ShowWindow(m_tabControl, show ? SW_SHOWNORMAL : SW_HIDE);
    if (!show && ControlWindow() != NULL)
        InvalidateRect(ControlWindow(), NULL, TRUE);
}

// ---- the item ----

HRESULT CPropertyView::put_ItemObject(IDispatch* newVal)
{
    m_worker.ClearRequest();
    m_item.Reset();
    m_state = 0;
    if (newVal == NULL) {
        ShowTabs(FALSE);
        SetContainerStatusText(Resource(TextNoItem).c_str());
        return E_INVALIDARG;
    }
    LvComPtr<IItemObj> Item;
    if (FAILED(newVal->QueryInterface(IID_IItemObj, Item.PutVoid()))) {
        LvBstr First;
        ReadItemList(newVal, &m_state, First);
        ShowTabs(FALSE);
        SetContainerStatusText(Formatted(TextMultipleNotSupported, First.Get()).c_str());
        return E_NOTIMPL;
    }
    BindItem(Item.Get());
    m_state = 1;
    LONG State = 0;
    Item->GetStateInfo(Variant_Long(LinksStateFlags), &State);
    int Links = FindPage(LinksPageKey);
    if ((State & HasLinks) != 0) {
        if (Links < 0 && m_tabControl != NULL &&
            AddPage(LinksPageTemplate, Resource(TextLinks).c_str(), new PVListViewTabPage(this)))
            FitPage(GetPage(GetCount() - 1));
    } else if (Links >= 0) {
        // The page goes with its tab, so the next item with links gets
        // both again and the tabs keep the pages' order.
        RemoveAt(Links);
        if (GetSelectedPage() == NULL)
            SelectPage(0, TRUE);
    }
    m_worker.SubmitRequest(ControlWindow(), Item.Get(), m_folderType, 0);
    ShowTabs(TRUE);
    LvBstr Title;
    Item->get_Title(Title.Put());
    SetContainerStatusText(Title.Get() != NULL ? Title.Get() : u"");
    return S_OK;
}

HRESULT CPropertyView::Refresh()
{
    if (!m_item)
        return E_FAIL;
    m_worker.ClearRequest();
    m_worker.SubmitRequest(ControlWindow(), m_item.Get(), m_folderType, 0);
    return S_OK;
}

void CPropertyView::OnWorkerDone(LONG status, LONG errorCode)
{
    SetCursor(LoadCursorW(NULL, IDC_ARROW));
    m_results.Reset();
    SetWideText(m_errorText, u"");
    if (status != 0) {
        m_worker.GetErrorText(m_errorText, status);
        ShowTabs(FALSE);
        return;
    }
    LONG Result = 0;
    LvComPtr<IDispatch> First;
    LvComPtr<IItemObj> Loaded;
    if (FAILED(m_worker.LoadResultList(m_results.Put(), NULL)) || !m_results || m_results->reset(&Result) != S_OK ||
        !m_item || m_results->Next(&Result, First.Put()) != S_OK || !First ||
        FAILED(First->QueryInterface(IID_IItemObj, Loaded.PutVoid())))
        return;
    LvComPtr<IDispatch> Server;
    if (SUCCEEDED(m_item->get_Server(Server.Put())) && Server)
        Loaded->put_Server(Server.Get());
    for (int I = 0; I < GetCount(); I++)
        if (auto* Page = dynamic_cast<PVTabPage*>(GetPage(I)))
            Page->ShowItem(Loaded.Get());
    LONG Base = 0;
    m_item->get_BaseTypeNum(&Base);
    BOOL Described = Base == BaseBulletin || Base == BaseEvent;
    LvBstr Value;
    if (Described)
        m_item->get_Description(Value.Put());
    else
        m_item->get_Summary(Value.Put());
    std::u16string Shown = Value.Get() != NULL && Value.Get()[0] != 0 ? std::u16string(Value.Get()) : Resource(TextNone);
    SetContainerStatusText(Formatted(Described ? TextDescription : TextSummary, Shown.c_str()).c_str());
}

void CPropertyView::OnDraw(HDC dc, const RECT& bounds)
{
    if (m_tabControl != NULL && IsWindowVisible(m_tabControl))
        return;
    if (m_state == 1)
        DrawMessagePanel(dc, bounds, 0, TextLoadFailed, m_item.Get(), m_errorText.GetWide(), TextRedisplayHint);
    else
        DrawMessagePanel(dc, bounds, m_state == 0 ? TextNoItem : TextMultipleItems, TextLoadFailed, NULL, NULL, 0);
}

// ---- messages ----

void CPropertyView::OnContextMenu(int x, int y)
{
    if (MyTabPage* Page = GetSelectedPage(); Page != NULL && Page->OnContextMenu(x, y))
        return;
    HMENU Menu = LoadMenuW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(ViewMenu));
    if (Menu == NULL)
        return;
    UINT Command = (UINT)TrackPopupMenu(GetSubMenu(Menu, 0), TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0,
                                        ControlWindow(), NULL);
    DestroyMenu(Menu);
    if (Command == MenuRefresh)
        Refresh();
}

BOOL CPropertyView::OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case WM_SETFOCUS: {
        BOOL Handled = FALSE;
        result = OnSetFocus(Handled);
        return TRUE;
    }
    case WM_CONTEXTMENU:
        OnContextMenu((int)(short)LOWORD(lParam), (int)(short)HIWORD(lParam));
        result = 0;
        return TRUE;
    case WM_NOTIFY: {
        auto* Header = (NMHDR*)lParam;
        if (Header == NULL || Header->idFrom != PropertyTabControlId || Header->code != (UINT)TCN_SELCHANGE)
            break;
        SelectPage((int)SendMessageW(m_tabControl, TCM_GETCURSEL, 0, 0), FALSE);
        result = 0;
        return TRUE;
    }
    }
    return CItemPaneView::OnControlMessage(message, wParam, lParam, result);
}

BOOL CPropertyView::PreTranslateKey(MSG* message)
{
    HRESULT Result = S_FALSE;
    return PreTranslateAccelerator(message, &Result) != 0;
}

// ---- in-place activation ----

void CPropertyView::DeactivatePages()
{
    for (int I = 0; I < GetCount(); I++)
        if (auto* Page = dynamic_cast<PVTabPage*>(GetPage(I)))
            Page->Deactivate();
}

HRESULT CPropertyView::OnDocWindowActivate(BOOL fActivate)
{
    if (!fActivate) {
        DeactivatePages();
        return CMyControlBase::UIDeactivate();
    }
    return S_OK;
}

HRESULT CPropertyView::UIDeactivate()
{
    DeactivatePages();
    return CMyControlBase::UIDeactivate();
}

HRESULT CPropertyView::SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect)
{
    CMyControlBase::SetObjectRects(lprcPosRect, lprcClipRect);
    if (lprcPosRect != NULL)
        OnSize(*lprcPosRect);
    return S_OK;
}

// ---- the container ----

HRESULT CPropertyView::GetAmbientProperty(DISPID dispId, VARIANT* result)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, result);
    auto Boolean = [result](bool value) {
        VariantInit(result);
        result->vt = VT_BOOL;
        result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    };
    switch (dispId) {
    case DISPID_AMBIENT_FONT: {
        if (!m_font)
            return S_OK;
        VariantInit(result);
        result->vt = VT_DISPATCH;
        return GetFont(&result->pdispVal);
    }
    case DISPID_AMBIENT_DISPLAYNAME:
    case DISPID_AMBIENT_LOCALEID:
    case DISPID_AMBIENT_SCALEUNITS: {
        // The view's own container answers these.
        LvComPtr<IDispatch> Container;
        if (ClientSite() == NULL || FAILED(ClientSite()->QueryInterface(IID_IDispatch, Container.PutVoid())))
            return DISP_E_MEMBERNOTFOUND;
        DISPPARAMS None = {NULL, NULL, 0, 0};
        VariantInit(result);
        return Container->Invoke(dispId, IID_NULL, 0, DISPATCH_PROPERTYGET, &None, result, NULL, NULL);
    }
    case DISPID_AMBIENT_TEXTALIGN:
        return DISP_E_MEMBERNOTFOUND;
    case DISPID_AMBIENT_MESSAGEREFLECT:
    case DISPID_AMBIENT_SUPPORTSMNEMONICS:
        return Boolean(true);
    }
    return AnswerAmbientProperty(this, dispId, result);
}
