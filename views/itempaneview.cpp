/*
 * Implements the state and container traffic the item views share. A stock property put asks the
 * property-change sinks for permission, stores the value, then marks the view dirty, redraws it
 * and tells the sinks. Save, Load and GetSizeMax all walk the view's Persisted list, so that list
 * is the stream layout, and the three switches have to agree. Server and item object are held as a
 * binding in which the item can stand in for a server that was not set. Keys, focus, clicks and
 * worker completions pass through the frame to the control site or the view's overrides.
 */
#include "views/itempaneview.h"

#include "views/ambientproperty.h"

#include "support/variantholder.h"

#include "ole/olefont.h"
#include "outside.h"

#include <utility>
#include <vector>

namespace {

// Turns a short write into an error: Write may succeed and still store fewer bytes than asked,
// which would leave a stream Load cannot follow.
HRESULT WriteBytes(IStream* stream, const void* bytes, ULONG size)
{
    ULONG Written = 0;
    LV_RETURN_IF_FAILED(stream->Write(bytes, size, &Written));
    return Written == size ? S_OK : STG_E_MEDIUMFULL;
}

// A stream that ends early can answer with a success code and a smaller count, so the count is
// compared; otherwise the caller would go on with half-filled values.
HRESULT ReadBytes(IStream* stream, void* bytes, ULONG size)
{
    ULONG Read = 0;
    LV_RETURN_IF_FAILED(stream->Read(bytes, size, &Read));
    return Read == size ? S_OK : STG_E_READFAULT;
}

// Values go out as their raw bytes, so the width of T is part of the stored format. Changing a
// persisted member's type shifts everything after it, unless ReadValue meets the same width.
template <typename T> HRESULT WriteValue(IStream* stream, T value) { return WriteBytes(stream, &value, sizeof value); }
template <typename T> HRESULT ReadValue(IStream* stream, T& value) { return ReadBytes(stream, &value, sizeof value); }

// The text must be a BSTR or NULL, since its length comes from the BSTR prefix and not from a
// terminator. The count is in characters and no terminator is stored: "ab" gives a four-byte 2 and
// then four bytes of text.
HRESULT WriteText(IStream* stream, const WCHAR* text)
{
    ULONG Count = text != NULL ? (ULONG)SysStringLen((BSTR)text) : 0;
    LV_RETURN_IF_FAILED(WriteValue(stream, Count));
    return Count != 0 ? WriteBytes(stream, text, Count * sizeof(WCHAR)) : S_OK;
}

// A stored text of at most this many characters; a longer count is a
// damaged stream, not a size to allocate.
constexpr ULONG MaxStoredText = 0x10000;

// The old text is dropped only after the characters have been read, so a damaged stream leaves it
// in place. A count of 0 yields a NULL BSTR, the same form PutCaption and PutText use for empty
// text.
HRESULT ReadText(IStream* stream, LvBstr& text)
{
    ULONG Count = 0;
    LV_RETURN_IF_FAILED(ReadValue(stream, Count));
    if (Count > MaxStoredText)
        return STG_E_READFAULT;
    // The extra element keeps the vector non-empty even for a count of 0.
    std::vector<WCHAR> Chars(Count + 1);
    if (Count != 0)
        LV_RETURN_IF_FAILED(ReadBytes(stream, Chars.data(), Count * sizeof(WCHAR)));
    text.Reset();
    if (Count != 0 && (text.Bstr = SysAllocStringLen(Chars.data(), Count)) == NULL)
        return E_OUTOFMEMORY;
    return S_OK;
}

// ISearchHost's modal action and status text.
constexpr DISPID ModalStateDispid = 4112;
constexpr DISPID StatusTextDispid = -517;

}  // namespace

