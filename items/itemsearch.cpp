// LVFind: a search below a container through the gateway's search
// request, whose hits become the container's child list; a criteria item
// is matched against the group's hits or the loaded children instead, and
// the keywords of the peer objects search the items of the item's own type.
#include "items/gatewayrequest.h"
#include "items/itembinding.h"
#include "items/itemfind.h"
#include "items/itemframe.h"
#include "items/itemstatus.h"
#include "items/itemtask.h"
#include "items/itemtexts.h"
#include "items/parentsfile.h"
#include "items/tempfiles.h"

#include "support/records/itemhandle.h"

#include <new>
#include <string>
#include <vector>

// Builds and submits one search request and makes its hits the item's child list.
static HRESULT RunSearch(CItemObj* item, const VARIANT& criteria, LONG* status);

namespace {

// Set on the peer search alone, by BuildPeerRequest; a criteria search goes out the way
// BuildSearchRequest filled it.
constexpr LONG FindMaxHits = 10000;
// The walk of a search reply's hits: every member below the scope.
constexpr LONG FindHitFlags = 78;
// Gateway modes that run the search as a task.
constexpr DWORD FindTaskModes = LvTaskModeWaited | LvTaskModeBackground;
// Servers from this version list a peer's children in its own record.
constexpr DWORD AttachedPartsVersion = 0x30002;
// Gateway modes of the binding a peer lists its children on: events and
// silent errors.
constexpr DWORD PeerChildrenModes = 0x10001;
// EnumObjects: the attached parts, made the item's child list.
constexpr LONG AttachedPartsAsChildren = 0x1000000;

// The keywords are compared whole and with regard to case, so a criteria text like "peerobjects"
// is no keyword: it goes to RunSearch and then through the exact name check.
const WCHAR PeerObjects[] = u"PeerObjects";
const WCHAR PeerObjectsWithChildren[] = u"PeerObjectsWithChildren";
// Sends no request: LVFind deletes the item's parents cache file, the one a peer search writes,
// and leaves the child list as it is.
const WCHAR NoPeerObjects[] = u"NoPeerObjects";

// Takes the base type number, not the type number. LVFind turns other items away with
// LVOSTR_E_BADPARAM before it opens a handler or starts a worker.
bool Searchable(LONG base)
{
    return base == ItemClassServer || base == ItemClassCollection || base == ItemClassCalendar ||
           base == ItemClassBulletinBoard || base == ItemClassSavedQuery || base == ItemClassGroup ||
           base == ItemClassWorkspace;
}

bool IsKeyword(const VARIANT& criteria, const WCHAR* word)
{
    // A NULL BSTR is a valid empty string in Automation, so it is ruled out before wcscmp reads
    // it.
    return criteria.vt == VT_BSTR && criteria.bstrVal != NULL && wcscmp(criteria.bstrVal, word) == 0;
}

// Hands back a counted reference, or null when the item has no list or the list does not offer
// IEnumObj. The callers take null as a list without hits.
LvComPtr<IEnumObj> ChildListOf(CItemObj* item)
{
    LvComPtr<IEnumObj> List;
    if (item->m_childList == NULL || FAILED(item->m_childList->QueryInterface(IID_IEnumObj, List.PutVoid())))
        return nullptr;
    return List;
}

HRESULT SetDepthHeader(IUnknown* request, LONG depth)
{
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_I4;
    Value.lVal = depth;
    LvComPtr<IClientRequest> Client;
    // The interface decides the route: a request that offers IClientRequest gets the depth as a
    // named header, and the result of put_Header is final, with no second try through put_Depth.
    if (SUCCEEDED(request->QueryInterface(IID_IClientRequest, Client.PutVoid()))) {
        LvBstr Name(u"Depth");
        return Name.Bstr != NULL ? Client->put_Header(Name.Bstr, Value) : E_OUTOFMEMORY;
    }
    // The gateway's search request is no client request of its own: it
    // carries the depth itself.
    LvComPtr<ISearchRequest> Search;
    HRESULT Hr = request->QueryInterface(IID_ISearchRequest, Search.PutVoid());
    return SUCCEEDED(Hr) ? Search->put_Depth(depth) : Hr;
}

// A user criteria item is matched by user name: the hits carry it beside
// the properties the handler's listings select.
HRESULT SelectUserNames(ISearchRequest* request, IGatewayHandler* handler)
{
    LvComPtr<IGatewaySettings> Settings;
    LvComPtr<IDispatch> DefaultDispatch, OwnDispatch;
    LvComPtr<IPropertyIDs> Own;
    HRESULT Hr = handler->get_GatewaySettings(Settings.Put());
    // From here on a step runs only while Hr is still a success, so the first failure falls
    // through to the return. A success that delivers no object becomes E_UNEXPECTED, because the
    // next step would call through the null pointer.
    if (SUCCEEDED(Hr))
        Hr = Settings.Get() != NULL ? Settings->get_QueriedProperties(DefaultDispatch.Put()) : E_UNEXPECTED;
    if (SUCCEEDED(Hr))
        Hr = request->get_QueriedProperties(OwnDispatch.Put());
    if (SUCCEEDED(Hr))
        Hr = OwnDispatch.Get() != NULL ? OwnDispatch->QueryInterface(IID_IPropertyIDs, Own.PutVoid()) : E_UNEXPECTED;
    VARIANT Names, None;
    VariantInit(&Names);
    VariantInit(&None);
    // A handler without default properties is no error: the load is skipped and the request's own
    // list just gets the user name.
    if (SUCCEEDED(Hr) && DefaultDispatch.Get() != NULL) {
        Names.vt = VT_DISPATCH;
        // Lent, not counted: DefaultDispatch keeps the reference, so Names must not go through
        // VariantClear, which would release it a second time.
        Names.pdispVal = DefaultDispatch.Get();
        Hr = Own->Load(Names, None);
    }
    LvComPtr<IDispatch> IdDispatch;
    LvComPtr<IPropertyID> Id;
    VARIANT Zero;
    VariantInit(&Zero);
    Zero.vt = VT_I4;
    Zero.lVal = 0;
    // Add hands the new entry back as IDispatch; its name is set afterwards through IPropertyID.
    if (SUCCEEDED(Hr))
        Hr = Own->Add(Zero, Zero, IdDispatch.Put());
    if (SUCCEEDED(Hr))
        Hr = IdDispatch->QueryInterface(IID_IPropertyID, Id.PutVoid());
    LvBstr UserName(u"username");
    if (SUCCEEDED(Hr))
        Hr = UserName.Bstr != NULL ? Id->put_Text(UserName.Bstr) : E_OUTOFMEMORY;
    return Hr;
}

bool IsUserCriteria(const VARIANT& criteria)
{
    // Criteria that are no object, or an object LvOwnItemOf does not know, are not user criteria,
    // so a text search skips SelectUserNames.
    CItemObj* Criteria = criteria.vt == VT_DISPATCH ? LvOwnItemOf(criteria.pdispVal) : NULL;
    return Criteria != NULL && LvItemNumber(Criteria, &CItemObj::get_TypeNum) == ItemClassUser;
}

// The item's handler for a search: 0, or the status reported with 6829.
LONG OpenHandler(CItemObj* item, IDispatch** handler)
{
    LONG Folder = 0;
    LONG Code = GetGateway(&Folder, item, handler);
    // A success without a handler becomes a failure here, so a caller that sees 0 can use the
    // handler without a NULL test.
    if (Code == 0 && *handler == NULL)
        Code = LVOSTR_E_FAIL;
    if (Code != 0) {
        if (*handler != NULL)
            (*handler)->Release();
        *handler = NULL;
        // The message is raised here. RunSearch and FindPeerObjects just pass the code on as
        // status, with S_FALSE, and must not report it again.
        ReportError(item, Code, ItemCaptionFind, ItemTextNoGateway);
    }
    return Code;
}

// The hit list of the handler's last reply, each hit bound to the item's
// server map.
HRESULT ReadHits(CItemObj* item, IGatewayHandler* handler, IEnumObj** list)
{
    LvComPtr<IContentData> Content;
    HRESULT Hr = LvResponseContent(handler, Content.Put());
    LONG Parsed = 0;
    // Parsing can fail in two ways, by HRESULT and by a nonzero Parsed. Both end as a failed
    // HRESULT, so callers have one value to test and no list is built from a reply that did not
    // parse.
    if (SUCCEEDED(Hr))
        Hr = Content->ParseQueryResults(&Parsed);
    if (SUCCEEDED(Hr) && Parsed != 0)
        Hr = E_FAIL;
    if (SUCCEEDED(Hr))
        Hr = LvContentEnumerator(Content.Get(), FindHitFlags, list);
    if (FAILED(Hr))
        return Hr;
    LONG MapId = item->m_serverMapId;
    return LvForEachListed(*list, [MapId](IDispatch* hit) {
        LvComPtr<IItemObj> Hit;
        // A hit that does not offer IItemObj stays in the list unbound; returning true keeps the
        // walk going.
        if (SUCCEEDED(hit->QueryInterface(IID_IItemObj, Hit.PutVoid())))
            Hit->put_LVServerMapId(MapId);
        return true;
    });
}

// The search request of the peer objects: every item of the item's type.
HRESULT BuildPeerRequest(CItemObj* item, ISearchRequest* request)
{
    LONG Type = LvItemNumber(item, &CItemObj::get_TypeNum);
    // Type 0 gives no entity type to search for. E_UNEXPECTED marks this for FindPeerObjects,
    // which returns it unchanged, while other build failures become LVOSTR_E_PARSEDATA with a
    // message.
    if (Type == 0)
        return E_UNEXPECTED;
    HRESULT Hr = request->put_MaxHits(FindMaxHits);
    LvComPtr<IDispatch> CollectionDispatch;
    LvComPtr<ISearchTermsCollection> Collection;
    if (SUCCEEDED(Hr))
        Hr = request->get_SearchTermsCollection(CollectionDispatch.Put());
    if (SUCCEEDED(Hr))
        Hr = CollectionDispatch->QueryInterface(IID_ISearchTermsCollection, Collection.PutVoid());
    LvBstr And(u"and");
    if (SUCCEEDED(Hr))
        Hr = And.Bstr != NULL ? Collection->put_Conjunct(And.Bstr) : E_OUTOFMEMORY;
    VARIANT None;
    // VT_ERROR with DISP_E_PARAMNOTFOUND is Automation's way to leave out an optional argument, so
    // Add makes a group without being given a value for it.
    VariantInit(&None);
    None.vt = VT_ERROR;
    None.scode = DISP_E_PARAMNOTFOUND;
    LvComPtr<IDispatch> GroupDispatch;
    LvComPtr<ISearchTerms> Group;
    if (SUCCEEDED(Hr))
        Hr = Collection->Add(None, GroupDispatch.Put());
    if (SUCCEEDED(Hr))
        Hr = GroupDispatch->QueryInterface(IID_ISearchTerms, Group.PutVoid());
    if (SUCCEEDED(Hr))
        Hr = Group->put_Conjunct(And.Bstr);
    if (SUCCEEDED(Hr)) {
        // AddTextTerm answers with an int, and a 1 taken as an HRESULT would be S_FALSE, a
        // success. It is mapped to E_UNEXPECTED so that the request is not sent; other values pass
        // as they are.
        int Added = LvSearchTerms::AddTextTerm(Group.Get(), u"entitytype", u"eq", LvEntityTypeName(Type).c_str());
        Hr = Added == 1 ? E_UNEXPECTED : (HRESULT)Added;
    }
    return Hr;
}

// Each peer lists its children: older servers through a binding of its
// own, later ones from the attachment lists of its record.
void ListPeerChildren(IEnumObj* peers, IDispatch* handler, DWORD version)
{
    // The version picks the way: 0x30001 takes the binding, 0x30002 the attachment lists. What the
    // calls on a peer return is not passed on, so a peer whose children cannot be listed does not
    // stop the walk over the others.
    LvForEachListed(peers, [&](IDispatch* listed) {
        CItemObj* Peer = LvOwnItemOf(listed);
        if (Peer == NULL)
            return true;
        if (version < AttachedPartsVersion) {
            // Kept so that the modes added for this one load can be taken off again; otherwise the
            // peer would go on with them after the search.
            DWORD Mode = Peer->m_gatewayMode;
            Peer->put_LVGatewayMode((LONG)(Mode | PeerChildrenModes));
            Peer->AttachGateway(handler, VARIANT_TRUE);
            LONG Status = 0;
            Peer->LVLoadChildren(&Status);
            {
                // The inner block ends the reference that DetachGateway hands out before the
                // peer's mode is put back.
                LvComPtr<IDispatch> Detached;
                Peer->DetachGateway(Detached.Put());
            }
            Peer->put_LVGatewayMode((LONG)Mode);
        } else {
            // Parts is dropped at the end of the branch; the call is made for its effect on the
            // peer's child list.
            LvComPtr<IDispatch> Parts;
            Peer->EnumObjects(AttachedPartsAsChildren, Parts.Put());
        }
        return true;
    });
}

}  // namespace

