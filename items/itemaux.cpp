// The objects an item holds and hands on (status object, error report,
// name-conflict resolver, task-control settings) and the answers about its
// local state.
#include "itemfields.h"
#include "taskcontrol.h"

#include "lvgateway.h"

#include "support/lvxinfoblock.h"

#include <new>

namespace {

// {19FE387A-FBBE-4977-8D90-E8BB1AA6B880}
const CLSID StatusObjClass = {0x19FE387A, 0xFBBE, 0x4977, {0x8D, 0x90, 0xE8, 0xBB, 0x1A, 0xA6, 0xB8, 0x80}};
// {355BD0A1-F63B-11D4-9A2C-00A0CC33613B}
const CLSID ErrorReportClass = {0x355BD0A1, 0xF63B, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}};
// {1A483ED8-9BCD-4195-A4B9-3A9C3649B2E8}
const CLSID NameConflictClass = {0x1A483ED8, 0x9BCD, 0x4195, {0xA4, 0xB9, 0x3A, 0x9C, 0x36, 0x49, 0xB2, 0xE8}};

// The held object as its interface, the default class made when none is held.
HRESULT GetHeld(IUnknown*& held, const CLSID& defaultClass, const IID& iid, IDispatch** out)
{
    if (out == NULL)
        return E_POINTER;
    *out = NULL;
    if (held == NULL) {
        HRESULT Hr = CoCreateInstance(defaultClass, NULL, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&held);
        if (FAILED(Hr)) {
            held = NULL;
            return Hr;
        }
    }
    return held->QueryInterface(iid, (void**)out);
}

HRESULT PutHeld(IUnknown*& held, const IID& iid, IDispatch* value, HRESULT forNone)
{
    if (held != NULL)
        held->Release();
    held = NULL;
    if (value == NULL)
        return forNone;
    HRESULT Hr = value->QueryInterface(iid, (void**)&held);
    if (FAILED(Hr))
        held = NULL;
    return Hr;
}

// GetStateInfo's questions.
constexpr DWORD StatePrivate = 0x1;
constexpr DWORD StateReadOnly = 0x2;
constexpr DWORD StateEmpty = 0x8;
constexpr DWORD StateLocked = 0x10;
constexpr DWORD StateViewItem = 0x20;
constexpr DWORD StateReferrer = 0x40;
constexpr DWORD StateShortcut = 0x80;
constexpr DWORD StateCompoundContainer = 0x400;
// The answers about the contents list and its owner.
constexpr DWORD StateContents = 0x100 | 0x200 | 0x800 | 0x1000 | 0x2000 | 0x4000;
// Refreshes from the server and from the client-side properties first.
constexpr DWORD StateLoadObjectTree = 0x20000000;
constexpr DWORD StateLoadFileLinks = 0x10000000;
constexpr DWORD StateCheckFileLinks = 0x8000000;
constexpr DWORD StateFromClientProps = 0x80000000;
constexpr DWORD StateClientPropAnswers = 0x2760;
constexpr DWORD StateAllButDrop = ~0x40000000u;

bool HasHandle(CItemObj* item)
{
    LONG Handle = 0;
    return item != NULL && item->get_HandleNum(&Handle) == S_OK && Handle != 0;
}

bool CustomFlag(CItemObj* item, const WCHAR* name)
{
    VARIANT Value;
    VariantInit(&Value);
    BSTR Name = SysAllocString(name);
    bool Set = item->get_CustomProp(Name, LvxTypeBoolean, &Value) == S_OK && Value.vt == VT_BOOL && Value.boolVal;
    SysFreeString(Name);
    VariantClear(&Value);
    return Set;
}

}  // namespace

HRESULT CItemObj::get_StatusObject(IDispatch** pVal)
{
    return GetHeld(m_statusObject, StatusObjClass, IID_IStatusObj, pVal);
}

HRESULT CItemObj::put_StatusObject(IDispatch* newVal) { return PutHeld(m_statusObject, IID_IStatusObj, newVal, S_FALSE); }

HRESULT CItemObj::get_ErrorReportObject(IDispatch** pVal)
{
    return GetHeld(m_errorReport, ErrorReportClass, IID_IErrorReportObj, pVal);
}

HRESULT CItemObj::put_ErrorReportObject(IDispatch* newVal)
{
    return PutHeld(m_errorReport, IID_IErrorReportObj, newVal, E_INVALIDARG);
}

HRESULT CItemObj::get_NameConflictResolver(IDispatch** pVal)
{
    return GetHeld(m_nameConflictResolver, NameConflictClass, IID_INameConflictResolver, pVal);
}

HRESULT CItemObj::put_NameConflictResolver(IDispatch* newVal)
{
    return PutHeld(m_nameConflictResolver, IID_INameConflictResolver, newVal, E_INVALIDARG);
}

HRESULT CItemObj::get_TaskControlSettings(IDispatch** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    if (m_taskControlSettings == NULL) {
        auto* Settings = new (std::nothrow) CTaskControlSettings;
        if (Settings == NULL)
            return E_OUTOFMEMORY;
        m_taskControlSettings = static_cast<ITaskControlSettings*>(Settings);
    }
    return m_taskControlSettings->QueryInterface(IID_ITaskControlSettings, (void**)pVal);
}

HRESULT CItemObj::GetStateInfo(VARIANT Flags, LONG* StateInfo)
{
    if (StateInfo == NULL)
        return E_POINTER;
    *StateInfo = 0;
    DWORD Asked;
    if (Flags.vt == VT_I4)
        Asked = (DWORD)Flags.lVal;
    else if (Flags.vt == VT_I2)
        Asked = (DWORD)(LONG)Flags.iVal;
    else if (Flags.vt == VT_EMPTY || (Flags.vt == VT_ERROR && Flags.scode == DISP_E_PARAMNOTFOUND))
        Asked = StateAllButDrop;
    else
        return E_INVALIDARG;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if ((Asked & StateLoadObjectTree) && LoadObjectTree(this) != S_OK)
        return E_FAIL;
    // The other refreshes load from the server and rebuild the related items
    // from the client-side properties: the operations they need come later.
    if ((Asked & (StateLoadFileLinks | StateCheckFileLinks)) ||
        ((Asked & StateFromClientProps) && (Asked & StateClientPropAnswers)))
        return E_NOTIMPL;
    if ((Asked & StateContents) && m_contentsList != NULL)
        return E_NOTIMPL;
    DWORD Answers = 0;
    VARIANT_BOOL Yes = VARIANT_FALSE;
    if ((Asked & StatePrivate) && get_IsPrivate(&Yes) == S_OK && Yes)
        Answers |= StatePrivate;
    if ((Asked & StateEmpty) && IsEmptyItem(this))
        Answers |= StateEmpty;
    Yes = VARIANT_FALSE;
    if ((Asked & StateLocked) && get_IsLocked(&Yes) == S_OK && Yes)
        Answers |= StateLocked;
    Yes = VARIANT_FALSE;
    if ((Asked & StateReadOnly) && SUCCEEDED(get_IsReadOnly(&Yes)) && Yes)
        Answers |= StateReadOnly;
    if ((Asked & StateViewItem) && HasHandle(m_viewItem))
        Answers |= StateViewItem;
    if ((Asked & StateReferrer) && HasHandle(m_referrerItem))
        Answers |= StateReferrer;
    if ((Asked & StateCompoundContainer) && HasHandle(m_compoundContainer))
        Answers |= StateCompoundContainer;
    if ((Asked & StateShortcut) && CustomFlag(this, u"LVClient Shortcut"))
        Answers |= StateShortcut;
    *StateInfo = (LONG)Answers;
    return S_OK;
}