// The answer depends only on whether the object is a list. An empty list, or a first item without
// a readable title, still gives TRUE with firstTitle empty. On FALSE the length is not written, so
// callers must not read it then.
BOOL ReadItemList(IDispatch* object, LONG* length, LvBstr& firstTitle)
{
    LvComPtr<IEnumObj> List;
    firstTitle.Reset();
    if (object == NULL || FAILED(object->QueryInterface(IID_IEnumObj, (void**)List.Put())))
        return FALSE;
    List->get_Length(length);
    LONG Result = 0;
    LvComPtr<IDispatch> Head;
    LvComPtr<IItemObj> HeadItem;
    // The list is rewound first because Next continues from wherever an earlier reader left it.
    if (*length != 0 && List->reset(&Result) == S_OK && SUCCEEDED(List->Next(&Result, Head.Put())) && Head &&
        SUCCEEDED(Head->QueryInterface(IID_IItemObj, (void**)HeadItem.Put())))
        HeadItem->get_Title(firstTitle.Put());
    return TRUE;
}

// The rules are copied, but Persisted is copied as a pointer, so the array behind it must outlive
// the view. Without PropertyNotify the connection point stays null, and RequestEdit, Changed and
// FindConnectionPoint test for that.
CItemPaneView::CItemPaneView(const CLSID& clsid, REFIID eventsIid, const ItemPaneViewRules& rules)
    : CMyControlBase(clsid, eventsIid, LIBID_ITEMPANELib), m_rules(rules)
{
    if (rules.PropertyNotify)
        m_propertySinks.Attach(new CMyConnectionPoint(IID_IPropertyNotifySink));
}

CItemPaneView::~CItemPaneView() = default;

// Asks the sinks in slot order and stops at the first refusal. With no connection point, or while
// events are frozen, nobody is asked and the edit is allowed.
HRESULT CItemPaneView::RequestEdit(DISPID dispId)
{
    if (!m_propertySinks || m_frozen > 0)
        return S_OK;
    const CONNECTDATA* Slots = m_propertySinks->Connections();
    for (int I = 0; I < MaxConnections; I++) {
        LvComPtr<IPropertyNotifySink> Sink;
        // Empty slots can lie between used ones, so a NULL entry is skipped and does not end the
        // walk.
        if (Slots[I].pUnk == NULL || FAILED(Slots[I].pUnk->QueryInterface(IID_IPropertyNotifySink, (void**)Sink.Put())))
            continue;
        if (Sink->OnRequestEdit(dispId) == S_FALSE)
            return S_FALSE;
    }
    return S_OK;
}

// Call it after the new value is stored, since sinks and painting may read the property back at
// once. Dirty marking and redrawing happen even while events are frozen; only the notification is
// held back, and it is dropped here, not queued.
void CItemPaneView::Changed(DISPID dispId)
{
    m_dirty = TRUE;
    if (ControlWindow() != NULL) {
        InvalidateRect(ControlWindow(), NULL, TRUE);
    } else {
        // Without a window there is nothing to invalidate, so the container's view sink is told to
        // redraw its picture of the view. The -1 stands for the whole content.
        LvComPtr<IAdviseSink> ViewSink;
        DWORD Aspects = 0, Advf = 0;
        if (SUCCEEDED(GetAdvise(&Aspects, &Advf, ViewSink.Put())) && ViewSink)
            ViewSink->OnViewChange(DVASPECT_CONTENT, -1);
    }
    if (!m_propertySinks || m_frozen > 0)
        return;
    const CONNECTDATA* Slots = m_propertySinks->Connections();
    for (int I = 0; I < MaxConnections; I++) {
        LvComPtr<IPropertyNotifySink> Sink;
        if (Slots[I].pUnk != NULL &&
            SUCCEEDED(Slots[I].pUnk->QueryInterface(IID_IPropertyNotifySink, (void**)Sink.Put())))
            Sink->OnChanged(dispId);
    }
}

// The other stock puts follow the same order: ask, store, announce. A refusal returns S_FALSE,
// which is a success code, so a caller testing only for failure will not notice that the old value
// stayed.
HRESULT CItemPaneView::PutBackColor(ULONG color)
{
    // Such a view accepts the put without asking sinks, storing or becoming dirty.
    if (!m_rules.StoresBackColor)
        return S_OK;
    if (RequestEdit(DISPID_BACKCOLOR) == S_FALSE)
        return S_FALSE;
    m_backColor = color;
    Changed(DISPID_BACKCOLOR);
    return S_OK;
}

HRESULT CItemPaneView::GetBackColor(ULONG* color)
{
    if (!m_rules.StoresBackColor)
        return S_OK;
    LV_RETURN_HR_IF_NULL(E_POINTER, color);
    *color = m_backColor;
    return S_OK;
}