// The worker's half of a find task: it takes the criteria from the context, runs LVFind again on
// the worker item and hands the outcome back through the context and the caller's item.
HRESULT LvRunFindTask(LvTaskContext* context, CItemObj* worker, LONG* status)
{
    worker->m_options |= ItemOptChildrenLoaded;
    HRESULT Hr;
    if (context->SecondItemStream != NULL) {
        LvComPtr<CItemObj> Criteria;
        Hr = LvTaskContext::UnmarshalItem(context->SecondItemStream, Criteria.Put(), status);
        // Freed whether or not the item could be rebuilt, and cleared at once because the same
        // field later carries the criteria item back.
        GlobalFree(context->SecondItemStream);
        context->SecondItemStream = NULL;
        if (FAILED(Hr))
            return Hr;
        // Lent to the search, which takes its own reference if it keeps it.
        VARIANT Value;
        VariantInit(&Value);
        Value.vt = VT_DISPATCH;
        Value.pdispVal = static_cast<IItemObj*>(Criteria.Get());
        Hr = worker->LVFind(Value, status);
        // A match can change the criteria item, so its state travels back in the stream field;
        // RunAsTask copies it into the caller's item when it waits for the task.
        if (SUCCEEDED(Hr))
            LvTaskContext::MarshalItem(false, NULL, static_cast<IItemObj*>(Criteria.Get()), &context->SecondItemStream);
        Criteria.Reset();
    } else {
        Hr = worker->LVFind(context->Criteria, status);
    }
    // S_FALSE passes this test too, so the list moves over even when the search ended with a
    // nonzero status.
    if (SUCCEEDED(Hr)) {
        // The hits move to the caller's item, which the task's end keeps.
        CItemObj* Caller = context->CallerItem;
        if (Caller->m_childList != NULL)
            Caller->m_childList->Release();
        // The reference changes hands without a new count, so the worker's pointer has to be
        // cleared, or both items would release the same list. A worker without a list leaves the
        // caller without one as well.
        Caller->m_childList = worker->m_childList;
        worker->m_childList = NULL;
    }
    return Hr;
}

