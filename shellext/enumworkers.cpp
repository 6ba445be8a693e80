// The More Places dialogs' server workers (enumworkers.h).
#include "shellext/enumworkers.h"

#include "shellext/mapdialogs.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/records/itemhandle.h"
#include "support/variantholder.h"

#include "outside.h"

#include "win32/win32dialog.h"
#include "win32/win32window.h"

namespace {

// Runs server requests on background threads and hands the hits to a dialog window. Start creates
// the thread and waits while Connect logs on and opens a gateway; then the Run of the derived
// class sends its requests. Hits are stored as plain text under m_lock and announced with a posted
// message, upon which FillComboBox can take them out; a message with count 0 marks the end. Stop
// signals an event, cancels a request under way and waits for the thread. COM objects of the
// worker are made and released on its own thread.
constexpr DWORD StartWait = 120000;
constexpr DWORD ErrorNoStore = 1114;        // ERROR_DLL_INIT_FAILED
constexpr DWORD ErrorNoMap = 1359;          // ERROR_INTERNAL_ERROR
constexpr DWORD ErrorLogon = 5;             // ERROR_ACCESS_DENIED
constexpr DWORD ErrorNoGateway = 746;
constexpr DWORD ErrorStopped = 995;         // ERROR_OPERATION_ABORTED
constexpr LONG FindByInstance = 32;
constexpr LONG PageSize = 32;
constexpr LONG OrphanSearchVersion = 0x60004;
constexpr LONG HitEnumFlags = 78;
constexpr LONG ListingEnumFlags = 14;
constexpr LONG CompareSameObject = 3;

// An integer variant owns no memory, so it can be passed straight into a call and needs no
// clearing.
VARIANT Int(LONG value)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_I4;
    V.lVal = value;
    return V;
}

// A BSTR variant that owns its text.
struct TextVariant : LvVariant {
    explicit TextVariant(const WCHAR* text)
    {
        Value.vt = VT_BSTR;
        Value.bstrVal = SysAllocString(text);
    }
};

// The three texts are owned by locals and live until Add has returned. The term object it hands
// back is not needed further and is released here.
HRESULT AddTerm(ISearchTerms* group, const WCHAR* name, const WCHAR* op, const WCHAR* value)
{
    TextVariant Name(name), Op(op), Value(value);
    LvComPtr<IDispatch> Term;
    return group->Add(Name.Value, Op.Value, Value.Value, Term.Put());
}

HRESULT NewGroup(ISearchTermsCollection* terms, LvComPtr<ISearchTerms>& group)
{
    // No identifier: the gateway's id 0.
    VARIANT NoId;
    VariantInit(&NoId);
    LvComPtr<IDispatch> Dispatch;
    LV_RETURN_IF_FAILED(terms->Add(NoId, Dispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Dispatch.Get());
    LV_RETURN_IF_FAILED(Dispatch->QueryInterface(IID_ISearchTerms, group.PutVoid()));
    // Terms inside one group are alternatives. SubmitSearch joins the groups themselves with
    // "and", so a hit has to satisfy one term of each group.
    LvBstr Or(u"or");
    return group->put_Conjunct(Or.Get());
}

// Each item of the enumerator from its start until visit answers other than S_OK.
template <typename Visit> HRESULT ForEachItem(IEnumObj* items, Visit visit)
{
    LONG End = 0;
    LV_RETURN_IF_FAILED(items->reset(&End));
    // End is tested before each step, not after it, so an item delivered together with the end
    // mark is still visited. An enumerator that is at its end after the reset is not touched.
    while (End == 0) {
        LvComPtr<IDispatch> Next;
        // A failing Next ends the walk like a normal end, and the result is still S_OK; errors
        // come back only from the reset or from visit.
        if (FAILED(items->Next(&End, Next.Put())) || !Next)
            break;
        LvComPtr<IItemObj> Item;
        if (FAILED(Next->QueryInterface(IID_IItemObj, Item.PutVoid())))
            continue;
        HRESULT Hr = visit(Item.Get());
        // S_FALSE lets a visitor stop early without an error, which the search in
        // PlvSearchWorkerBase::Run uses to report a match.
        if (Hr != S_OK)
            return Hr;
    }
    return S_OK;
}

// The getter's result is ignored: when it gives no text, the pointer stays NULL and the answer is
// an empty string.
std::u16string ItemTextOf(IItemObj* item, HRESULT (IItemObj::*getter)(BSTR*))
{
    LvBstr Text;
    (item->*getter)(Text.Put());
    return Text.Get() != NULL ? Text.Get() : u"";
}

HRESULT NewItemEnumerator(LvComPtr<IEnumObj>& items)
{
    return CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, items.PutVoid());
}

}  // namespace