HRESULT CItemPaneView::PutForeColor(ULONG color)
{
    if (RequestEdit(DISPID_FORECOLOR) == S_FALSE)
        return S_FALSE;
    m_foreColor = color;
    Changed(DISPID_FORECOLOR);
    return S_OK;
}

HRESULT CItemPaneView::GetForeColor(ULONG* color)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, color);
    *color = m_foreColor;
    return S_OK;
}

HRESULT CItemPaneView::PutBorderStyle(LONG style)
{
    if (RequestEdit(DISPID_BORDERSTYLE) == S_FALSE)
        return S_FALSE;
    m_borderStyle = style;
    Changed(DISPID_BORDERSTYLE);
    return S_OK;
}

HRESULT CItemPaneView::GetBorderStyle(LONG* style)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, style);
    *style = m_borderStyle;
    return S_OK;
}

HRESULT CItemPaneView::PutBorderVisible(VARIANT_BOOL visible)
{
    if (RequestEdit(DISPID_BORDERVISIBLE) == S_FALSE)
        return S_FALSE;
    m_borderVisible = visible;
    Changed(DISPID_BORDERVISIBLE);
    return S_OK;
}

HRESULT CItemPaneView::GetBorderVisible(VARIANT_BOOL* visible)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, visible);
    *visible = m_borderVisible != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// An empty caption is stored as NULL, so NULL and "" are the same state afterwards.
HRESULT CItemPaneView::PutCaption(BSTR caption)
{
    if (RequestEdit(DISPID_CAPTION) == S_FALSE)
        return S_FALSE;
    m_caption.Reset();
    if (caption != NULL && caption[0] != 0 && !m_caption.Assign(caption))
        return E_OUTOFMEMORY;
    Changed(DISPID_CAPTION);
    return S_OK;
}

HRESULT CItemPaneView::GetCaption(BSTR* caption)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, caption);
    return m_caption.CopyTo(caption);
}

// The new font is fully obtained in Kept before m_font is replaced, so a failing query or clone
// leaves the old font in use. A NULL font skips both branches and clears it.
HRESULT CItemPaneView::PutFont(IDispatch* font, BOOL byReference)
{
    if (RequestEdit(DISPID_FONT) == S_FALSE)
        return S_FALSE;
    LvComPtr<IFontDisp> Kept;
    if (font != NULL) {
        if (byReference) {
            LV_RETURN_IF_FAILED(font->QueryInterface(IID_IFontDisp, (void**)Kept.Put()));
        } else {
            // A put takes a copy, so later changes the caller makes to its own font do not reach
            // the view. A putref shares the object and does see them.
            LvComPtr<IFont> Given, Clone;
            LV_RETURN_IF_FAILED(font->QueryInterface(IID_IFont, (void**)Given.Put()));
            LV_RETURN_IF_FAILED(Given->Clone(Clone.Put()));
            LV_RETURN_IF_FAILED(Clone->QueryInterface(IID_IFontDisp, (void**)Kept.Put()));
        }
    }
    m_font = std::move(Kept);
    Changed(DISPID_FONT);
    return S_OK;
}

// The caller receives its own reference and must release it. Without a font the result is S_OK
// with NULL.
HRESULT CItemPaneView::GetFont(IDispatch** font)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, font);
    *font = m_font.Get();
    if (*font != NULL)
        (*font)->AddRef();
    return S_OK;
}

HRESULT CItemPaneView::PutEnabled(VARIANT_BOOL enabled)
{
    if (RequestEdit(DISPID_ENABLED) == S_FALSE)
        return S_FALSE;
    m_enabled = enabled;
    Changed(DISPID_ENABLED);
    return S_OK;
}

HRESULT CItemPaneView::GetEnabled(VARIANT_BOOL* enabled)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, enabled);
    *enabled = m_enabled != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CItemPaneView::PutTabStop(VARIANT_BOOL tabStop)
{
    if (RequestEdit(DISPID_TABSTOP) == S_FALSE)
        return S_FALSE;
    m_tabStop = tabStop;
    Changed(DISPID_TABSTOP);
    return S_OK;
}

