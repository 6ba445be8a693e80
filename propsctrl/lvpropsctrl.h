// The properties control: an ActiveX control that shows the properties of
// one or several item objects in a tree (the standard properties they
// share and those of each item's class, grouped as required and optional,
// the values of several items merged row by row), lets the user edit them
// in place, and writes the edited values back to the server or into the
// items. lvpropsctrl.cpp holds the interface, propsload.cpp the loaders,
// propsapply.cpp the two ways of applying and the status UI,
// propswindow.cpp the control window.
#pragma once

#include "propsctrl/mytreeview.h"
#include "propsctrl/propertydefinition.h"

#include "support/controlbase.h"
#include "support/dispatchroot.h"

#include "itemcat.h"
#include "lvpropsobj.h"
#include "lvservermap.h"

#include <map>
#include <memory>
#include <vector>

// The Mode bits (ILvPropsCtrl::Mode).
enum PropsMode : DWORD {
    PropsModeItemNodes = 0x01,        // an item node per item type; with 0x10 the standard rows are shared
    PropsModeRequiredGroup = 0x02,    // 0x02, 0x04 and 0x08 together: the two group nodes
    PropsModeOptionalGroup = 0x04,
    PropsModeGroupNodes = 0x08,
    PropsModeSystem = 0x10,           // standard (system) properties and their values
    PropsModeCustom = 0x20,           // custom properties and their values
    PropsModeDefaults = 0x40,         // an editor of a row without a value starts from the default
    PropsModeEntry = 0x80,            // entry mode: only what must be entered; Apply stores into the items
};
constexpr DWORD PropsModeGroups = PropsModeRequiredGroup | PropsModeOptionalGroup | PropsModeGroupNodes;
constexpr DWORD PropsModeDefault = PropsModeRequiredGroup | PropsModeOptionalGroup;

// The private message of the tree window to the control window: a value
// was committed or an editor reports a change.
constexpr UINT PropsMessageModified = WM_USER;

using CLvPropsCtrlBase = MyIDispatchImpl<ILvPropsCtrl, IID_ILvPropsCtrl, LIBID_LVPROPSOBJLib>;

class CLvPropsCtrl final : public CLvPropsCtrlBase, public CMyControlBase {
public:
    CLvPropsCtrl();
    ~CLvPropsCtrl() override;

    // One IUnknown for every face: the outer object's once aggregated.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        return m_outer != NULL ? m_outer->QueryInterface(riid, ppvObject)
                               : CLvPropsCtrlBase::QueryInterface(riid, ppvObject);
    }
    ULONG AddRef() override { return m_outer != NULL ? m_outer->AddRef() : CLvPropsCtrlBase::AddRef(); }
    ULONG Release() override { return m_outer != NULL ? m_outer->Release() : CLvPropsCtrlBase::Release(); }
    // Makes the new object (count 1) a part of outer, which holds no
    // reference of its own; the inner IUnknown that owns the object.
    IUnknown* Aggregate(IUnknown* outer)
    {
        m_outer = outer;
        return &m_inner;
    }
    BOOL FindInterface(REFIID riid, void** out) override;

    // ---- ILvPropsCtrl ----
    HRESULT AddItemObject(IDispatch* pItemObj) override;
    HRESULT Apply() override;
    HRESULT get_ReadOnly(LONG* pVal) override { return S_OK; }
    HRESULT put_ReadOnly(LONG newVal) override { return S_OK; }
    HRESULT get_Server(IDispatch** pVal) override { return E_NOTIMPL; }
    HRESULT put_Server(IDispatch* newVal) override;
    HRESULT get_Mode(LONG* pVal) override;
    HRESULT put_Mode(LONG newVal) override;
    HRESULT SetMode(LONG mask, LONG Mode) override;

    // The loaders (propsload.cpp).
    HRESULT LoadItemProperties(IItemObj* item);
    void LoadCoreRows(LONG itemType, HTREEITEM requiredParent, HTREEITEM optionalParent);
    void LoadTypeRows(LONG itemType, HTREEITEM requiredParent, HTREEITEM optionalParent, BOOL coreRowsLoaded);
    HRESULT LoadEntryRows(IItemObj* item);

    // Apply's two ways and the status UI (propsapply.cpp).
    HRESULT SaveToServer();
    HRESULT StoreIntoItems();
    HRESULT BeginStatus(IItemObj* item, const WCHAR* title, LONG code, const WCHAR* text);
    void EndStatus();
    void FirePropertyModified();

    // The control window's handlers (propswindow.cpp).
    LRESULT OnHeaderItemChanging(NMHEADERW* notify);
    void OnHeaderItemChanged();
    void OnGetInfoTip(NMTVGETINFOTIPW* tip);
    void OnItemExpanded(NMTREEVIEWW* notify);
    void OnSelChanged(NMTREEVIEWW* notify);

    DWORD Mode() const { return m_mode; }
    CMyTreeView& Tree() { return m_tree; }
    HWND HeaderWindow() const { return m_header; }
    HWND TreeWindow() const { return m_treeWindow; }