// Only the number of the server is kept. The thread finds its own server object by it in Connect,
// so no COM pointer of the calling thread is used on the other one.
PlvEnumWorker::PlvEnumWorker(IServer* server, HWND window) : window(window)
{
    LONG Id = 0;
    if (server != NULL && SUCCEEDED(server->get_InstanceId(&Id)))
        instanceId = (ULONG)Id;
}

PlvEnumWorker::~PlvEnumWorker()
{
    Stop();
}

HRESULT PlvEnumWorker::Start()
{
    // The events are manual-reset, so once set they stay set: a stop request is seen by every
    // later check, not just by the first.
    m_ready = CreateEventW(NULL, TRUE, FALSE, NULL);
    m_finished = CreateEventW(NULL, TRUE, FALSE, NULL);
    m_stop = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (m_ready == NULL || m_finished == NULL || m_stop == NULL) {
        error = GetLastError();
        return E_FAIL;
    }
    m_thread = CreateThread(NULL, 0, ThreadProc, this, 0, NULL);
    if (m_thread == NULL) {
        error = GetLastError();
        return E_UNEXPECTED;
    }
    HANDLE Events[2] = {m_ready, m_finished};
    // With both events set the lower index is reported, so a worker that connected and finished at
    // once still counts as started. Index 1 alone means Connect failed, and 120000 ms without
    // either is a timeout; both lead to Stop.
    if (WaitForMultipleObjects(2, Events, FALSE, StartWait) == WAIT_OBJECT_0)
        return S_OK;
    // The caller frees a worker that did not start.
    Stop();
    return E_UNEXPECTED;
}

void PlvEnumWorker::RequestStop()
{
    if (m_finished == NULL)
        return;
    // Set before the gateway is looked at, so a worker between two requests meets the stop at its
    // next check.
    SetEvent(m_stop);
    LvComPtr<IGatewayHandler> Gateway;
    {
        // The lock covers just the copying of the pointer. The copy keeps the gateway alive if the
        // thread drops its own meanwhile, and Cancel runs without holding the lock the worker
        // needs.
        std::lock_guard<std::mutex> Guard(m_lock);
        if (state == EnumWorkerInRequest)
            Gateway = m_gateway;
    }
    if (Gateway) {
        LONG Result = 0;
        Gateway->Cancel(&Result);
    }
}

// May be called repeatedly, as each handle is cleared once closed. It must not run on the worker's
// own thread, which would then wait for itself.
HRESULT PlvEnumWorker::Stop()
{
    RequestStop();
    // Until the thread has ended its worker stays.
    if (m_thread != NULL) {
        // The events may be closed only after this wait: the thread still checks m_stop and sets
        // m_finished at its very end.
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = NULL;
    }
    for (HANDLE* Event : {&m_ready, &m_finished, &m_stop}) {
        if (*Event != NULL)
            CloseHandle(*Event);
        *Event = NULL;
    }
    return S_OK;
}