HRESULT CItemPaneView::GetTabStop(VARIANT_BOOL* tabStop)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, tabStop);
    *tabStop = m_tabStop != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Text follows the caption's rule: an empty string is kept as NULL.
HRESULT CItemPaneView::PutText(BSTR text)
{
    if (RequestEdit(DISPID_TEXT) == S_FALSE)
        return S_FALSE;
    m_text.Reset();
    if (text != NULL && text[0] != 0 && !m_text.Assign(text))
        return E_OUTOFMEMORY;
    Changed(DISPID_TEXT);
    return S_OK;
}

HRESULT CItemPaneView::GetText(BSTR* text)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, text);
    return m_text.CopyTo(text);
}

// Gives 0 while the control has no window. Narrowing to LONG is harmless on 64-bit Windows because
// window handles carry only 32 significant bits.
HRESULT CItemPaneView::GetWindowValue(LONG* window)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, window);
    *window = (LONG)(LONG_PTR)ControlWindow();
    return S_OK;
}

HRESULT CItemPaneView::GetReadOnly(LONG* value)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, value);
    *value = (m_flags & 1) != 0 ? -1 : 0;
    return S_OK;
}

// Only the lowest bit counts: -1, 1 and 3 set it, 0 and 2 clear it, and the other flag bits are
// kept. Unlike the stock puts it asks no sink, redraws nothing and does not make the view dirty.
HRESULT CItemPaneView::PutReadOnly(LONG value)
{
    m_flags = (m_flags & ~1u) | ((DWORD)value & 1u);
    return S_OK;
}

// A held server wins over the item's own. Whatever goes wrong while asking the item is reported as
// E_FAIL, so its original error code is lost to the caller.
HRESULT CItemPaneView::GetServer(IDispatch** server)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(server));
    if (m_server)
        return m_server->QueryInterface(IID_IDispatch, (void**)server);
    if (!m_item)
        return E_FAIL;
    LvComPtr<IDispatch> ItemServer;
    if (FAILED(m_item->get_Server(ItemServer.Put())))
        return E_FAIL;
    *server = ItemServer.Detach();
    return S_OK;
}

// The old server is gone before the argument is checked. Putting NULL therefore fails and still
// clears the server, after which GetServer falls back to the item.
HRESULT CItemPaneView::PutServer(IDispatch* server)
{
    m_server.Reset();
    LV_RETURN_HR_IF_NULL(E_INVALIDARG, server);
    return server->QueryInterface(IID_IServer, (void**)m_server.Put());
}

HRESULT CItemPaneView::GetItemObject(IDispatch** item)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(item));
    if (!m_item)
        return E_FAIL;
    return m_item->QueryInterface(IID_IDispatch, (void**)item);
}

void CItemPaneView::ReleaseBinding()
{
    m_item.Reset();
    m_server.Reset();
}

// Freezes nest: after two freezes and one thaw the count is 1 and the sinks stay silent. A thaw
// without a freeze leaves it at 0, so it cannot cancel a later freeze.
HRESULT CItemPaneView::FreezeEvents(BOOL bFreeze)
{
    m_frozen += bFreeze ? 1 : (m_frozen > 0 ? -1 : 0);
    return CMyControlBase::FreezeEvents(bFreeze);
}

// S_OK means the key was consumed. Without a control site the answer is S_FALSE, which lets the
// caller go on handling the key.
HRESULT CItemPaneView::TranslateAccelerator(LPMSG lpmsg)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, lpmsg);
    if (PreTranslateKey(lpmsg))
        return S_OK;
    LvComPtr<IOleControlSite> Site;
    if (ClientSite() == NULL || FAILED(ClientSite()->QueryInterface(IID_IOleControlSite, (void**)Site.Put())))
        return S_FALSE;
    // The bits are those IOleControlSite expects: Shift 1, Ctrl 2, Alt 4, so Ctrl+Shift gives 3. A
    // negative GetKeyState means the key is down.
    DWORD Modifiers = (GetKeyState(VK_SHIFT) < 0 ? 1 : 0) | (GetKeyState(VK_CONTROL) < 0 ? 2 : 0) |
                      (GetKeyState(VK_MENU) < 0 ? 4 : 0);
    return Site->TranslateAccelerator(lpmsg, Modifiers);
}