namespace {

// The search on a worker thread: waited for under LvTaskModeWaited, else
// left running with status 1.
HRESULT RunAsTask(CItemObj* item, const VARIANT& criteria, LONG* status)
{
    auto* Context = new (std::nothrow) LvTaskContext(item);
    if (Context == NULL) {
        *status = LVOSTR_E_SYSRES;
        ReportError(item, *status, ItemCaptionFind, ItemTextNoWorker);
        return S_FALSE;
    }
    // Set before Start, since the thread may already run by the time Start returns.
    item->m_taskContext = Context;
    HRESULT Hr = LvTaskContext::Start(Context, LvTaskFind, &criteria, status);
    // Anything but S_OK, S_FALSE included, counts as not started. The context is then deleted here
    // and the item's pointer cleared, so that it does not point to freed memory.
    if (Hr != S_OK) {
        ReportError(item, *status, ItemCaptionFind, ItemTextNoWorker);
        LvTaskContext::Delete(Context);
        item->m_taskContext = NULL;
        return FAILED(Hr) ? Hr : S_FALSE;
    }
    // In the background case the context is neither deleted nor unhooked here, since the running
    // worker still uses it.
    if (!(item->m_gatewayMode & LvTaskModeWaited)) {
        *status = LVOSTR_INPROG;
        return S_OK;
    }
    LONG Failed = LvTaskContext::Wait(Context, status);
    // The copy has to come before Delete, because the returned criteria item lies in the context.
    // Text criteria have nothing to bring back.
    if (criteria.vt == VT_DISPATCH && criteria.pdispVal != NULL) {
        CItemObj* Criteria = LvOwnItemOf(criteria.pdispVal);
        if (Criteria != NULL)
            LvTaskContext::CopyBackSecondItem(Context, Criteria);
    }
    LvTaskContext::Delete(Context);
    item->m_taskContext = NULL;
    return Failed != 0 ? S_FALSE : S_OK;
}

// A group's hits against the criteria item: the first match is copied into
// it. Status 4 when none matches.
HRESULT MatchGroupHits(CItemObj* item, IItemObj* criteria, const VARIANT& value, LONG* status)
{
    // The search comes first and makes its hits the child list; the criteria item is then compared
    // with that list locally.
    HRESULT Hr = RunSearch(item, value, status);
    if (Hr != S_OK) {
        // A refusal must carry a nonzero status, so a 0 is replaced before it reaches the caller.
        if (Hr == S_FALSE && *status == 0)
            *status = LVOSTR_E_BADSEL;
        return Hr;
    }
    *status = LVOSTR_NOEXACTMATCH;
    LvComPtr<IEnumObj> List = ChildListOf(item);
    if (!List)
        return S_OK;
    LvForEachListed(List.Get(), [&](IDispatch* hit) {
        LvComPtr<IItemObj> Hit;
        // MatchItem answers 0 for a match. Returning false then ends the walk, so later hits are
        // not compared; the child list keeps its hits either way.
        if (FAILED(hit->QueryInterface(IID_IItemObj, Hit.PutVoid())) || MatchItem(criteria, Hit.Get()) != 0)
            return true;
        *status = 0;
        return false;
    });
    return S_OK;
}

// The loaded children that do not fit the criteria item's pattern leave the
// child list. Status 4 when none fits.
HRESULT FilterChildren(CItemObj* item, CItemObj* criteria, LONG* status)
{
    HRESULT Hr = item->LVLoadChildren(status);
    if (Hr != S_OK)
        return Hr;
    LvComPtr<IEnumObj> List = ChildListOf(item);
    *status = LVOSTR_NOEXACTMATCH;
    if (!List)
        return S_OK;
    // Rejected children are collected first and removed after the walk, so that the list does not
    // change under its own enumeration. With three children of which two fit, the status is 0 and
    // one is removed; if none fits, the list ends empty.
    std::vector<LvComPtr<IDispatch>> Rejected;
    LvForEachListed(List.Get(), [&](IDispatch* child) {
        CItemObj* Child = LvOwnItemOf(child);
        // A child that is not one of our own items cannot be compared and is rejected as well.
        if (Child != NULL && MatchItemPattern(criteria, Child))
            *status = 0;
        else
            Rejected.push_back(LvComPtr<IDispatch>(child));
        return true;
    });
    for (LvComPtr<IDispatch>& Child : Rejected) {
        LONG Removed = 0;
        List->RemoveItem(Child.Get(), &Removed);
        Child.Reset();
    }
    return S_OK;
}

// Status 4 unless a hit's name is the text (without regard to case).
void CheckExactName(CItemObj* item, const WCHAR* text, LONG* status)
{
    // A NULL text is compared as the empty string.
    std::u16string Wanted = text != NULL ? text : u"";
    *status = LVOSTR_NOEXACTMATCH;
    LvComPtr<IEnumObj> List = ChildListOf(item);
    if (!List)
        return;
    LvForEachListed(List.Get(), [&](IDispatch* hit) {
        CItemObj* Hit = LvOwnItemOf(hit);
        // Only the status depends on the name, the list is not trimmed: searching "Report" with
        // the hit "REPORT" gives 0, with just "Report 2" it gives LVOSTR_NOEXACTMATCH and that hit
        // stays listed.
        if (Hit == NULL || !LvEqualNoCase(LvItemText(Hit, &CItemObj::get_Name), Wanted))
            return true;
        *status = 0;
        return false;
    });
}

}  // namespace

