// The item object's frame: construction and destruction, interface lookup,
// the connection-point container, IObjectSafety and the status-UI site.
#include "items/itemfields.h"
#include "items/itemobj.h"
#include "outside.h"

#include "items/enumobj.h"
#include "items/gatewaylink.h"
#include "items/itemtask.h"

#include "support/autodelete.h"
#include "support/comreference.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinforead.h"


// Older ids of the item interface, answered with it; the first is also
// the identity the enumerator knows its items by.
// {55C634A8-12F3-4467-B4E4-7D1D4A32F17C}
const IID IID_IItemObjFormer1 = {0x55C634A8, 0x12F3, 0x4467, {0xB4, 0xE4, 0x7D, 0x1D, 0x4A, 0x32, 0xF1, 0x7C}};

namespace {

// {0E17DFED-A51D-4533-A567-C689D9D0F2E5}
const IID IID_IItemObjFormer2 = {0x0E17DFED, 0xA51D, 0x4533, {0xA5, 0x67, 0xC6, 0x89, 0xD9, 0xD0, 0xF2, 0xE5}};

// The item's name property, when it names a file the client made (below
// its Work or temporary folder), is deleted; every failure is silent.
void DeleteNamedFile(BYTE* block)
{
    WString Path;
    // A NULL record, a failed read and an empty name all mean there is no file to delete. The NULL
    // test comes first because the destructor passes the record as it finds it, and a failed copy
    // leaves it NULL.
    if (block == NULL || LvxInfo_GetPropertyText(block, ItemPropName, Path) != 0 || Path.IsEmpty())
        return;
    LvAutoDelete_Remove(Path.GetText());
}

}  // namespace

// The start options 0x6040 contain neither 0x4 nor 0x8, so a new item owns no gateway or server
// reference, and the destructor releases those two only once the matching bit has been set. The
// owner link is stored as a plain pointer without a reference.
CItemObj::CItemObj(IUnknown* anchor, const BYTE* source, void* ownerLink, ITypeInfo* typeInfo)
    : MyIDispatchImpl<IItemObj, IID_IItemObj, LIBID_LVITEMCATLib>(typeInfo), m_anchor(anchor), m_inUse(0), m_previousItem(NULL), m_nextItem(NULL), m_ownerLink(ownerLink), m_infoBlock(NULL),
      m_childList(NULL), m_contentsList(NULL), m_thumbnail(NULL), m_gateway(NULL), m_gatewayInUse(NULL),
      m_server(NULL), m_options(ItemOptionsAtStart), m_excludedProps(0),
      m_excludedCoreProps(ItemExcludedCorePropsAtStart), m_gatewayMode(ItemGatewayModeAtStart),
      m_savedGatewayMode(0), m_serverMapId(0), m_errorCode(0), m_operationStatus(0), m_taskContext(NULL),
      m_gatewayLink(NULL), m_statusObject(NULL), m_errorReport(NULL), m_nameConflictResolver(NULL),
      m_statusUI(NULL), m_completionWindow(NULL), m_completionState(0), m_completionFlag(0),
      m_completionValue1(0), m_completionValue2(0), m_cancelRequest(0), m_completionEvent(NULL),
      m_contentsObject(NULL), m_referrerItem(NULL), m_viewItem(NULL), m_compoundContainer(NULL),
      m_taskControlSettings(NULL),
      // Scripts get no safety promise: the item reads, writes and deletes
      // files and reaches its server's properties.
      m_safetyOptions(0), m_accessControlGrants(0), m_points(this, this)
{
    if (m_anchor != NULL)
        m_anchor->AddRef();
    // The variant must be valid from the start, because the destructor clears it even when no
    // value was ever stored.
    VariantInit(&m_data);
    // A failure here is not reported to the maker; it shows only as a NULL record.
    if (source != NULL)
        LvxInfo_Copy(source, &m_infoBlock);
    else
        LvxInfo_NewEmpty(&m_infoBlock);
}