protected:
    LRESULT OnCreate(int width, int height) override;
    void OnDestroy() override;
    BOOL OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnDraw(HDC dc, const RECT& bounds) override;

private:
    // What one schema entry gives the row made of it.
    struct RowTraits {
        HTREEITEM Parent;
        BOOL ReadOnly, MultiValued, Required, Editable;
    };
    // The schema enumerator of an item type, in display order and reset;
    // the type's base type number into baseType.
    HRESULT SchemaOfType(LONG itemType, LvComPtr<IEnumSchema>& schema, LONG* baseType);
    // A definition and its row under traits.Parent for the schema entry.
    PropertyDefinition* CreateRow(LONG itemType, LONG baseType, IItemSchema* entry, const RowTraits& traits);
    // A label-only row (group or item node) at the end of parent, or sorted.
    HTREEITEM InsertNode(const WCHAR* label, HTREEITEM parent, HTREEITEM after, int image, int selectedImage);
    void MakeGroups();
    // The definitions of one item type, in key order.
    std::vector<PropertyDefinition*> DefinitionsOfType(LONG itemType);
    void ClearModifiedFlags();
    // The window a message box of the control belongs to.
    HWND MessageOwner() const;

    std::vector<LvComPtr<IItemObj>> m_items;
    std::map<ULONGLONG, std::unique_ptr<PropertyDefinition>> m_definitions;
    // Node rows (groups, item nodes): no definition of their own.
    std::vector<std::unique_ptr<PropertyRow>> m_nodeRows;
    DWORD m_loadedTypes = 0;
    BOOL m_coreRowsLoaded = FALSE;

    // The object's own IUnknown while aggregated: its count and its faces.
    struct InnerUnknown : IUnknown {
        CLvPropsCtrl* Owner;
        explicit InnerUnknown(CLvPropsCtrl* owner) : Owner(owner) {}
        HRESULT QueryInterface(REFIID riid, void** ppvObject) override
        {
            if (ppvObject != NULL && riid == IID_IUnknown) {
                *ppvObject = this;
                AddRef();
                return S_OK;
            }
            // A face counts on the outer object, as every call on it does.
            HRESULT Hr = Owner->CLvPropsCtrlBase::QueryInterface(riid, ppvObject);
            if (SUCCEEDED(Hr)) {
                Owner->CLvPropsCtrlBase::Release();
                Owner->m_outer->AddRef();
            }
            return Hr;
        }
        ULONG AddRef() override { return Owner->CLvPropsCtrlBase::AddRef(); }
        ULONG Release() override { return Owner->CLvPropsCtrlBase::Release(); }
    };
    IUnknown* m_outer = NULL;
    InnerUnknown m_inner{this};
    HTREEITEM m_requiredGroup = NULL;
    HTREEITEM m_optionalGroup = NULL;
    HTREEITEM m_firstRow = NULL;
    HIMAGELIST m_images = NULL;
    int m_editableImage = -1;
    int m_readOnlyImage = -1;
    HWND m_header = NULL;
    HWND m_treeWindow = NULL;
    CMyTreeView m_tree;
    LvComPtr<IServer> m_server;
    LONG m_serverInstanceId = 0;
    LvComPtr<IDispatch> m_statusObject;
    LvComPtr<IItemObj> m_statusItem;
    DWORD m_mode = PropsModeDefault;
};