// The hits of the handler's last reply become the item's child list.
static HRESULT ReadSearchResults(IDispatch* result, CItemObj* item, IDispatch* handler)
{
    LvComPtr<IGatewayHandler> Handler;
    HRESULT Hr = handler->QueryInterface(IID_IGatewayHandler, Handler.PutVoid());
    LvComPtr<IEnumObj> List;
    if (SUCCEEDED(Hr))
        Hr = ReadHits(item, Handler.Get(), List.Put());
    // Set only after the whole reply was read, so an unreadable one leaves the item's former child
    // list in place.
    if (SUCCEEDED(Hr))
        LvSetChildList(item, List.Get());
    return Hr;
}

// Refusals found before the request starts come back as S_FALSE with a nonzero status and have
// been reported; a failed step inside the request comes back as a failed HRESULT.
static HRESULT RunSearch(CItemObj* item, const VARIANT& criteria, LONG* status)
{
    *status = 0;
    LvComPtr<ISearchRequest> Request;
    HRESULT Hr = CoCreateInstance(CLSID_SearchRequest, NULL, CLSCTX_INPROC_SERVER, IID_ISearchRequest,
                                  Request.PutVoid());
    LONG Depth = 0;
    if (SUCCEEDED(Hr))
        Hr = BuildSearchRequest(&Depth, item, criteria, Request.Get());
    if (FAILED(Hr)) {
        ReportError(item, LVOSTR_E_PARSEDATA, ItemCaptionFind, ItemTextBadSearchRequest);
        *status = LVOSTR_E_PARSEDATA;
        return S_FALSE;
    }
    LvComPtr<IDispatch> Handler;
    LONG Code = OpenHandler(item, Handler.Put());
    if (Code != 0) {
        *status = Code;
        return S_FALSE;
    }
    // Begin and End form a pair. There is no return between them, so the request is ended whether
    // the guarded steps succeed or fail.
    BeginGatewayRequest(Handler.Get(), item);
    Hr = LvGuardedRequest(status, [&]() {
        // Depth 0 from BuildSearchRequest means that no depth is sent.
        HRESULT Step = Depth != 0 ? SetDepthHeader(Request.Get(), Depth) : S_OK;
        LvComPtr<IGatewayHandler> Gateway;
        if (SUCCEEDED(Step))
            Step = Handler->QueryInterface(IID_IGatewayHandler, Gateway.PutVoid());
        // Has to happen before Submit, as it changes which properties the request asks for.
        if (SUCCEEDED(Step) && IsUserCriteria(criteria))
            Step = SelectUserNames(Request.Get(), Gateway.Get());
        if (SUCCEEDED(Step))
            Step = Gateway->Submit(Request.Get(), status);
        if (SUCCEEDED(Step) && *status == 0) {
            HRESULT Read = ReadSearchResults(NULL, item, Handler.Get());
            // An unreadable reply sets the status and fails the step too, so the caller gets the
            // failed HRESULT.
            if (FAILED(Read)) {
                *status = LVOSTR_E_PARSEDATA;
                ReportError(item, *status, ItemCaptionFind, ItemTextUnreadableReply);
                Step = Read;
            }
        }
        return Step;
    });
    // A result other than S_OK from ending the request takes precedence over a successful Hr, but
    // a failed Hr is returned before that is looked at.
    HRESULT Ended = EndGatewayRequest(item, Handler.Get());
    if (FAILED(Hr))
        return Hr;
    return LvRequestResult(Ended != S_OK ? Ended : Hr, *status);
}