DWORD PlvEnumWorker::ThreadProc(LPVOID parameter)
{
    PlvEnumWorker* Worker = (PlvEnumWorker*)parameter;
    HANDLE Finished = Worker->m_finished;
    HRESULT Result = -1;
    if (SUCCEEDED(CoInitialize(NULL))) {
        Result = Worker->Connect();
        if (SUCCEEDED(Result)) {
            SetEvent(Worker->m_ready);
            Result = Worker->Run();
            // Sent after failures and stops too, so the window learns of the end in each case once
            // connected. Messages from one thread keep their order, so it comes after the counts
            // of all pages.
            Worker->Post(0);
            if (Result == E_ABORT && Worker->error == 0)
                Worker->error = ErrorStopped;
        }
        {
            // RequestStop reads m_gateway from another thread, hence the lock; the report and the
            // server are released without it.
            std::lock_guard<std::mutex> Guard(Worker->m_lock);
            Worker->m_gateway.Reset();
        }
        // The COM pointers have to go before CoUninitialize, which may unload the code behind
        // them.
        Worker->m_report.Reset();
        Worker->m_server.Reset();
        Worker->state = EnumWorkerIdle;
        CoUninitialize();
    }
    SetEvent(Finished);
    return (DWORD)Result;
}

HRESULT PlvEnumWorker::Connect()
{
    LvComPtr<IStore> Store;
    if (FAILED(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, Store.PutVoid()))) {
        error = ErrorNoStore;
        return E_UNEXPECTED;
    }
    LONG Loaded = -1;
    // Success of the call is not enough: the method reports its own outcome in the out value,
    // where 0 means loaded. Logon below is judged the same way.
    if (FAILED(Store->Load(&Loaded)) || Loaded != 0) {
        error = ErrorNoMap;
        return E_UNEXPECTED;
    }
    VARIANT Id = Int((LONG)instanceId);
    // The store answers an id it lacks with a blank map: not one to log on to.
    LONG Found = 0;
    if (FAILED(Store->Find(&Id, FindByInstance, m_server.Put())) || !m_server ||
        FAILED(m_server->get_InstanceId(&Found)) || (ULONG)Found != instanceId) {
        m_server.Reset();
        error = ErrorNoMap;
        return E_FAIL;
    }
    LONG LoggedOn = -1;
    if (FAILED(m_server->Logon(&LoggedOn)) || LoggedOn != 0) {
        error = ErrorLogon;
        return E_ACCESSDENIED;
    }
    LvComPtr<IDispatch> Gateway;
    LvComPtr<IGatewayHandler> Handler;
    if (FAILED(m_server->Open(Gateway.Put())) || !Gateway ||
        FAILED(Gateway->QueryInterface(IID_IGatewayHandler, Handler.PutVoid()))) {
        error = ErrorNoGateway;
        return E_UNEXPECTED;
    }
    {
        // The gateway is published only after it has been fully obtained, so RequestStop sees
        // either nothing or a usable one.
        std::lock_guard<std::mutex> Guard(m_lock);
        m_gateway = Handler;
    }
    m_server->get_Version(&serverVersion);
    state = EnumWorkerConnected;
    return S_OK;
}