void CItemPaneView::NotifySiteFocus(BOOL gotFocus)
{
    LvComPtr<IOleControlSite> Site;
    if (ClientSite() != NULL && SUCCEEDED(ClientSite()->QueryInterface(IID_IOleControlSite, (void**)Site.Put())))
        Site->OnFocus(gotFocus);
}

// Returns TRUE only when result holds the answer to the message; FALSE leaves result untouched and
// the message open for further handling.
BOOL CItemPaneView::OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        NotifySiteFocus(message == WM_SETFOCUS);
        result = 0;
        return TRUE;
    case WM_MOUSEACTIVATE:
        // A click in the view has to make the control UI active in its container, which plain
        // window activation would not do. MA_ACTIVATE then lets the click itself through.
        DoVerb(OLEIVERB_UIACTIVATE, NULL, ClientSite(), 0, SiteWindow(), NULL);
        result = MA_ACTIVATE;
        return TRUE;
    case WM_ITEMPANE_WORKER_DONE:
        // The casts undo the widening done when the worker posted the message, so a status of -1
        // arrives as -1 on 64-bit builds too.
        OnWorkerDone((LONG)wParam, (LONG)lParam);
        result = 0;
        return TRUE;
    }
    return FALSE;
}

// The argument owns no memory, being a VT_BOOL, and so needs no clearing after the call.
void CItemPaneView::NotifyContainerState(BOOL modal)
{
    VARIANT Starting;
    VariantInit(&Starting);
    Starting.vt = VT_BOOL;
    Starting.boolVal = modal ? VARIANT_TRUE : VARIANT_FALSE;
    DISPPARAMS Arguments = {&Starting, NULL, 1, 0};
    InvokeHost(ModalStateDispid, DISPATCH_METHOD, &Arguments, NULL);
}

// NULL is sent as an empty string, so the container always receives a VT_BSTR.
void CItemPaneView::SetContainerStatusText(const WCHAR* text)
{
    LvVariant Value;
    Value.Value.vt = VT_BSTR;
    Value.Value.bstrVal = SysAllocString(text != NULL ? text : u"");
    // IDispatch wants the new value of a property put passed as a named argument with this id; an
    // unnamed one is commonly rejected.
    DISPID Named = DISPID_PROPERTYPUT;
    DISPPARAMS Arguments = {Value.Get(), &Named, 1, 1};
    InvokeHost(StatusTextDispid, DISPATCH_PROPERTYPUT, &Arguments, NULL);
}

// Callers cannot tell whether the call arrived, so nothing may depend on it.
void CItemPaneView::InvokeHost(DISPID dispId, WORD flags, DISPPARAMS* arguments, VARIANT* result)
{
    LvComPtr<IDispatch> Host;
    if (ClientSite() == NULL || FAILED(ClientSite()->QueryInterface(DIID_ISearchHost, (void**)Host.Put())) || !Host)
        return;
    Host->Invoke(dispId, IID_NULL, LOCALE_USER_DEFAULT, flags, arguments, result, NULL, NULL);
}

HRESULT CItemPaneView::GetAmbientProperty(DISPID dispId, VARIANT* result)
{
    return AnswerAmbientProperty(this, dispId, result);
}

// Only a view created with PropertyNotify answers for property changes here. In the others the
// request goes to the base class like any other interface.
HRESULT CItemPaneView::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (m_propertySinks && riid == IID_IPropertyNotifySink) {
        LV_RETURN_IF_FAILED(Lv_OutParam(ppCP));
        *ppCP = m_propertySinks.Get();
        (*ppCP)->AddRef();
        return S_OK;
    }
    return CMyControlBase::FindConnectionPoint(riid, ppCP);
}

