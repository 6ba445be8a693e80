// The frame the item views share: the stock properties, the binding of a
// server and an item object, persistence of the extent and the stock
// properties, and the standard entries of the control window (focus to
// the site, keys the view leaves to the site, the workers' completion
// message). A view derives from CItemPaneViewT of its interface, answers
// put ItemObject and put Folder itself and handles its own messages
// before the frame's.
#pragma once

#include "support/bstring.h"
#include "support/controlbase.h"
#include "support/dispatchroot.h"
#include "views/itempaneworker.h"

#include "ole/olefont.h"

#include "itemcat.h"
#include "itempane.h"
#include "lvservermap.h"

// The persisted stock properties of each view, after the extent. HWND is
// read-only and the picture view's BorderColor does not exist, so neither
// is stored.
enum ItemPaneStock : DWORD {
    StockBackColor = 0x01,
    StockForeColor = 0x02,
    StockBorderStyle = 0x04,
    StockBorderVisible = 0x08,
    StockCaption = 0x10,
    StockFont = 0x20,
    StockEnabled = 0x40,
    StockTabStop = 0x80,
    StockText = 0x100,
};

// How a view departs from the frame's common rules.
struct ItemPaneViewRules {
    BOOL StoresBackColor;    // FALSE: BackColor does nothing (the picture view)
    BOOL PropertyNotify;     // the property-change connection point (the document view)
    const DWORD* Persisted;  // ItemPaneStock values in stream order
    size_t PersistedCount;
};

class CItemPaneView : public CMyControlBase {
public:
    CItemPaneView(const CLSID& clsid, REFIID eventsIid, const ItemPaneViewRules& rules);
    ~CItemPaneView() override;

    // ---- the stock properties ----
    HRESULT PutBackColor(ULONG color);
    HRESULT GetBackColor(ULONG* color);
    HRESULT PutForeColor(ULONG color);
    HRESULT GetForeColor(ULONG* color);
    HRESULT PutBorderStyle(LONG style);
    HRESULT GetBorderStyle(LONG* style);
    HRESULT PutBorderVisible(VARIANT_BOOL visible);
    HRESULT GetBorderVisible(VARIANT_BOOL* visible);
    HRESULT PutCaption(BSTR caption);
    HRESULT GetCaption(BSTR* caption);
    // put keeps a clone, putref the given reference; none clears the font.
    HRESULT PutFont(IDispatch* font, BOOL byReference);
    HRESULT GetFont(IDispatch** font);
    // Enabled and TabStop keep the value widened with its sign and answer
    // -1 for any value but 0.
    HRESULT PutEnabled(VARIANT_BOOL enabled);
    HRESULT GetEnabled(VARIANT_BOOL* enabled);
    HRESULT PutTabStop(VARIANT_BOOL tabStop);
    HRESULT GetTabStop(VARIANT_BOOL* tabStop);
    HRESULT PutText(BSTR text);
    HRESULT GetText(BSTR* text);
    HRESULT GetWindowValue(LONG* window);
    HRESULT GetReadOnly(LONG* value);
    HRESULT PutReadOnly(LONG value);
    // The held server, else the item object's; E_FAIL without either.
    HRESULT GetServer(IDispatch** server);
    // The held server goes first; E_INVALIDARG for none, else the query's result.
    HRESULT PutServer(IDispatch* server);
    HRESULT GetItemObject(IDispatch** item);

    // ---- IOleControl, IOleInPlaceActiveObject ----
    HRESULT FreezeEvents(BOOL bFreeze) override;
    // The view's own keys first, then the site with the modifier state.
    HRESULT TranslateAccelerator(LPMSG lpmsg) override;

    // ---- persistence: the extent, then the view's stock properties ----
    HRESULT IsDirty() override { return m_dirty ? S_OK : S_FALSE; }
    HRESULT Load(IStream* pStm) override;
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override;
    HRESULT InitNew() override { return S_OK; }
    using CMyControlBase::InitNew;
    using CMyControlBase::Load;
    using CMyControlBase::Save;

    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // Tells the container, through ISearchHost on the view's site, that a
    // modal action of the view starts (TRUE) or ends.
    void NotifyContainerState(BOOL modal);
    // Gives the container, through the same interface, the status text.
    void SetContainerStatusText(const WCHAR* text);
    // The ambient properties the view's hosted controls receive.
    virtual HRESULT GetAmbientProperty(DISPID dispId, VARIANT* result);

    DWORD Flags() const { return m_flags; }
    IServer* Server() const { return m_server.Get(); }
    IItemObj* ItemObject() const { return m_item.Get(); }

protected:
    // The view's keys before the site's: TRUE when it took the key.
    virtual BOOL PreTranslateKey(MSG* message) { return FALSE; }
    // The worker's completion on the control's thread.
    virtual void OnWorkerDone(LONG status, LONG errorCode) {}
    // The frame's entries: focus to the site, UI activation on a click,
    // the workers' message. A view calls it for what it leaves.
    BOOL OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    // Tells the container's control site of a focus change while active.
    void NotifySiteFocus(BOOL gotFocus);
    // A call on the container's ISearchHost in the user's locale; nothing
    // when it has none, and its answer is not looked at.
    void InvokeHost(DISPID dispId, WORD flags, DISPPARAMS* arguments, VARIANT* result);

