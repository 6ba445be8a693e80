/*
 * Implements the control's interface: it takes the server and the item objects, keeps the mode
 * bits and starts the applying of edits. A server must be set before the first item is added,
 * since adding loads the item's rows at once. The entry bit of the mode decides both which loader
 * runs and whether Apply stores into the items or saves to the server. Mode changes are handed on
 * to the tree, which holds its own copy.
 */
#include "propsctrl/lvpropsctrl.h"

#include "support/comerror.h"

CLvPropsCtrl::CLvPropsCtrl() : CMyControlBase(CLSID_LvPropsCtrl, DIID__ILvPropsCtrlEvents, LIBID_LVPROPSOBJLib) {}

CLvPropsCtrl::~CLvPropsCtrl()
{
    // The window goes first, while the object it calls is whole.
    InPlaceDeactivate();
    EndStatus();
    m_items.clear();
    m_server.Reset();
    m_definitions.clear();
    m_nodeRows.clear();
}

BOOL CLvPropsCtrl::FindInterface(REFIID riid, void** out)
{
    if (FindControlInterface(riid, out))
        return TRUE;
    return CLvPropsCtrlBase::FindInterface(riid, out);
}

HRESULT CLvPropsCtrl::AddItemObject(IDispatch* pItemObj)
{
    LV_RETURN_HR_IF_NULL(E_INVALIDARG, pItemObj);
    LV_RETURN_HR_IF(E_UNEXPECTED, !m_server);
    LvComPtr<IItemObj> Item;
    LV_RETURN_IF_FAILED(pItemObj->QueryInterface(IID_IItemObj, Item.PutVoid()));
    if (m_mode & PropsModeEntry)
        LoadEntryRows(Item.Get());
    else
        LoadItemProperties(Item.Get());
    m_items.push_back(Item);
    if (m_firstRow != NULL)
        m_tree.SelectRow(m_firstRow);
    return S_OK;
}

HRESULT CLvPropsCtrl::Apply()
{
    // An editor still open holds a value the row does not have yet; committing it first makes it
    // part of what is applied.
    if (m_tree.Window() != NULL)
        m_tree.CommitEdit();
    return (m_mode & PropsModeEntry) ? StoreIntoItems() : SaveToServer();
}

HRESULT CLvPropsCtrl::put_Server(IDispatch* newVal)
{
    LV_RETURN_HR_IF_NULL(E_INVALIDARG, newVal);
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(newVal->QueryInterface(IID_IServer, Server.PutVoid()));
    // Instance stays 0 if the server cannot tell its id, and the server is accepted all the same.
    LONG Instance = 0;
    Server->get_InstanceId(&Instance);
    m_serverInstanceId = Instance;
    m_server = Server;
    return S_OK;
}

HRESULT CLvPropsCtrl::get_Mode(LONG* pVal)
{
    LV_RETURN_HR_IF_NULL(E_INVALIDARG, pVal);
    *pVal = (LONG)m_mode;
    return S_OK;
}

HRESULT CLvPropsCtrl::put_Mode(LONG newVal)
{
    m_mode = (DWORD)newVal;
    m_tree.SetMode(m_mode);
    return S_OK;
}

HRESULT CLvPropsCtrl::SetMode(LONG mask, LONG Mode)
{
    // Only bits in mask change: from mode 0x06, mask 0x84 with Mode 0x80 sets 0x80 and drops 0x04,
    // giving 0x82.
    m_mode = (m_mode & ~(DWORD)mask) | ((DWORD)Mode & (DWORD)mask);
    m_tree.SetMode(m_mode);
    return S_OK;
}

void CLvPropsCtrl::FirePropertyModified()
{
    DISPPARAMS None = {NULL, NULL, 0, 0};
    FireEvent(1, &None);
}

// The pointers are borrowed from m_definitions and are valid only as long as their entries stay in
// it.
std::vector<PropertyDefinition*> CLvPropsCtrl::DefinitionsOfType(LONG itemType)
{
    std::vector<PropertyDefinition*> Found;
    for (auto& Entry : m_definitions)
        if (Entry.second->ItemType == itemType)
            Found.push_back(Entry.second.get());
    return Found;
}

void CLvPropsCtrl::ClearModifiedFlags()
{
    for (auto& Entry : m_definitions)
        if (Entry.second->Row) {
            Entry.second->Row->Modified = FALSE;
            Entry.second->Row->ModifiedMark = FALSE;
        }
    if (m_treeWindow != NULL)
        InvalidateRect(m_treeWindow, NULL, TRUE);
}

HWND CLvPropsCtrl::MessageOwner() const
{
    return ControlWindow() != NULL ? ControlWindow() : SiteWindow();
}