// The order matters. The task ends first, while everything it may use still exists. The event sink
// comes off before the gateway is let go, and the record is freed only after the auto-delete step
// has read the file name from it.
CItemObj::~CItemObj()
{
    // A running task is stopped and joined; a worker copy's context is its caller's.
    if (m_taskContext != NULL && !(m_options & ItemOptWorkerCopy))
        LvTaskContext::Delete(m_taskContext);
    m_taskContext = NULL;
    UnhookGatewayEvents();
    SetStatusUI(NULL);
    Reference_Release(m_statusObject);
    Reference_Release(m_errorReport);
    Reference_Release(m_nameConflictResolver);
    // The bit decides ownership: with options 0x6048 the reference is released, with 0x6040 the
    // pointer is merely dropped. The gateway below follows the same rule with bit 0x4.
    if (m_options & ItemOptHoldsServer)
        Reference_Release(m_server);
    m_server = NULL;
    if (m_options & ItemOptHoldsGateway)
        Reference_Release(m_gateway);
    m_gateway = NULL;
    Reference_Release(m_taskControlSettings);
    Reference_Release(m_thumbnail);
    Reference_Release(m_contentsObject);
    Reference_Release(m_referrerItem);
    Reference_Release(m_viewItem);
    Reference_Release(m_compoundContainer);
    // A list the item holds may outlive it: it forgets its owner first.
    for (IUnknown* List : {m_childList, m_contentsList})
        if (List != NULL)
            CEnumObj::FromList(List)->DetachOwner();
    // Releasing may destroy the list, so this has to follow the detach loop, which still calls
    // into it.
    Reference_Release(m_childList);
    Reference_Release(m_contentsList);
    VariantClear(&m_data);
    if (m_options & ItemOptAutoDelete)
        DeleteNamedFile(m_infoBlock);
    if (m_infoBlock != NULL)
        GlobalFree(m_infoBlock);
    if (m_completionEvent != NULL)
        CloseHandle(m_completionEvent);
    // The anchor goes last, so whatever it keeps alive lasts through the cleanup above.
    Reference_Release(m_anchor);
}

// Replaces the whole record. The block must not be the item's own record, which is freed before
// the copy is made. Failure comes back as S_FALSE, which FAILED() does not catch, so callers have
// to look at the status or compare with S_OK.
HRESULT SetInfoBlock(CItemObj* item, LONG* status, const BYTE* block)
{
    if (item->m_infoBlock != NULL)
        GlobalFree(item->m_infoBlock);
    // Cleared at once so that the item never points at freed memory if the copy fails.
    item->m_infoBlock = NULL;
    if (FAILED(LvxInfo_Copy(block, &item->m_infoBlock))) {
        item->m_infoBlock = NULL;
        *status = ERROR_OUTOFMEMORY;
        return S_FALSE;
    }
    *status = 0;
    return S_OK;
}

HRESULT CItemObj::QueryInterface(REFIID riid, void** ppvObject)
{
    return MyIDispatchImpl<IItemObj, IID_IItemObj, LIBID_LVITEMCATLib>::QueryInterface(riid, ppvObject);
}

// Each interface base brings its own IUnknown methods. This single override serves them all, so a
// reference taken through IPersistStream and released through IItemObj changes the same count.
ULONG CItemObj::AddRef() { return MyIDispatchImpl<IItemObj, IID_IItemObj, LIBID_LVITEMCATLib>::AddRef(); }

ULONG CItemObj::Release() { return MyIDispatchImpl<IItemObj, IID_IItemObj, LIBID_LVITEMCATLib>::Release(); }

// Each cast picks the base that matches the requested interface, since the bases lie at different
// addresses within the object. The branches here take no reference themselves.
BOOL CItemObj::FindInterface(REFIID riid, void** out)
{
    if (riid == IID_IItemObjFormer1 || riid == IID_IItemObjFormer2)
        *out = static_cast<IItemObj*>(this);
    else if (riid == IID_IConnectionPointContainer)
        *out = static_cast<IConnectionPointContainer*>(this);
    else if (riid == IID_IEnumConnectionPoints)
        *out = static_cast<IEnumConnectionPoints*>(this);
    else if (riid == IID_IPersist || riid == IID_IPersistStream)
        *out = static_cast<IPersistStream*>(this);
    else if (riid == IID_IObjectSafety)
        *out = static_cast<IObjectSafety*>(this);
    else if (riid == IID_ILvAcessStatusUISite)
        *out = static_cast<ILvAcessStatusUISite*>(this);
    else
        return MyIDispatchImpl<IItemObj, IID_IItemObj, LIBID_LVITEMCATLib>::FindInterface(riid, out);
    return TRUE;
}