// Stores a byte 1 followed by name, size, weight, charset and style bits, or a single 0 when there
// is no font or it does not offer IFont. LoadFont reads the same order.
HRESULT CItemPaneView::SaveFont(IStream* stream)
{
    LvComPtr<IFont> Font;
    if (!m_font || FAILED(m_font->QueryInterface(IID_IFont, (void**)Font.Put())))
        return WriteValue<BYTE>(stream, 0);
    LvBstr Name;
    CY Size = {};
    SHORT Weight = 0, Charset = 0;
    BOOL Italic = FALSE, Underline = FALSE, Strike = FALSE;
    // Everything is fetched before the first byte is written, so a font that fails to answer
    // leaves no partial record in the stream.
    LV_RETURN_IF_FAILED(Font->get_Name(Name.Put()));
    LV_RETURN_IF_FAILED(Font->get_Size(&Size));
    LV_RETURN_IF_FAILED(Font->get_Weight(&Weight));
    LV_RETURN_IF_FAILED(Font->get_Charset(&Charset));
    LV_RETURN_IF_FAILED(Font->get_Italic(&Italic));
    LV_RETURN_IF_FAILED(Font->get_Underline(&Underline));
    LV_RETURN_IF_FAILED(Font->get_Strikethrough(&Strike));
    LV_RETURN_IF_FAILED(WriteValue<BYTE>(stream, 1));
    LV_RETURN_IF_FAILED(WriteText(stream, Name.Get()));
    LV_RETURN_IF_FAILED(WriteValue(stream, Size.int64));
    LV_RETURN_IF_FAILED(WriteValue(stream, Weight));
    LV_RETURN_IF_FAILED(WriteValue(stream, Charset));
    // Italic is 1, underline 2, strikethrough 4; italic with strikethrough is stored as 5. Bold
    // needs no bit because the weight carries it.
    BYTE Styles = (BYTE)((Italic ? 1 : 0) | (Underline ? 2 : 0) | (Strike ? 4 : 0));
    return WriteValue(stream, Styles);
}

// A stored 0 removes the current font. Otherwise the font is rebuilt from the record and replaces
// the old one only once it has been created.
HRESULT CItemPaneView::LoadFont(IStream* stream)
{
    BYTE Present = 0;
    LV_RETURN_IF_FAILED(ReadValue(stream, Present));
    if (Present == 0) {
        m_font.Reset();
        return S_OK;
    }
    LvBstr Name;
    FONTDESC Description = {sizeof Description};
    BYTE Styles = 0;
    LV_RETURN_IF_FAILED(ReadText(stream, Name));
    LV_RETURN_IF_FAILED(ReadValue(stream, Description.cySize.int64));
    LV_RETURN_IF_FAILED(ReadValue(stream, Description.sWeight));
    LV_RETURN_IF_FAILED(ReadValue(stream, Description.sCharset));
    LV_RETURN_IF_FAILED(ReadValue(stream, Styles));
    // The description only borrows the name, so Name has to stay alive until the font is created.
    Description.lpstrName = Name.Get();
    Description.fItalic = (Styles & 1) != 0;
    Description.fUnderline = (Styles & 2) != 0;
    Description.fStrikethrough = (Styles & 4) != 0;
    LvComPtr<IFontDisp> Font;
    LV_RETURN_IF_FAILED(OleCreateFontIndirect(&Description, IID_IFontDisp, (void**)Font.Put()));
    m_font = std::move(Font);
    return S_OK;
}

// Writes the extent as two LONGs, then the properties in the order of Persisted. The stream
// carries no tags or version, so reordering or extending that list changes how existing streams
// are read.
HRESULT CItemPaneView::Save(IStream* pStm, BOOL fClearDirty)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pStm);
    SIZEL Extent = {};
    GetExtent(DVASPECT_CONTENT, &Extent);
    LV_RETURN_IF_FAILED(WriteValue(pStm, (LONG)Extent.cx));
    LV_RETURN_IF_FAILED(WriteValue(pStm, (LONG)Extent.cy));
    for (size_t I = 0; I < m_rules.PersistedCount; I++) {
        switch (m_rules.Persisted[I]) {
        case StockBackColor:
            LV_RETURN_IF_FAILED(WriteValue(pStm, m_backColor));
            break;
        case StockForeColor:
            LV_RETURN_IF_FAILED(WriteValue(pStm, m_foreColor));
            break;
        case StockBorderStyle:
            LV_RETURN_IF_FAILED(WriteValue(pStm, m_borderStyle));
            break;
        case StockBorderVisible:
            LV_RETURN_IF_FAILED(WriteValue(pStm, m_borderVisible));
            break;
        case StockCaption:
            LV_RETURN_IF_FAILED(WriteText(pStm, m_caption.Get()));
            break;
        case StockFont:
            LV_RETURN_IF_FAILED(SaveFont(pStm));
            break;
        case StockEnabled:
            LV_RETURN_IF_FAILED(WriteValue(pStm, m_enabled));
            break;
        case StockTabStop:
            LV_RETURN_IF_FAILED(WriteValue(pStm, m_tabStop));
            break;
        case StockText:
            LV_RETURN_IF_FAILED(WriteText(pStm, m_text.Get()));
            break;
        }
    }
    // Reached only after every write succeeded, so a failed save leaves the view dirty. With
    // fClearDirty FALSE the stream is a copy and the view still counts as unsaved.
    if (fClearDirty)
        m_dirty = FALSE;
    return S_OK;
}