    // The item object a view binds, the previous one dropped first.
    void BindItem(IItemObj* item) { m_item.Assign(item); }
    void ReleaseBinding();

    LvComPtr<IServer> m_server;
    LvComPtr<IItemObj> m_item;
    ULONG m_backColor = 0xFFFFFFFF;
    ULONG m_foreColor = 0xFFFFFFFF;
    LONG m_borderStyle = 1;
    LONG m_borderVisible = 1;
    LvBstr m_caption;
    LvComPtr<IFontDisp> m_font;
    LONG m_enabled = -1;
    LONG m_tabStop = -1;
    LvBstr m_text;
    DWORD m_flags = 0;
    BOOL m_dirty = FALSE;

private:
    // The property-change sinks' permission: S_OK, or S_FALSE when one refuses.
    HRESULT RequestEdit(DISPID dispId);
    // After a change: dirty, redrawn, the sinks told.
    void Changed(DISPID dispId);
    HRESULT SaveFont(IStream* stream);
    HRESULT LoadFont(IStream* stream);

    ItemPaneViewRules m_rules;
    LvComPtr<CMyConnectionPoint> m_propertySinks;
    LONG m_frozen = 0;
};

// What a view tells of a list of items the container gave it: its length
// and the first item's title (none when it has none); FALSE when the object
// is no list.
BOOL ReadItemList(IDispatch* object, LONG* length, LvBstr& firstTitle);

// The view's dual interface I on the frame. Every stock member goes to the
// frame; put ItemObject and the Folder pair are the view's.
template <typename I, const IID& Iid>
class CItemPaneViewT : public MyIDispatchImpl<I, Iid, LIBID_ITEMPANELib>, public CItemPaneView {
public:
    CItemPaneViewT(const CLSID& clsid, REFIID eventsIid, const ItemPaneViewRules& rules)
        : CItemPaneView(clsid, eventsIid, rules)
    {
    }

    // One IUnknown for every face.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        return MyIDispatchImpl<I, Iid, LIBID_ITEMPANELib>::QueryInterface(riid, ppvObject);
    }
    ULONG AddRef() override { return MyIDispatchImpl<I, Iid, LIBID_ITEMPANELib>::AddRef(); }
    ULONG Release() override { return MyIDispatchImpl<I, Iid, LIBID_ITEMPANELib>::Release(); }

    BOOL FindInterface(REFIID riid, void** out) override
    {
        if (riid == IID_ILvItemDocView) {
            *out = static_cast<ILvItemDocView*>(this);
            return TRUE;
        }
        return MyIDispatchImpl<I, Iid, LIBID_ITEMPANELib>::FindInterface(riid, out) || FindControlInterface(riid, out);
    }

    HRESULT put_BackColor(ULONG clr) override { return PutBackColor(clr); }
    HRESULT get_BackColor(ULONG* pclr) override { return GetBackColor(pclr); }
    HRESULT put_BorderStyle(LONG style) override { return PutBorderStyle(style); }
    HRESULT get_BorderStyle(LONG* pstyle) override { return GetBorderStyle(pstyle); }
    HRESULT putref_Font(IDispatch* pFont) override { return PutFont(pFont, TRUE); }
    HRESULT put_Font(IDispatch* pFont) override { return PutFont(pFont, FALSE); }
    HRESULT get_Font(IDispatch** ppFont) override { return GetFont(ppFont); }
    HRESULT put_ForeColor(ULONG clr) override { return PutForeColor(clr); }
    HRESULT get_ForeColor(ULONG* pclr) override { return GetForeColor(pclr); }
    HRESULT get_Window(LONG* phwnd) override { return GetWindowValue(phwnd); }
    HRESULT put_Caption(BSTR strCaption) override { return PutCaption(strCaption); }
    HRESULT get_Caption(BSTR* pstrCaption) override { return GetCaption(pstrCaption); }
    HRESULT put_BorderVisible(VARIANT_BOOL vbool) override { return PutBorderVisible(vbool); }
    HRESULT get_BorderVisible(VARIANT_BOOL* pbool) override { return GetBorderVisible(pbool); }
    HRESULT get_ReadOnly(LONG* pVal) override { return GetReadOnly(pVal); }
    HRESULT put_ReadOnly(LONG newVal) override { return PutReadOnly(newVal); }
    HRESULT get_Server(IDispatch** pVal) override { return GetServer(pVal); }
    HRESULT put_Server(IDispatch* newVal) override { return PutServer(newVal); }
    HRESULT get_ItemObject(IDispatch** pVal) override { return GetItemObject(pVal); }
    HRESULT get_Folder(VARIANT* pVal) override { return E_NOTIMPL; }
};