// Every item of the item's own type, with their children when asked.
static HRESULT FindPeerObjects(CItemObj* item, bool withChildren, LONG* status)
{
    *status = 0;
    LvComPtr<ISearchRequest> Request;
    HRESULT Hr = CoCreateInstance(CLSID_SearchRequest, NULL, CLSCTX_INPROC_SERVER, IID_ISearchRequest,
                                  Request.PutVoid());
    if (SUCCEEDED(Hr))
        Hr = BuildPeerRequest(item, Request.Get());
    // The item has no usable type: returned without a message or status, unlike the failures
    // below.
    if (Hr == E_UNEXPECTED)
        return Hr;
    if (FAILED(Hr)) {
        ReportError(item, LVOSTR_E_PARSEDATA, ItemCaptionFind, ItemTextBadSearchRequest);
        *status = LVOSTR_E_PARSEDATA;
        return S_FALSE;
    }
    LvComPtr<IDispatch> Handler;
    LONG Code = OpenHandler(item, Handler.Put());
    if (Code != 0) {
        *status = Code;
        return S_FALSE;
    }
    LvComPtr<IGatewayHandler> Gateway;
    Hr = Handler->QueryInterface(IID_IGatewayHandler, Gateway.PutVoid());
    if (FAILED(Hr))
        return Hr;
    DWORD Version = LvGatewayVersionNumber(Gateway.Get());
    BeginGatewayRequest(Handler.Get(), item);
    Hr = LvGuardedRequest(status, [&]() {
        // The depth is a constant 1 here and is sent with each peer search.
        HRESULT Step = SetDepthHeader(Request.Get(), 1);
        if (SUCCEEDED(Step))
            Step = Gateway->Submit(Request.Get(), status);
        if (FAILED(Step) || *status != 0)
            return Step;
        LvComPtr<IEnumObj> Peers;
        Step = ReadHits(item, Gateway.Get(), Peers.Put());
        if (FAILED(Step)) {
            *status = LVOSTR_E_PARSEDATA;
            ReportError(item, *status, ItemCaptionFind, ItemTextUnreadableReply);
            return Step;
        }
        // The peers become the child list before their own children are read, and a child listing
        // that fails does not undo it.
        LvSetChildList(item, Peers.Get());
        if (withChildren)
            ListPeerChildren(Peers.Get(), Handler.Get(), Version);
        WCHAR File[TempNameChars];
        // The cast is not checked at run time: it relies on LvContentEnumerator having built the
        // list as a CEnumObj. Without a cache file name the parents are not saved.
        if (LvParentsCacheFile(item, File) != 0)
            LvSaveParents(static_cast<CEnumObj*>(Peers.Get()), File);
        return S_OK;
    });
    HRESULT Ended = EndGatewayRequest(item, Handler.Get());
    if (FAILED(Hr))
        return Hr;
    return LvRequestResult(Ended != S_OK ? Ended : Hr, *status);
}