// The mirror of Save: the same order and the same widths. Values go into the members directly,
// without RequestEdit or Changed, so sinks are neither asked nor told.
HRESULT CItemPaneView::Load(IStream* pStm)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pStm);
    LONG Cx = 0, Cy = 0;
    LV_RETURN_IF_FAILED(ReadValue(pStm, Cx));
    LV_RETURN_IF_FAILED(ReadValue(pStm, Cy));
    // A negative extent marks a damaged stream and is refused before it reaches SetExtent.
    if (Cx < 0 || Cy < 0)
        return STG_E_READFAULT;
    SIZEL Extent = {Cx, Cy};
    SetExtent(DVASPECT_CONTENT, &Extent);
    for (size_t I = 0; I < m_rules.PersistedCount; I++) {
        switch (m_rules.Persisted[I]) {
        case StockBackColor:
            LV_RETURN_IF_FAILED(ReadValue(pStm, m_backColor));
            break;
        case StockForeColor:
            LV_RETURN_IF_FAILED(ReadValue(pStm, m_foreColor));
            break;
        case StockBorderStyle:
            LV_RETURN_IF_FAILED(ReadValue(pStm, m_borderStyle));
            break;
        case StockBorderVisible:
            LV_RETURN_IF_FAILED(ReadValue(pStm, m_borderVisible));
            break;
        case StockCaption:
            LV_RETURN_IF_FAILED(ReadText(pStm, m_caption));
            break;
        case StockFont:
            LV_RETURN_IF_FAILED(LoadFont(pStm));
            break;
        case StockEnabled:
            LV_RETURN_IF_FAILED(ReadValue(pStm, m_enabled));
            break;
        case StockTabStop:
            LV_RETURN_IF_FAILED(ReadValue(pStm, m_tabStop));
            break;
        case StockText:
            LV_RETURN_IF_FAILED(ReadText(pStm, m_text));
            break;
        }
    }
    // What was just loaded equals what is stored, so there is nothing to save yet.
    m_dirty = FALSE;
    return S_OK;
}

// Adds up what Save would write. With a back colour and the caption "abc" that is 8 for the
// extent, 4 for the colour and 4 + 6 for the caption, 22 bytes in all.
HRESULT CItemPaneView::GetSizeMax(ULARGE_INTEGER* pcbSize)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pcbSize);
    ULONG Size = 2 * sizeof(LONG);
    for (size_t I = 0; I < m_rules.PersistedCount; I++) {
        switch (m_rules.Persisted[I]) {
        case StockCaption:
            Size += sizeof(ULONG) + (m_caption.Get() != NULL ? SysStringLen(m_caption.Get()) : 0) * sizeof(WCHAR);
            break;
        case StockText:
            Size += sizeof(ULONG) + (m_text.Get() != NULL ? SysStringLen(m_text.Get()) : 0) * sizeof(WCHAR);
            break;
        case StockFont:
            // The font is not asked; the name gets a fixed allowance of 64 characters. That makes
            // 1 + 4 + 128 + 8 + 4 + 1 = 146 bytes, even when no font is set.
            Size += 1 + sizeof(ULONG) + 64 * sizeof(WCHAR) + sizeof(LONGLONG) + 2 * sizeof(SHORT) + 1;
            break;
        default:
            // The colours, border values, Enabled and TabStop are all four-byte members.
            Size += sizeof(LONG);
        }
    }
    pcbSize->QuadPart = Size;
    return S_OK;
}