HRESULT PlvEnumWorker::PrepareGateway(BOOL cacheOff, BOOL reportRequired)
{
    LvComPtr<IGatewaySettings> Settings;
    LV_RETURN_IF_FAILED(m_gateway->get_GatewaySettings(Settings.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Settings.Get());
    Settings->put_Silent(1);
    Settings->put_NoErrorDialog(1);
    if (cacheOff)
        Settings->put_EnableCache(0);
    // Each request gets a new report object. A search cannot go on without one, while the other
    // workers pass reportRequired as FALSE and carry on.
    m_report.Reset();
    HRESULT Hr = CoCreateInstance(CLSID_ErrorReportObj, NULL, CLSCTX_ALL, IID_IErrorReportObj, m_report.PutVoid());
    if (FAILED(Hr))
        return reportRequired ? Hr : S_OK;
    Settings->put_ErrorReportObject(m_report.Get());
    return S_OK;
}

// Works on the response the gateway holds at that moment, so it belongs right after the request it
// is meant for. searchAnswer chooses how the content is parsed: as query results or as a folder
// listing.
HRESULT PlvEnumWorker::ResponseItems(BOOL searchAnswer, LONG enumFlags, IEnumObj** items)
{
    LvComPtr<IServerResponse> Response;
    LvComPtr<IDispatch> ContentDispatch, ArrayDispatch, EnumDispatch;
    LvComPtr<IContentData> Content;
    LvComPtr<IItemDescriptorArray> Array;
    LV_RETURN_IF_FAILED(m_gateway->get_ServerResponse(Response.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Response.Get());
    LV_RETURN_IF_FAILED(Response->get_ContentData(ContentDispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, ContentDispatch.Get());
    LV_RETURN_IF_FAILED(ContentDispatch->QueryInterface(IID_IContentData, Content.PutVoid()));
    LONG Parsed = 0;
    if (searchAnswer)
        LV_RETURN_IF_FAILED(Content->ParseQueryResults(&Parsed));
    else
        LV_RETURN_IF_FAILED(Content->ParseDirectory(Int(1), &Parsed));
    LV_RETURN_IF_FAILED(Content->get_ItemDescriptorArray(ArrayDispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, ArrayDispatch.Get());
    LV_RETURN_IF_FAILED(ArrayDispatch->QueryInterface(IID_IItemDescriptorArray, Array.PutVoid()));
    LV_RETURN_IF_FAILED(Array->get_Enumerator(Int(enumFlags), EnumDispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, EnumDispatch.Get());
    return EnumDispatch->QueryInterface(IID_IEnumObj, (void**)items);
}

HRESULT PlvEnumWorker::ContainerFilter(IEnumObj** containers)
{
    LvComPtr<IEnumObj> Listing, Filtered;
    LV_RETURN_IF_FAILED(ResponseItems(FALSE, ListingEnumFlags, Listing.Put()));
    LV_RETURN_IF_FAILED(NewItemEnumerator(Filtered));
    // Collections and workspaces are gathered in a new enumerator, and files are left behind. The
    // listing itself is not changed while it is being walked.
    ForEachItem(Listing.Get(), [&](IItemObj* Item) -> HRESULT {
        LONG Base = 0;
        if (SUCCEEDED(Item->get_BaseTypeNum(&Base)) && (Base == ItemClassCollection || Base == ItemClassWorkspace)) {
            LONG Attached = 0;
            Filtered->Attach(Item, &Attached);
        }
        return S_OK;
    });
    LONG Sorted = 0;
    Filtered->Sort(0, 0, &Sorted);
    *containers = Filtered.Detach();
    return S_OK;
}

// Posting does not wait for the window, so a window thread that is blocked in Stop cannot hold the
// worker up here. The worker's address goes along to tell several workers apart.
void PlvEnumWorker::Post(WPARAM count)
{
    PostMessageW(window, message, count, (LPARAM)this);
}

HRESULT PlvEnumWorker::CopyResults(IEnumObj* items)
{
    std::vector<PlvEnumHit> Hits;
    // The texts are read before the lock is taken, so the window is not kept waiting during the
    // COM calls. Only plain strings pass between the threads.
    ForEachItem(items, [&](IItemObj* Item) -> HRESULT {
        Hits.push_back({ItemTextOf(Item, &IItemObj::get_Title), ItemTextOf(Item, &IItemObj::get_Handle)});
        return S_OK;
    });
    std::lock_guard<std::mutex> Guard(m_lock);
    // Appended, not replaced, because the window may not have fetched the previous page yet.
    m_results.insert(m_results.end(), Hits.begin(), Hits.end());
    return S_OK;
}

int PlvEnumWorker::FillComboBox(HWND combo, int level)
{
    std::vector<PlvEnumHit> Hits;
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        // Swapping empties the shared list in one step. If pages of 32 and 10 hits have both
        // arrived, the first call takes 42 and the call for the second message finds none.
        Hits.swap(m_results);
    }
    // Two blanks per level: level 2 indents by four, and zero or a negative level by none.
    const std::u16string Indent((size_t)(level > 0 ? level : 0) * 2, u' ');
    for (const PlvEnumHit& Hit : Hits) {
        std::u16string Text = Indent + Hit.title;
        // Index -1 appends at the end, and CB_INSERTSTRING does not sort even in a sorted box, so
        // the order of the hits is kept. A negative answer means the entry was not added.
        LRESULT At = SendMessageW(combo, CB_INSERTSTRING, (WPARAM)-1, (LPARAM)Text.c_str());
        if (At < 0)
            continue;
        int Type = 0, Number = 0;
        // An entry whose handle cannot be parsed stays in the box, but gets no item data.
        if (ParseMapHandle(Hit.handle, &Type, &Number))
            SendMessageW(combo, CB_SETITEMDATA, (WPARAM)At, MapComboItemData(Type, (DWORD)Number));
    }
    return (int)Hits.size();
}

HRESULT PlvSearchWorkerBase::AddTypeTerms(ISearchTerms* group, const char16_t* className, const WCHAR* property)
{
    LV_RETURN_IF_FAILED(AddTerm(group, property, u"eq", className));
    const std::u16string Class = className;
    const LONG Base = Class == u"File" ? ItemClassFile : Class == u"Workspace" ? ItemClassWorkspace : ItemClassCollection;
    LvBstr Enumerator(u"ClassEnumerator");
    LvComPtr<IDispatch> Dispatch;
    LvComPtr<IEnumObj> Classes;
    // Without the list of classes the search still works, restricted to the named class; that is
    // why this ends in S_OK.
    if (FAILED(m_server->CreateObject(Enumerator.Get(), Dispatch.Put())) || !Dispatch ||
        FAILED(Dispatch->QueryInterface(IID_IEnumObj, Classes.PutVoid())))
        return S_OK;
    // A search for a class finds the classes derived from it too.
    HRESULT Hr = ForEachItem(Classes.Get(), [&](IItemObj* Item) -> HRESULT {
        LONG ItemBase = 0, Type = 0;
        Item->get_BaseTypeNum(&ItemBase);
        Item->get_TypeNum(&Type);
        // Classes of another base are passed over, and so is the base class itself, which the
        // first term already covers.
        if (ItemBase != Base || Type == Base)
            return S_OK;
        return AddTerm(group, property, u"eq", ItemTextOf(Item, &IItemObj::get_typeId).c_str());
    });
    return Hr;
}

HRESULT PlvSearchWorkerBase::SubmitSearch()
{
    LV_RETURN_IF_FAILED(PrepareGateway(FALSE, TRUE));
    if (DropsTopLevel()) {
        HRESULT Hr = Request([&] { return m_gateway->OpenCollection(0, &gatewayStatus); });
        // A worker being freed cancels the request: nothing of it is left to touch.
        if (Stopped())
            return E_ABORT;
        // Emptied before the answer is judged, so after a failed request no older list is used.
        // Run leaves the hits unfiltered when this is empty.
        m_topLevel.Reset();
        if (SUCCEEDED(Hr) && gatewayStatus == 0)
            ContainerFilter(m_topLevel.Put());
    }
    LvComPtr<ISearchRequest> Search;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_SearchRequest, NULL, CLSCTX_INPROC_SERVER, IID_ISearchRequest, Search.PutVoid()));
    if (!scope.empty()) {
        LvBstr Scope(scope.c_str());
        Search->put_Scope(Scope.Get());
    }
    // The offset counts hits the server has delivered so far: after a first page of 32 the next
    // request starts at 32.
    Search->put_PageOffset(hitsSoFar);
    Search->put_PageSize(PageSize);
    LvBstr Descending(u"descending"), Key(u"displayname"), And(u"and");
    Search->put_SortOrder(Descending.Get());
    Search->put_SortKey(Key.Get());
    LvComPtr<IDispatch> TermsDispatch;
    LvComPtr<ISearchTermsCollection> Terms;
    LV_RETURN_IF_FAILED(Search->get_SearchTermsCollection(TermsDispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, TermsDispatch.Get());
    LV_RETURN_IF_FAILED(TermsDispatch->QueryInterface(IID_ISearchTermsCollection, Terms.PutVoid()));
    LV_RETURN_IF_FAILED(Terms->put_Conjunct(And.Get()));
    // A search text takes precedence; the orphan search applies only when the text is empty.
    const BOOL ByOrphan = searchText.empty() && orphans;
    if (ByOrphan && serverVersion < OrphanSearchVersion)
        return E_NOTIMPL;
    LvComPtr<ISearchTerms> Types;
    LV_RETURN_IF_FAILED(NewGroup(Terms.Get(), Types));
    for (const char16_t* Class : m_classes)
        LV_RETURN_IF_FAILED(AddTypeTerms(Types.Get(), Class, ByOrphan ? u"classname" : u"entitytype"));
    if (!searchText.empty() || ByOrphan) {
        LvComPtr<ISearchTerms> Second;
        LV_RETURN_IF_FAILED(NewGroup(Terms.Get(), Second));
        if (ByOrphan)
            LV_RETURN_IF_FAILED(AddTerm(Second.Get(), u"directparents", u"eq", u" "));
        else
            LV_RETURN_IF_FAILED(AddTerm(Second.Get(), u"displayname",
                                        searchText.find(u'*') != std::u16string::npos ? u"eq" : u"contains",
                                        searchText.c_str()));
    }
    LvComPtr<IDispatch> PropertiesDispatch;
    LvComPtr<IPropertyIDs> Properties;
    LV_RETURN_IF_FAILED(Search->get_QueriedProperties(PropertiesDispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, PropertiesDispatch.Get());
    LV_RETURN_IF_FAILED(PropertiesDispatch->QueryInterface(IID_IPropertyIDs, Properties.PutVoid()));
    for (const WCHAR* Name : {u"displayname", u"handle", u"parents"}) {
        LvComPtr<IDispatch> Added;
        LvComPtr<IPropertyID> Property;
        LV_RETURN_IF_FAILED(Properties->Add(Int(1), Int(0), Added.Put()));
        LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Added.Get());
        LV_RETURN_IF_FAILED(Added->QueryInterface(IID_IPropertyID, Property.PutVoid()));
        LvBstr Text(Name);
        LV_RETURN_IF_FAILED(Property->put_Text(Text.Get()));
    }
    // The gateway builds its client request from the search request itself.
    return Request([&] { return m_gateway->Submit(Search.Get(), &gatewayStatus); });
}

HRESULT PlvSearchWorkerBase::Run()
{
    state = EnumWorkerRunning;
    for (;;) {
        if (Stopped())
            return E_ABORT;
        LV_RETURN_IF_FAILED(SubmitSearch());
        if (Stopped())
            return E_ABORT;
        LvComPtr<IEnumObj> Hits;
        LV_RETURN_IF_FAILED(ResponseItems(TRUE, HitEnumFlags, Hits.Put()));
        LONG Found = 0;
        Hits->get_Length(&Found);
        if (Found == 0)
            return S_OK;
        // Counts what the server sent, before hits are removed below. Counting the remaining ones
        // would make the next page overlap this one.
        hitsSoFar += Found;
        LONG Left = Found;
        if (DropsTopLevel() && m_topLevel) {
            // Collections of the top level are listed there; not orphans.
            BOOL Removed = TRUE;
            // Removing a hit changes the enumerator being walked, so the walk stops after each
            // removal and starts over until a full pass removes nothing.
            while (Removed) {
                Removed = FALSE;
                ForEachItem(Hits.Get(), [&](IItemObj* Hit) -> HRESULT {
                    HRESULT Same = ForEachItem(m_topLevel.Get(), [&](IItemObj* Top) -> HRESULT {
                        LONG Compared = -1;
                        Hit->Compare(Top, CompareSameObject, &Compared);
                        // S_FALSE reports a match to the outer walk, which in turn answers S_FALSE
                        // once the hit is removed, to end its own pass.
                        return Compared == 0 ? S_FALSE : S_OK;
                    });
                    if (Same != S_FALSE)
                        return S_OK;
                    LONG Gone = 0;
                    Hits->RemoveItem(Hit, &Gone);
                    Removed = TRUE;
                    return S_FALSE;
                });
            }
            Hits->get_Length(&Left);
        }
        // A page with nothing left is not announced, because a count of 0 is the message that
        // marks the end.
        if (Left > 0) {
            CopyResults(Hits.Get());
            Post((WPARAM)Left);
        }
        // Found decides, not Left, or a page trimmed from 32 to 30 would end the search early.
        // With 70 hits the pages are 32, 32 and 6, and the last ends it; with 64 a third, empty
        // page does.
        if (Found < PageSize)
            return S_OK;
    }
}

HRESULT PlvChildFolderEnumWorker::Run()
{
    state = EnumWorkerRunning;
    if (Stopped())
        return E_ABORT;
    LV_RETURN_IF_FAILED(PrepareGateway(TRUE, FALSE));
    HRESULT Hr;
    // Without a parent the top level is opened, with the same call SubmitSearch uses for its list.
    // Otherwise the parent's handle has to be set on the gateway before the request.
    if (parentHandle.empty()) {
        Hr = Request([&] { return m_gateway->OpenCollection(0, &gatewayStatus); });
    } else {
        LvBstr Parent(parentHandle.c_str());
        m_gateway->put_LVObjectHandle(Parent.Get());
        Hr = Request([&] { return m_gateway->OpenCollection(-2, &gatewayStatus); });
    }
    LV_RETURN_IF_FAILED(Hr);
    if (Stopped())
        return E_ABORT;
    LvComPtr<IEnumObj> Containers;
    LV_RETURN_IF_FAILED(ContainerFilter(Containers.Put()));
    CopyResults(Containers.Get());
    LONG Count = 0;
    Containers->get_Length(&Count);
    if (Count > 0)
        Post((WPARAM)Count);
    return S_OK;
}

HRESULT PlvFolderPropsWorker::Run()
{
    state = EnumWorkerRunning;
    if (Stopped())
        return E_ABORT;
    LV_RETURN_IF_FAILED(PrepareGateway(FALSE, FALSE));
    if (handle.empty())
        return E_INVALIDARG;
    LvBstr Handle(handle.c_str());
    LvComPtr<IDispatch> Object;
    LV_RETURN_IF_FAILED(m_server->CreateObject(Handle.Get(), Object.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Object.Get());
    LvComPtr<IEnumObj> Found;
    // The object made from the handle is passed along to receive the properties, and is then put
    // into a one-item enumerator so that CopyResults can read it like other hits.
    HRESULT Hr = Request([&] { return m_gateway->GetProps(2, 0, Object.Get(), &gatewayStatus); });
    if (SUCCEEDED(Hr) && gatewayStatus == 0 && SUCCEEDED(NewItemEnumerator(Found))) {
        LONG Attached = 0;
        Found->Attach(Object.Get(), &Attached);
    }
    if (Stopped())
        return E_ABORT;
    // Found stays empty when the request fails or the gateway reports a nonzero status. In the
    // latter case Hr is still a success, and the worker ends without any hit.
    if (!Found)
        return Hr;
    CopyResults(Found.Get());
    LONG Count = 0;
    Found->get_Length(&Count);
    if (Count > 0)
        Post((WPARAM)Count);
    return Hr;
}
