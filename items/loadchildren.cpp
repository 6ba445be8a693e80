// LVLoadChildren: the item's child list filled with its members on the
// server, from the hierarchy cache when the gateway mode asks for it, in
// the foreground or as a task, by the listing of the item's base type.
#include "items/childcache.h"
#include "items/itembinding.h"
#include "items/itemfields.h"
#include "items/itemframe.h"
#include "items/itemstatus.h"
#include "items/itemtask.h"
#include "items/itemtexts.h"
#include "items/listings.h"
#include "items/taskcontrol.h"
#include "items/versionrequests.h"

#include "lvgateway.h"

#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"

namespace {
// Gateway mode: look in the hierarchy cache first.
constexpr DWORD ModeUseHierarchyCache = 0x40000;

// For any other base type the cache bit of the gateway mode has no effect.
bool CacheHolds(LONG base) { return base == 1 || base == 2 || base == 20; }

// Whether the settings let a cached list stand although its count differs
// from the item's length: a retrieval mode lists only some members.
bool SettingsAllowCachedList(CItemObj* item)
{
    if (item->m_taskControlSettings == NULL)
        return false;
    LvComPtr<ITaskControlSettings> Settings;
    if (FAILED(item->m_taskControlSettings->QueryInterface(IID_ITaskControlSettings, Settings.PutVoid())))
        return false;
    // Preset so that a failed read counts as no retrieval mode, and the cached count must then
    // match.
    TCS_RETRIEVALMODE Mode = TCS_RETRIEVALMODE_NONE;
    Settings->get_RetrievalMode(&Mode);
    Settings.Reset();
    return Mode != TCS_RETRIEVALMODE_NONE;
}

LONG CachedCount(CItemObj* item)
{
    LvComPtr<IEnumObj> List;
    // -1 stands for no list or no readable length. It differs from the 0 of an empty item, so a
    // missing list does not pass for a complete one.
    LONG Count = -1;
    if (item->m_childList != NULL && SUCCEEDED(item->m_childList->QueryInterface(IID_IEnumObj, List.PutVoid())))
        List->get_Length(&Count);
    return Count;
}

// A failure code is kept; a nonzero status turns success into S_FALSE, so S_OK with status -202
// becomes S_FALSE.
HRESULT Result(HRESULT hr, LONG status) { return FAILED(hr) ? hr : (hr != S_OK || status != 0) ? S_FALSE : S_OK; }

// A group without a handle has its members found by a search with no
// criteria; finding none is no failure.
HRESULT FindGroupMembers(CItemObj* item, LONG* status)
{
    VARIANT None;
    VariantInit(&None);
    HRESULT Hr = item->LVFind(None, status);
    // The status decides here, whatever the search returned, and is cleared so that the caller
    // sees a plain success.
    if (*status == LVOSTR_NOEXACTMATCH) {
        *status = 0;
        return S_OK;
    }
    return Hr;
}
}  // namespace

// The steps go from cheap to costly: refusals, the local server maps, the cache, a task, and last
// the gateway. Each path that ends early sets *pRes itself.
HRESULT CItemObj::LVLoadChildren(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (IsTaskRunning(this)) {
        *pRes = LVOSTR_E_BUSY;
        return S_FALSE;
    }
    RaiseOpen();
    LONG Base = 0;
    get_BaseTypeNum(&Base);
    // Server maps need no gateway, so the root is done before the cache, task and gateway steps.
    if (Base == 0) {
        LONG Status = 0;
        HRESULT Hr = LoadServerMaps(this, &Status);
        m_operationStatus = Status;
        *pRes = Status;
        return Result(Hr, Status);
    }

    bool Cache = (m_gatewayMode & ModeUseHierarchyCache) && CacheHolds(Base);
    if (Cache) {
        LONG Length = 0;
        get_Length(&Length);
        LONG CacheStatus = 0;
        HRESULT Hr = LoadChildrenFromCache(this, &CacheStatus);
        // S_OK ends the load if the count matches the item's length or a retrieval mode is set.
        // S_OK with another count, and E_FAIL, go on to the server. For example, length 12 with 10
        // cached members and no retrieval mode is listed anew. Any other result ends the load as a
        // cache read error.
        if (Hr == S_OK) {
            if (Length == CachedCount(this) || SettingsAllowCachedList(this)) {
                m_operationStatus = LVOSTR_NOCONNATTEMPT;
                *pRes = LVOSTR_NOCONNATTEMPT;
                return S_OK;
            }
        } else if (Hr != E_FAIL) {
            // The item records the general read error, while the caller gets the cache's own
            // status.
            m_operationStatus = LVOSTR_E_HSTASH_READ;
            *pRes = CacheStatus;
            return S_FALSE;
        }
    }

    // True means the task path has dealt with the call and Tasked is its answer; false lets the
    // load go on here.
    HRESULT Tasked = S_OK;
    if (LvTaskContext::RunOperationTask(this, LvTaskLoadChildren, NULL, ItemCaptionLoadChildren, pRes, &Tasked))
        return Tasked;

    LvComPtr<IDispatch> Gateway;
    LONG FolderHandle = 0;
    LONG Code = GetGateway(&FolderHandle, this, Gateway.Put());
    LvComPtr<IGatewayHandler> Handler;
    // The interface is asked for only after GetGateway succeeded, as Gateway need not be set
    // otherwise.
    if (Code == 0 && FAILED(Gateway->QueryInterface(IID_IGatewayHandler, Handler.PutVoid())))
        Code = LVOSTR_E_FAIL;
    Gateway.Reset();
    if (Code != 0) {
        ReportError(this, Code, ItemCaptionLoadChildren, ItemTextNoGateway);
        *pRes = Code;
        return S_FALSE;
    }
    LONG Status = 0;
    HRESULT Hr;
    switch (Base) {
    case 1:
        // The folder handle from GetGateway overrides the item's own only when it is nonzero; base
        // type 2 never uses it.
        Hr = LoadContainerChildren(this, Handler.Get(), FolderHandle, FolderHandle != 0, Cache, &Status);
        break;
    case 2:
        Hr = LoadContainerChildren(this, Handler.Get(), 0, false, Cache, &Status);
        break;
    case 3:
        Hr = LoadHistoryList(this, Handler.Get(), &Status);
        break;
    case 4:
        Hr = LoadVersionList(this, Handler.Get(), &Status);
        break;
    case 5:
        Hr = LoadChildrenByQuery(Handler.Get(), this, &Status);
        break;
    case 6:
        Hr = LoadChildrenWithDepth(Handler.Get(), this, &Status);
        break;
    case 9:
        Hr = LoadSavedQueryResults(Handler.Get(), this, &Status);
        break;
    case 12:
        Hr = LoadRenditions(this, Handler.Get(), &Status);
        break;
    case 15:
        // The handle is read straight from the info block. A group with 0 there cannot be listed
        // by handle and is searched for instead.
        Hr = GetHeader(this, LvxAtId, 4) != 0 ? LoadGroupMembers(this, Handler.Get(), &Status) : FindGroupMembers(this, &Status);
        break;
    case 19:
        Hr = LoadAttachedParts(Handler.Get(), this, &Status);
        break;
    default:
        // Base type 20 also lands here, which is why the cache flag is passed on.
        Hr = LoadChildrenList(&Status, Handler.Get(), this, Base, Cache);
        break;
    }
    Handler.Reset();
    *pRes = Status;
    // Kept on the item as well, so that the status can be read after the call.
    m_operationStatus = Status;
    return Result(Hr, Status);
}