// The pointer and its reference come from the server's own QueryInterface, so the caller's later
// Release acts on the server, not on this item. An unbound item answers E_NOINTERFACE.
HRESULT CItemObj::FindExtraInterface(REFIID riid, void** out)
{
    // The Server object is a separate object that the item is bound to.
    if (riid == IID_IServer && m_server != NULL)
        return m_server->QueryInterface(riid, out);
    return E_NOINTERFACE;
}

// The item is its own enumerator with one shared cursor, so a second call rewinds an enumeration
// already under way. The added reference belongs to the caller.
HRESULT CItemObj::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (ppEnum == NULL)
        return E_POINTER;
    m_points.Reset();
    *ppEnum = static_cast<IEnumConnectionPoints*>(this);
    AddRef();
    return S_OK;
}

HRESULT CItemObj::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) { return m_points.Find(riid, ppCP); }

HRESULT CItemObj::Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched)
{
    return m_points.Next(cConnections, ppCP, pcFetched);
}

HRESULT CItemObj::Skip(ULONG cConnections) { return m_points.Skip(cConnections); }

HRESULT CItemObj::Reset()
{
    m_points.Reset();
    return S_OK;
}

// With a single cursor there is no independent position to hand out, so the caller gets NULL.
HRESULT CItemObj::Clone(IEnumConnectionPoints** ppEnum)
{
    if (ppEnum != NULL)
        *ppEnum = NULL;
    return E_NOTIMPL;
}

// The enabled options stay 0: the field starts at 0 and the setter only clears bits. Interfaces
// other than IDispatch are refused.
HRESULT CItemObj::GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions, DWORD* pdwEnabledOptions)
{
    if (pdwSupportedOptions == NULL || pdwEnabledOptions == NULL)
        return E_POINTER;
    if (riid != IID_IDispatch)
        return E_NOINTERFACE;
    *pdwSupportedOptions = 0;
    *pdwEnabledOptions = m_safetyOptions;
    return S_OK;
}

// With caller as 1 and data as 2, mask 1 with enabled 0 succeeds, and mask 3 with enabled 1 fails.
// Mask 4 fails too, as it names neither option. Enabled bits outside the mask are ignored, so mask
// 1 with enabled 2 succeeds.
HRESULT CItemObj::SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask, DWORD dwEnabledOptions)
{
    constexpr DWORD Safety = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
    if (riid != IID_IDispatch)
        return E_NOINTERFACE;
    // Neither option is supported: they can be cleared, never enabled.
    if (!(dwOptionSetMask & Safety) || (dwOptionSetMask & dwEnabledOptions & Safety))
        return E_FAIL;
    m_safetyOptions &= ~dwOptionSetMask;
    return S_OK;
}

// The new object is referenced before the old one is released, so setting the same object again
// cannot destroy it in between. NULL just lets the old one go, which is how the destructor uses
// this.
HRESULT CItemObj::SetStatusUI(IUnknown* pStatusUI)
{
    if (pStatusUI != NULL)
        pStatusUI->AddRef();
    Reference_Release(m_statusUI);
    m_statusUI = pStatusUI;
    return S_OK;
}

// The caller receives its own reference. Without a status UI the result is NULL with S_OK, so the
// pointer needs a test.
HRESULT CItemObj::GetStatusUI(IUnknown** ppStatusUI)
{
    if (ppStatusUI == NULL)
        return E_POINTER;
    *ppStatusUI = m_statusUI;
    if (m_statusUI != NULL)
        m_statusUI->AddRef();
    return S_OK;
}