HRESULT CItemObj::LVFind(VARIANT vCriteria, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (!Searchable(LvItemNumber(this, &CItemObj::get_BaseTypeNum))) {
        *pRes = m_operationStatus = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    // The busy answer goes to the caller alone; m_operationStatus is left as it was while the
    // other task runs.
    if (IsTaskRunning(this)) {
        *pRes = LVOSTR_E_BUSY;
        return S_FALSE;
    }
    RaiseOpen();
    // Script callers often pass a variant by reference. One level is unwrapped, and Criteria
    // refers to the caller's own variant instead of a copy.
    const VARIANT& Criteria = vCriteria.vt == (VT_BYREF | VT_VARIANT) && vCriteria.pvarVal != NULL
                                  ? *vCriteria.pvarVal
                                  : vCriteria;
    if (m_gatewayMode & FindTaskModes)
        return RunAsTask(this, Criteria, pRes);

    LONG Status = 0;
    HRESULT Hr = S_OK;
    if (Criteria.vt == VT_DISPATCH) {
        LvComPtr<IItemObj> CriteriaItem;
        Hr = Criteria.pdispVal != NULL ? Criteria.pdispVal->QueryInterface(IID_IItemObj, CriteriaItem.PutVoid())
                                       : E_INVALIDARG;
        if (FAILED(Hr))
            return Hr;
        // Only a group whose handle number is 0 is searched on the server for a criteria item;
        // other items, groups with a handle included, filter their loaded children.
        if (LvItemNumber(this, &CItemObj::get_BaseTypeNum) == ItemClassGroup &&
            LvItemNumber(this, &CItemObj::get_HandleNum) == 0) {
            Hr = MatchGroupHits(this, CriteriaItem.Get(), Criteria, &Status);
        } else {
            CItemObj* Pattern = LvOwnItemOf(CriteriaItem.Get());
            Hr = Pattern != NULL ? FilterChildren(this, Pattern, &Status) : E_INVALIDARG;
        }
    } else if (IsKeyword(Criteria, PeerObjects) || IsKeyword(Criteria, PeerObjectsWithChildren)) {
        // The first keyword test selects the branch, the second tells whether the peers' children
        // are wanted.
        Hr = FindPeerObjects(this, IsKeyword(Criteria, PeerObjectsWithChildren), &Status);
    } else if (IsKeyword(Criteria, NoPeerObjects)) {
        WCHAR File[TempNameChars];
        if (LvParentsCacheFile(this, File) != 0)
            LvDeleteParentsFile(File);
    } else {
        Hr = RunSearch(this, Criteria, &Status);
        // The name check runs only after a search that ended with S_OK, so it cannot overwrite the
        // status of a failed one.
        if (Hr == S_OK && Criteria.vt == VT_BSTR)
            CheckExactName(this, Criteria.bstrVal, &Status);
    }
    *pRes = m_operationStatus = Status;
    return LvRequestResult(Hr, Status);
}
