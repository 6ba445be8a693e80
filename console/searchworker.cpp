// The search worker (searchworker.h): its thread, the logon, the gateway
// search of one page, the hits' naming and the page's RSS items.
#include "console/searchworker.h"

#include "console/gatewayreplies.h"
#include "console/moreplaces.h"
#include "console/networkdrive.h"
#include "support/productkeys.h"
#include "console/searchconnector.h"
#include "console/searchfolders.h"
#include "console/searchquery.h"
#include "console/searchrss.h"
#include "console/serverhelpers.h"
#include "console/serverstorebyhandle.h"

#include "outside.h"

#include "support/bstring.h"
#include "support/customclasses.h"
#include "support/records/itemhandle.h"
#include "support/texthelpers.h"
#include "support/wstring.h"
#include "support/variantholder.h"

#include <cstdarg>

namespace {

// Runs one connection's search on a thread of its own, page by page. Start creates the events and
// the thread and waits until Prepare has found the server map; Resume then wakes Run for each
// page. Run logs on once, and per page submits the query, gives the hits their paths, writes their
// items to m_pageText and posts DRVUI_SEARCHPAGE to the window. The window's thread and the worker
// share m_request, m_pageText and m_state without a lock, so the window's side may change the
// first two only while Run waits for a page.
constexpr DWORD PageWaitMs = 240000;
// SubmitSearch's answer for a query nothing of the map can match.
constexpr HRESULT NothingToSearch = 0x00040201;
constexpr LONG HitEnumFlags = 78;
constexpr LONG TopLevelEnumFlags = 14;
constexpr LONG TypeCollection = 2, TypeDocument = 3, TypeWorkspace = 20;
constexpr LONG StatusAccessLocked = -503, StatusCancelled = 2;
constexpr LONG OptionForceUnprotect = 0x40000000;
// OptionClearBits has the same value as OptionForceUnprotect, but it goes into the options of a
// hit, the other into those of the server.
constexpr LONG OptionSetBits = (LONG)0x80000000, OptionClearBits = 0x40000000, OptionRawTime = 0x10;
constexpr UINT CaptionSearchFailed = 1232;
// The worker's last errors: no store object, no store or map, no gateway.
constexpr DWORD ErrorNoStore = 1114, ErrorNoMap = 1359, ErrorNoGateway = 746;

const WCHAR* const QueriedProperties[] = {
    u"displayname", u"summary",         u"handle",      u"entityowner",      u"creationdate",
    u"getlastmodified", u"modified_by", u"parents",     u"client_data",      u"document",
    u"getcontenttype", u"lockdiscovery", u"getcontentlength", u"paths_to_root",
};

// One access check at a time in the process: a second search waits for
// the running one instead of failing.
std::mutex AccessCheckLock;

// The VARIANT only borrows the BSTR: the caller keeps it alive during the call and frees it, and
// VariantClear must not be used on the result.
VARIANT TextVariant(BSTR text)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_BSTR;
    V.bstrVal = text;
    return V;
}


// The gateway's term groups as the query translation fills them.
class GatewayQueryTerms : public SearchQueryTerms {
public:
    GatewayQueryTerms(ISearchRequest* request, IServer* server) : m_request(request), m_server(server) {}

    // Has to succeed before any other method, since every group is created inside m_collection.
    HRESULT Init() { return SearchTermsOf(m_request, u"and", m_collection.Put()); }
    HRESULT AddEntityTypeTerms(const char* className) override
    {
        LV_RETURN_IF_FAILED(EnsureGroup(m_kinds, u"or"));
        HRESULT Hr = AddTextTerm(m_kinds.Get(), u"entitytype", u"eq", className);
        LV_RETURN_IF_FAILED(Hr);
        // The server's classes derived from it count as it.
        LVXITEM_StringHandleOfCustomClass Class(Utf8_ToWide(className).c_str());
        std::vector<std::u16string> Derived;
        // Each derived class becomes one more alternative of the "or" group, so a hit needs to
        // match only one of them. A class whose type number is 0 adds none.
        ReadServerCustomClasses(m_server, (ULONG)Class.GetType(), Derived);
        for (const std::u16string& Id : Derived) {
            Hr = AddTextTerm(m_kinds.Get(), u"entitytype", u"eq", Wide_ToUtf8(Id).c_str());
            LV_RETURN_IF_FAILED(Hr);
        }
        return Hr;
    }
    HRESULT AddCondition(const char* name, const char* op, const char* value) override
    {
        LV_RETURN_IF_FAILED(EnsureGroup(m_conditions, u"and"));
        return AddTextTerm(m_conditions.Get(), Utf8_ToWide(name).c_str(), Utf8_ToWide(op).c_str(), value);
    }
    HRESULT BuildDateCondition(const std::string& from, const std::string& to, BOOL withCreation) override
    {
        // Builds one nested "and" group of bounds per date property, joined by "or". With both
        // bounds and withCreation, a hit matches when its modification date lies between from and
        // to, or when its creation date does; the bounds of the two properties never mix. An empty
        // bound is left out, which leaves that side open.
        LvComPtr<ISearchTerms> Group;
        LV_RETURN_IF_FAILED(NewGroup(m_collection.Get(), u"or", Group));
        LvComPtr<IDispatch> NestedDispatch;
        LvComPtr<ISearchTermsCollection> Nested;
        LV_RETURN_IF_FAILED(Group->get_NestedTerms(NestedDispatch.Put()));
        LV_RETURN_HR_IF_NULL(E_UNEXPECTED, NestedDispatch.Get());
        LV_RETURN_IF_FAILED(NestedDispatch->QueryInterface(IID_ISearchTermsCollection, Nested.PutVoid()));
        LV_RETURN_IF_FAILED(SetSearchConjunct(Nested.Get(), u"or"));
        const char16_t* Names[] = {u"getlastmodified", u"creationdate"};
        for (int i = 0; i < (withCreation ? 2 : 1); i++) {
            LvComPtr<ISearchTerms> Bounds;
            LV_RETURN_IF_FAILED(NewGroup(Nested.Get(), u"and", Bounds));
            if (!from.empty())
                LV_RETURN_IF_FAILED(AddTextTerm(Bounds.Get(), Names[i], u"gte", from.c_str()));
            if (!to.empty())
                LV_RETURN_IF_FAILED(AddTextTerm(Bounds.Get(), Names[i], u"lte", to.c_str()));
        }
        return S_OK;
    }
    HRESULT SetFolderScope(const std::string& value) override;

    BOOL HasKinds()
    {
        // The terms are counted because a group can exist without any, when adding its first term
        // failed.
        LONG Count = 0;
        return m_kinds && SUCCEEDED(m_kinds->get_Count(&Count)) && Count > 0;
    }
    HRESULT AddFreeText(const std::string& text, DWORD flags)
    {
        LvComPtr<ISearchTerms> Group;
        LV_RETURN_IF_FAILED(NewGroup(m_collection.Get(), u"or", Group));
        if (text.empty())
            return S_OK;
        // A text with a star is compared as a pattern with "eq", one without is looked for inside
        // the name: "plan*" uses "eq", "plan" uses "contains". Keywords and content use "contains"
        // either way. All go into one "or" group, so one match is enough.
        LV_RETURN_IF_FAILED(
            AddTextTerm(Group.Get(), u"displayname", text.find('*') != std::string::npos ? u"eq" : u"contains", text.c_str()));
        if (flags & SEARCHFLAG_KEYWORDS)
            LV_RETURN_IF_FAILED(AddTextTerm(Group.Get(), u"keywords", u"contains", text.c_str()));
        if (flags & SEARCHFLAG_CONTENT)
            LV_RETURN_IF_FAILED(AddTextTerm(Group.Get(), u"content", u"contains", text.c_str()));
        return S_OK;
    }

private:
    static HRESULT NewGroup(ISearchTermsCollection* collection, const WCHAR* conjunct, LvComPtr<ISearchTerms>& out)
    {
        return AddSearchTermsGroup(collection, conjunct, out.Put());
    }
    HRESULT EnsureGroup(LvComPtr<ISearchTerms>& group, const WCHAR* conjunct)
    {
        // Groups are made on first use, so a query without kinds or conditions carries no empty
        // group for them.
        return group ? S_OK : NewGroup(m_collection.Get(), conjunct, group);
    }
    // The term with the value converted from UTF-8.
    static HRESULT AddTextTerm(ISearchTerms* group, const WCHAR* name, const WCHAR* op, const char* value)
    {
        // Has to live until AddSearchTerm returns, because TextVariant does not copy it.
        LvBstr Value(Utf8_ToWide(value).c_str());
        LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Value.Get());
        return AddSearchTerm(group, name, op, TextVariant(Value.Get()));
    }

    // Not owned: the request and the server must outlive this object. SubmitSearch sees to it by
    // declaring its request first.
    ISearchRequest* m_request;
    IServer* m_server;
    LvComPtr<ISearchTermsCollection> m_collection;
    LvComPtr<ISearchTerms> m_kinds, m_conditions;
};

HRESULT GatewayQueryTerms::SetFolderScope(const std::string& value)
{
    // A handle text of a collection or workspace is the scope itself; a
    // path on the share is the server folder the drive says it is. A path
    // that names none (the share root among them) leaves the search
    // without a scope.
    std::u16string Text = Utf8_ToWide(value);
    LVXITEM_StringHandleOfCustomClass Handle(Text.c_str());
    int Number = 0;
    int Type = Handle.GetNumberAndType(&Number);
    // For a collection or workspace handle the second test is skipped and Text keeps the handle.
    // Anything else, a document's handle too, is tried as a path, and FolderPathToHandle puts the
    // folder's handle into Text.
    if (!(Number > 0 && (Type == TypeCollection || Type == TypeWorkspace)) &&
        FAILED(FolderPathToHandle(m_server, Utf8_ToWide(value), Text)))
        Text.clear();
    if (Text.empty())
        return S_OK;
    LvBstr Scope(Text.c_str());
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Scope.Get());
    return m_request->put_Scope(Scope.Get());
}

}  // namespace

int ReadServerCustomClasses(IServer* server, ULONG typeNumber, std::vector<std::u16string>& ids)
{
    ids.clear();
    if (typeNumber == 0)
        return 0;
    // The ids are gathered through the callback and only their number is returned, so a failed
    // listing looks like a class without derived ones.
    CustomClass_ForEach(server, typeNumber, [&](const WCHAR* TypeId) -> HRESULT {
        ids.push_back(TypeId);
        return S_OK;
    });
    return (int)ids.size();
}

void SearchLogV(ProtoFrame* frame, const WCHAR* format, va_list arguments)
{
    WString Line;
    if (Line.FormatV(format, arguments))
        frame->LogText(SEARCH_LOG_EVENT, Line.GetText());
}

HRESULT PlvFolderHierarchyCache::Add(LONG number, const std::string& name, const std::string& path)
{
    // The lock lets several threads share one cache. Entries are not checked for duplicates; Find
    // takes the first match, so of two paths for the same number and name the older one counts.
    std::lock_guard<std::mutex> Guard(m_lock);
    m_entries.push_back({number, name, path});
    return S_OK;
}

HRESULT PlvFolderHierarchyCache::Find(LONG number, const std::string& name, std::u16string& path) const
{
    std::lock_guard<std::mutex> Guard(m_lock);
    for (const Entry& E : m_entries) {
        if (E.Number == number && E.Name == name) {
            path = Utf8_ToWide(E.Path);
            return S_OK;
        }
    }
    // path is left as it was when nothing matches.
    return E_FAIL;
}

void PlvFolderHierarchyCache::Clear()
{
    std::lock_guard<std::mutex> Guard(m_lock);
    m_entries.clear();
}

SearchWorker::SearchWorker(PlvFolderHierarchyCache* cache, ProtoFrame* frame, const SearchSettings& settings)
    : m_frame(frame), m_cache(cache), m_settings(settings)
{
}

SearchWorker::~SearchWorker()
{
    // Must come first: until the thread has ended it may still use the interfaces. Run releases
    // them itself on its way out, so the resets normally find them empty.
    Stop();
    m_topLevelItems.Reset();
    m_gateway.Reset();
    m_server.Reset();
}

void SearchWorker::Log(const WCHAR* format, ...)
{
    va_list Arguments;
    va_start(Arguments, format);
    SearchLogV(m_frame, format, Arguments);
    va_end(Arguments);
}

HRESULT SearchWorker::Start(SearchPageRequest& request, PlvClientSocket* connection)
{
    // 1 means already started. It passes SUCCEEDED, so a caller has to compare with S_OK.
    if (m_state != 0 || m_thread != NULL)
        return 1;
    HANDLE* Events[] = {&m_started, &m_done, &m_stop, &m_resume};
    // Manual-reset events: m_stop and m_done stay signalled however often they are waited for, and
    // Run has to reset m_resume itself.
    for (HANDLE* Event : Events) {
        *Event = CreateEventW(NULL, TRUE, FALSE, NULL);
        if (*Event == NULL) {
            m_lastError = GetLastError();
            CloseEvents();
            return E_FAIL;
        }
    }
    m_request.MoveFrom(request);
    m_connection = connection;
    m_window = connection->NotifyWindow;
    DWORD Id;
    m_thread = CreateThread(NULL, 0, SearchWorkerThreadProc, this, 0, &Id);
    if (m_thread == NULL) {
        m_lastError = GetLastError();
        CloseEvents();
        return E_UNEXPECTED;
    }
    // Blocks until Prepare is through. m_done alone means that COM or Prepare failed. If the
    // thread has already set both, the wait reports the lower index, so the worker still counts as
    // started.
    HANDLE Either[] = {m_started, m_done};
    if (WaitForMultipleObjects(2, Either, FALSE, INFINITE) != WAIT_OBJECT_0) {
        // m_done is set shortly before the thread ends, so the thread itself is waited for before
        // its handles are closed.
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = NULL;
        CloseEvents();
        return E_UNEXPECTED;
    }
    // From here on the connection owns the worker. After any earlier return it still belongs to
    // the caller.
    connection->Worker.reset(this);
    return Resume(NULL);
}

HRESULT SearchWorker::Resume(SearchPageRequest* request)
{
    // Call it only while the worker waits between pages. Text and request are changed before the
    // event is set, because the worker uses both as soon as it wakes. NULL keeps the request that
    // is already there.
    m_pageText.clear();
    if (request != NULL)
        m_request.MoveFrom(*request);
    return m_resume != NULL && SetEvent(m_resume) ? S_OK : E_UNEXPECTED;
}

void SearchWorker::ResetPage()
{
    m_pageText.clear();
    m_errorDescription.clear();
    m_gatewayStatus = 0;
    m_lastError = 0;
    m_pageReady = FALSE;
    // The state Prepare leaves too; Run moves on to 2 when it waits for a page.
    m_state = 1;
}

void SearchWorker::Stop()
{
    // Without events the worker never started or is already stopped, so a second call, such as the
    // destructor's after Close, does nothing. Must not be called on the worker's own thread, which
    // would wait for itself.
    if (m_stop != NULL) {
        SetEvent(m_stop);
        // State 3 marks a gateway request in progress. The worker cannot look at m_stop during it,
        // so the request is cancelled from here and given half a second to return.
        if (m_state == 3 && m_gateway) {
            LONG Result;
            m_gateway->Cancel(&Result);
            Sleep(500);
        }
        // The events may be closed only after m_done, since the worker uses them until then.
        WaitForSingleObject(m_done, INFINITE);
        CloseEvents();
    }
    if (m_thread != NULL) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = NULL;
    }
}

void SearchWorker::CloseEvents()
{
    HANDLE* Events[] = {&m_started, &m_done, &m_stop, &m_resume};
    for (HANDLE* Event : Events) {
        // Setting each handle to NULL makes a second call harmless and lets Stop and Resume see
        // that there is nothing to signal.
        if (*Event != NULL)
            CloseHandle(*Event);
        *Event = NULL;
    }
}

// A wait of zero only looks at the event, and being manual-reset it stays signalled for the next
// look.
BOOL SearchWorker::Stopped() const { return WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0; }

// Posted, not sent: the window's thread may be inside Stop waiting for this worker, and a sent
// message would then leave both waiting for each other.
void SearchWorker::Post(WPARAM wParam) { PostMessageW(m_window, DRVUI_SEARCHPAGE, wParam, (LPARAM)m_connection); }

DWORD SearchWorker::SearchWorkerThreadProc(LPVOID parameter)
{
    SearchWorker* Worker = (SearchWorker*)parameter;
    HRESULT Result = (HRESULT)-1;
    if (SUCCEEDED(CoInitialize(NULL))) {
        Result = Worker->Run();
        CoUninitialize();
    }
    // Set on every path, a failed CoInitialize included, because Start and Stop wait for it
    // without a time limit.
    SetEvent(Worker->m_done);
    return (DWORD)Result;
}

HRESULT SearchWorker::Run()
{
    HRESULT Result = Prepare();
    if (FAILED(Result)) {
        ReleaseServer();
        return Result;
    }
    // Set before the logon, so that a slow logon or its error message does not hold up the thread
    // that waits in Start.
    SetEvent(m_started);
    Result = CheckAccess();
    while (Result >= 0) {
        m_state = 2;
        // m_stop comes first because the wait reports the lowest signalled index: a stop wins over
        // a page request that arrived at the same time.
        HANDLE Either[] = {m_stop, m_resume};
        DWORD Woken = WaitForMultipleObjects(2, Either, FALSE, PageWaitMs);
        if (Woken == WAIT_OBJECT_0) {
            Log(u"Worker_Run detected EventKill");
            Result = E_ABORT;
            break;
        }
        // No page was asked for in time: the search ends, nothing unasked is sent.
        if (Woken != WAIT_OBJECT_0 + 1) {
            Log(u"Worker_Run: no page request within %d s", PageWaitMs / 1000);
            Result = E_ABORT;
            break;
        }
        // Reset before the page is worked on, so that a Resume for the next page, which may follow
        // the Post below at once, is not lost.
        ResetEvent(m_resume);
        Result = SubmitSearch();
        // Nothing of the map can match (a folder elsewhere): an empty page.
        if (Result == NothingToSearch) {
            Log(u"No hits");
            m_pageReady = TRUE;
            Result = S_OK;
            break;
        }
        // Any other nonzero answer ends the search without a page. NothingToSearch is positive too
        // and therefore had to be tested before this.
        if (Result != 0)
            break;
        if (Stopped()) {
            Log(u"SubmitSearch detected EventKill");
            Result = E_ABORT;
            break;
        }
        LvComPtr<IEnumObj> Hits;
        // A reply without a usable list counts as an empty page and not as an error; Result stays
        // 0.
        if (FAILED(GetHits(Hits.Put()))) {
            Log(u"No hits");
            m_pageReady = TRUE;
            break;
        }
        Result = ProcessHits(Hits.Get());
        if (Result < 0)
            break;
        Result = WriteRssItem(Hits.Get());
        if (Result != 0)
            break;
        m_pageReady = TRUE;
        // Decided before the page is handed over: once posted, the next
        // page's request may replace m_request from the window's thread.
        BOOL LastPage = (LONG)m_request.Items < m_request.Count;
        // The page size goes into the high word and the items written into the low one: 30 items
        // on a page of 50 give 0x0032001E. With 30 < 50 this is also the last page, while 50 of 50
        // would wait for another request.
        Post(((WPARAM)(DWORD)m_request.Count << 16) | (m_request.Items & 0xFFFF));
        if (LastPage)
            break;
    }
    // wParam 0 tells the window that the search has ended, after the last page as well as after an
    // error or a stop.
    Post(0);
    // An error code that is already set says more than the abort and is kept.
    if (Result == E_ABORT && m_lastError == 0)
        m_lastError = ERROR_OPERATION_ABORTED;
    ReleaseServer();
    return Result;
}

HRESULT SearchWorker::Prepare()
{
    LvComPtr<IStore> Store;
    if (FAILED(m_frame->CreateServerStoreObject(Store.Put())) || !Store) {
        m_lastError = ErrorNoStore;
        return E_UNEXPECTED;
    }
    // Success needs both a good HRESULT and 0 in Loaded.
    LONG Loaded = 0;
    if (FAILED(Store->Load(&Loaded)) || Loaded != 0) {
        m_lastError = ErrorNoMap;
        return E_UNEXPECTED;
    }
    if (FAILED(FindServerMapByInstanceId(Store.Get(), m_request.InstanceId, m_server.Put()))) {
        m_lastError = ErrorNoMap;
        return E_FAIL;
    }
    // What the server and share names leave of 240 characters for the rest of a path: names of 12
    // and 8 leave 220.
    m_pathBudget = 240 - (LONG)m_request.ServerName.size() - (LONG)m_request.ShareName.size();
    m_flags = PreferencesKey(u"Search").QueryDword(u"Flags", SEARCHFLAG_DEFAULT);
    // The two words can be set per language; "since" and "until" apply where the setting has none.
    if (m_flags & SEARCHFLAG_DATEPHRASES) {
        WCHAR Word[80];
        CommonSettingsKey Words(u"NLS\\Search");
        Words.QueryStringDefault(Word, 80, u"since", u"since");
        m_sinceWord = Wide_ToUtf8(Word);
        Words.QueryStringDefault(Word, 80, u"until", u"until");
        m_untilWord = Wide_ToUtf8(Word);
    }
    m_state = 1;
    return S_OK;
}

HRESULT SearchWorker::CheckAccess()
{
    // Held to the end of the method, error message included, so a second search may wait until the
    // first one's message box is answered.
    std::lock_guard<std::mutex> Guard(AccessCheckLock);
    LONG Status = 0;
    HRESULT Hr = m_server->Logon(&Status);
    // Only with the debug setting is a locked access cleared. The server's options are put back
    // before the logon is tried once more, whether or not Unprotect worked.
    if (Status == StatusAccessLocked && ProductKey(u"Debug\\Search").QueryDword(u"ForceClearAuthAccess", 0) != 0) {
        LONG Options = 0;
        m_server->get_Options(&Options);
        m_server->put_Options(Options | OptionForceUnprotect);
        LONG Unprotected = 0;
        m_server->Unprotect(&Unprotected);
        m_server->put_Options(Options);
        if (Unprotected == 0)
            Hr = m_server->Logon(&Status);
    }
    // The logon can succeed as a call and still report a refusal in Status, so both are tested.
    if (Hr == S_OK && Status == 0) {
        LvComPtr<IDispatch> Gateway;
        if (FAILED(m_server->Open(Gateway.Put())) || !Gateway ||
            FAILED(Gateway->QueryInterface(IID_IGatewayHandler, m_gateway.PutVoid()))) {
            m_lastError = ErrorNoGateway;
            return E_UNEXPECTED;
        }
        return S_OK;
    }
    // Picks the message: 1233 for a cancelled logon, 1234 for a locked access, 1235 for everything
    // else.
    UINT Text = Status == StatusCancelled ? 1233 : Status == StatusAccessLocked ? 1234 : 1235;
    WCHAR Caption[256], Message[512];
    LoadStringW(NULL, CaptionSearchFailed, Caption, 256);
    LoadStringW(NULL, Text, Message, 512);
    if (ProductKey(u"Debug\\Search").QueryDword(u"RunLogonErrorUI", 0) != 0)
        MessageBoxW(NULL, Message, Caption, MB_TOPMOST | MB_ICONWARNING);
    else
        m_frame->Alert(Message, Caption, NULL);
    m_lastError = ERROR_ACCESS_DENIED;
    return E_ACCESSDENIED;
}

HRESULT SearchWorker::SubmitSearch()
{
    LvComPtr<ISearchRequest> Search;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_SearchRequest, NULL, CLSCTX_INPROC_SERVER, IID_ISearchRequest, Search.PutVoid()));
    Search->put_PageOffset(m_request.Start);
    Search->put_PageSize(m_request.Count);
    // The first page is asked as a number of hits: no more than the page holds.
    if (m_request.Count > 0)
        Search->put_MaxHits(m_request.Count);
    // Declared after Search, whose pointer it keeps, so it is destroyed first.
    GatewayQueryTerms Terms(Search.Get(), m_server.Get());
    LV_RETURN_IF_FAILED(Terms.Init());
    SYSTEMTIME Now;
    GetLocalTime(&Now);
    std::string Query = m_request.QueryText;
    if (m_flags & SEARCHFLAG_TRANSLATE) {
        SearchQueryContext Context;
        Context.Now = Now;
        Context.ShareRoot = "\\\\PLV@" + m_request.ServerName + "\\" + m_request.ShareName;
        Context.Letter = (char)GetServerConnectionParam31(m_server.Get());
        // Splits the query at semicolons: "plan; 2020" is handled as "plan" and "2020", the spaces
        // after a semicolon dropped. An empty query still runs the loop once, with an empty part,
        // because At may equal the size.
        size_t At = 0;
        for (bool First = true; At <= Query.size(); First = false) {
            size_t End = Query.find(';', At);
            std::string Part = Query.substr(At, End == std::string::npos ? std::string::npos : End - At);
            if (!First)
                Part.erase(0, Part.find_first_not_of(' ') == std::string::npos ? Part.size()
                                                                               : Part.find_first_not_of(' '));
            // 1 means that no translator has taken the part yet. The date phrase is tried first,
            // then the Windows query syntax, and what neither takes is searched as a name.
            HRESULT Hr = 1;
            if (m_flags & SEARCHFLAG_DATEPHRASES)
                Hr = ParseSinceUntil(Part, m_sinceWord, m_untilWord, Now.wYear, Terms);
            if (Hr != 0) {
                Hr = TranslateWindowsQuery(Part, Context, Terms);
                if (Hr == SEARCH_E_FOREIGNFOLDER)
                    return NothingToSearch;
                if (Hr == 1)
                    Hr = BuildNameCondition(Part, Terms);
            }
            if (FAILED(Hr) || End == std::string::npos)
                break;
            At = End + 1;
        }
        // A query that names no kind is limited to the three that can be shown as hits.
        if (!Terms.HasKinds())
            for (const char* Kind : {"File", "Collection", "Workspace"})
                LV_RETURN_IF_FAILED(Terms.AddEntityTypeTerms(Kind));
    } else {
        for (const char* Kind : {"File", "Collection", "Workspace"})
            LV_RETURN_IF_FAILED(Terms.AddEntityTypeTerms(Kind));
        // Without translation only the text after the last semicolon can be a date phrase. If it
        // is one it is cut off, or the free text search would look for its words too; otherwise
        // the whole query stays.
        size_t Last = Query.rfind(';');
        if ((m_flags & SEARCHFLAG_DATEPHRASES) && Last != std::string::npos) {
            std::string Tail = Query.substr(Last + 1);
            if (ParseSinceUntil(Tail, m_sinceWord, m_untilWord, Now.wYear, Terms) == 0)
                Query.erase(Last);
        }
        LV_RETURN_IF_FAILED(Terms.AddFreeText(Query, m_flags));
    }
    LV_RETURN_IF_FAILED(AddQueriedProperties(Search.Get(), QueriedProperties, std::size(QueriedProperties)));
    Log(u"Submitted search: Flags=%X; Keywords='%s'", m_flags, Utf8_ToWide(m_request.QueryText).c_str());

    LvComPtr<IGatewaySettings> Settings;
    LvComPtr<IErrorReportObj> Report;
    // The gateway is told to stay silent and to put its error into Report, from which the text is
    // read after a failed Submit.
    if (SUCCEEDED(m_gateway->get_GatewaySettings(Settings.Put())) && Settings) {
        Settings->put_Silent(1);
        Settings->put_NoErrorDialog(1);
        if (SUCCEEDED(CoCreateInstance(CLSID_ErrorReportObj, NULL, CLSCTX_ALL, IID_IErrorReportObj,
                                       Report.PutVoid())))
            Settings->put_ErrorReportObject(Report.Get());
    }
    // State 3 lasts only as long as the call, so that Stop cancels the gateway just then.
    m_state = 3;
    HRESULT Hr = m_gateway->Submit(Search.Get(), &m_gatewayStatus);
    m_state = 4;
    Log(u"Search returned: Status=%d", m_gatewayStatus);
    if (Hr != S_OK && Report) {
        LONG Error = 0;
        m_gateway->GetLastError(&Error);
        m_lastError = (DWORD)Error;
        LvBstr Description;
        Report->get_ErrorDescription(Description.Put());
        m_errorDescription = Description.Get() != NULL ? Description.Get() : u"";
        Log(u"%s (ErrorCode=%d)", m_errorDescription.c_str(), Error);
        if ((m_flags & SEARCHFLAG_FAILUREALERT) && m_gatewayStatus != -1) {
            WCHAR Caption[256];
            LoadStringW(NULL, CaptionSearchFailed, Caption, 256);
            WString Text;
            if (Text.Format(u"%s\n(Gateway status %d; Result code %d)", m_errorDescription.c_str(), m_gatewayStatus,
                            Error))
                m_frame->Alert(Text.GetText(), Caption, NULL);
        }
    }
    return Hr;
}

HRESULT SearchWorker::GetHits(IEnumObj** hits)
{
    LvComPtr<IContentData> Content;
    LV_RETURN_IF_FAILED(GatewayReplyContent(m_gateway.Get(), Content.Put()));
    LONG Parsed = 0;
    LV_RETURN_IF_FAILED(Content->ParseQueryResults(&Parsed));
    // The parser reports its own failures in Parsed, even when the call itself succeeded.
    LV_RETURN_HR_IF(E_FAIL, Parsed != 0);
    return ContentItems(Content.Get(), HitEnumFlags, hits);
}

HRESULT SearchWorker::ProcessHits(IEnumObj* hits)
{
    // 1 for an empty list, which Run does not treat as an error.
    LONG Length = 0;
    if (SUCCEEDED(hits->get_Length(&Length)) && Length == 0)
        return 1;
    int Invalid = 0;
    HRESULT Result = S_OK;
    // Gives each hit its path, trying the handle-based name, then the cached parent, then More
    // Places. Result is kept outside the callback because the return value of the listing is not
    // used.
    ForEachListedItem(hits, [&](IItemObj* Hit) -> HRESULT {
        if (Stopped()) {
            Result = E_ABORT;
            return E_ABORT;
        }
        Result = CreateHandleBasedLvobjectNameForMoreplaces(*this, Hit);
        if (Result < 0) {
            Invalid++;
            // A path that is too long spoils only its own hit: it is counted, Result becomes 1 and
            // the next hit follows without the other two ways being tried. Any other failure ends
            // the page.
            if (Result != HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE))
                return Result;
            Result = 1;
        } else if (Result > 0 && Result != 1) {
            return S_OK;
        } else if (Result == 1 && NameFromCachedParent(Hit) != 0) {
            // Reached only when the cache could not supply the name.
            Result = PathUnderMorePlaces(*this, Hit);
            if (Result < 0) {
                Invalid++;
                return Result;
            }
        }
        return S_OK;
    });
    // One message per page with the number of bad hits, not one for each.
    if (Invalid > 0) {
        WCHAR Caption[256];
        LoadStringW(NULL, CaptionSearchFailed, Caption, 256);
        WString Text;
        if (Text.Format(u"Search results were received. But they may not display. %d of the result(s) have an "
                        u"invalid path name.",
                        Invalid))
            m_frame->Alert(Text.GetText(), Caption, NULL);
    }
    return Result;
}

HRESULT SearchWorker::WriteRssItem(IEnumObj* hits)
{
    LvBstr Address;
    m_server->get_LumavaultAddress(Address.Put());
    // Made to end in one slash, since an item's address is built on it; an empty address becomes
    // "/".
    std::string Base = Wide_ToNarrow(Address.Get() != NULL ? Address.Get() : u"", CP_ACP);
    if (Base.empty() || Base.back() != '/')
        Base += '/';
    return ForEachListedItem(hits, [&](IItemObj* Hit) -> HRESULT {
        std::u16string Path = ItemText(&IItemObj::get_Name, Hit);
        // A hit that got no path has nothing to open. It is left out and not counted in Items, so
        // a full page with such a hit looks like the last one to Run.
        if (Path.empty())
            return S_OK;
        SearchRssHit Item;
        Item.Path = Wide_ToUtf8(Path);
        Item.Title = Wide_ToUtf8(ItemText(&IItemObj::get_Title, Hit));
        Item.Summary = Wide_ToUtf8(ItemText(&IItemObj::get_Summary, Hit));
        // The base type decides between folder and file, so a class derived from a collection is a
        // folder too. The exact type is used below, for the form of the handle.
        LONG BaseType = ItemNumber(&IItemObj::get_BaseTypeNum, Hit);
        Item.IsFolder = BaseType == TypeCollection || BaseType == TypeWorkspace;
        std::u16string Owner = ItemText(&IItemObj::get_Owner, Hit);
        std::u16string Author = Item.IsFolder ? Owner : ItemText(&IItemObj::get_Author, Hit);
        // A file without an author shows its owner, followed by the last editor if that is someone
        // else: owner "anna" and editor "ben" give "anna, ben".
        if (!Item.IsFolder && Author.empty()) {
            Author = Owner;
            std::u16string ModifiedBy = ItemText(&IItemObj::get_ModifiedBy, Hit);
            if (!ModifiedBy.empty() && ModifiedBy != Owner)
                Author += u", " + ModifiedBy;
        }
        Item.Author = Wide_ToUtf8(Author);
        DATE Modified = 0;
        // The raw time option is on only while the date is read and is cleared again whether or
        // not the read succeeded.
        Hit->put_Options(OptionSetBits | OptionRawTime);
        HRESULT Read = Hit->get_TimeModified(&Modified);
        Hit->put_Options(OptionClearBits | OptionRawTime);
        Item.HasDate = SUCCEEDED(Read) && Modified != 0 && VariantTimeToSystemTime(Modified, &Item.Modified);
        if (!Item.IsFolder) {
            Item.MediaBase = Base;
            LONG Type = ItemNumber(&IItemObj::get_TypeNum, Hit);
            // A plain document with the number 4711 becomes "Document-4711"; every other type
            // keeps its own handle text.
            Item.Handle = Type == TypeDocument
                              ? "Document-" + std::to_string(ItemNumber(&IItemObj::get_HandleNum, Hit))
                              : Wide_ToNarrow(ItemText(&IItemObj::get_Handle, Hit), CP_ACP);
            // A negative length is shown as 0, since the cast to an unsigned type would make it
            // huge.
            LONG Length = ItemNumber(&IItemObj::get_Length, Hit);
            Item.Length = Length > 0 ? (ULONGLONG)Length : 0;
        }
        m_pageText += FormatRssItem(m_request, Item);
        m_request.Items++;
        return S_OK;
    });
}

HRESULT SearchWorker::LoadTopLevelItems()
{
    LONG Status = 0;
    m_gateway->put_PropAttrIds(0x10010);
    // Makes a new gateway request, so the search's hits must have been read from their reply
    // before this runs.
    HRESULT Hr = m_gateway->OpenCollection(0, &Status);
    LV_RETURN_HR_IF(E_FAIL, FAILED(Hr) || Status != 0);
    LvComPtr<IContentData> Content;
    LV_RETURN_HR_IF(E_FAIL, FAILED(GatewayReplyContent(m_gateway.Get(), Content.Put())));
    VARIANT TopLevel;
    VariantInit(&TopLevel);
    TopLevel.vt = VT_I4;
    TopLevel.lVal = 1;
    LONG Parsed = 0;
    LV_RETURN_IF_FAILED(Content->ParseDirectory(TopLevel, &Parsed));
    return ContentItems(Content.Get(), TopLevelEnumFlags, m_topLevelItems.Put());
}

HRESULT SearchWorker::IsTopLevelItem(const WCHAR* handle)
{
    // The list is loaded on first need and kept until ReleaseServer; after a failed load the next
    // call tries again.
    if (!m_topLevelItems && FAILED(LoadTopLevelItems()))
        return E_FAIL;
    std::u16string Wanted = handle != NULL ? handle : u"";
    // 0 means found and 1 not found, and both pass SUCCEEDED, so compare with 0. E_FAIL means the
    // list could not be loaded.
    HRESULT Found = 1;
    ForEachListedItem(m_topLevelItems.Get(), [&](IItemObj* Item) -> HRESULT {
        if (ItemText(&IItemObj::get_Handle, Item) != Wanted)
            return S_OK;
        Found = 0;
        // Ends the listing at the first match.
        return S_FALSE;
    });
    return Found;
}

HRESULT SearchWorker::NameFromCachedParent(IItemObj* hit)
{
    std::string Parent = Wide_ToNarrow(ItemText(&IItemObj::get_ParentHandle, hit), CP_ACP);
    std::u16string ParentPath;
    // 1 sends ProcessHits on to PathUnderMorePlaces.
    if (FAILED(m_cache->Find(InstanceId(), Parent, ParentPath)))
        return 1;
    std::u16string Name = CleanComponent(ItemText(&IItemObj::get_ValidatedFileName, hit));
    std::u16string Full = ParentPath + u"\\" + Name;
    // The parent lies directly in More Places.
    size_t Places = ParentPath.find(MorePlacesName);
    // True when the parent's path contains the More Places name and has no backslash from index 18
    // on, so nothing lies between the two. A path of at most 18 characters needs no such look.
    BOOL Orphan = Places != std::u16string::npos &&
                  (ParentPath.size() <= 18 || ParentPath.find(u'\\', 18) == std::u16string::npos);
    size_t Slash = ParentPath.rfind(u'\\');
    // The last component: "A\B" gives "B", a path without a backslash is taken whole.
    std::u16string Leaf = Slash == std::u16string::npos ? ParentPath : ParentPath.substr(Slash + 1);
    std::u16string ParentHandle = ItemText(&IItemObj::get_ParentHandle, hit);
    m_frame->MrxCacheFsPath(m_server.Get(), hit, Orphan, ParentHandle.c_str(), Leaf.c_str(), Name.c_str());
    LvBstr Text(Full.c_str());
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text.Get());
    // The path is stored as the hit's name, which is where WriteRssItem reads it from.
    LV_RETURN_IF_FAILED(hit->put_Name(Text.Get()));
    return S_OK;
}

HRESULT SearchWorker::MapLvObjectToMoreplaces(LONG typeNumber, const WCHAR* handle, const WCHAR* displayName)
{
    ULONG Map = GetServerInstanceId(m_server.Get());
    // Only the exact document type gets a file map, every other type a folder map.
    HRESULT Hr = typeNumber == TypeDocument ? m_frame->MrxCreateFileMap(Map, handle, displayName)
                                            : m_frame->MrxCreateFolderMap(Map, handle, displayName);
    if (FAILED(Hr))
        Log(u"MapLvObjectToMoreplaces failed (%X) for %s, '%s'", Hr, handle, displayName);
    return Hr;
}

HRESULT SearchWorker::ListParentLineage(LONG typeNumber, LONG handleNumber, const WCHAR* parentHandle, IEnumObj** items)
{
    // Type in bits 24 to 31, number in the 24 bits below: type 3 with number 4711 gives
    // 0x03001267. Posted before the request, so the window hears of the lookup while it still
    // runs.
    WPARAM Object = ((WPARAM)(typeNumber & 0xFF) << 24) | (WPARAM)(handleNumber & 0xFFFFFF);
    PostMessageW(m_window, DRVUI_SEARCHLINEAGE, Object, (LPARAM)m_connection);
    m_state = 3;
    HRESULT Hr = ListObjectLineage(m_gateway.Get(), parentHandle, &m_gatewayStatus, items);
    m_state = 4;
    return Hr;
}

void SearchWorker::ReleaseServer()
{
    // Called by Run on the worker's thread, so the interfaces are gone before CoUninitialize. The
    // list and the gateway go before the server they came from.
    m_topLevelItems.Reset();
    m_gateway.Reset();
    m_server.Reset();
    m_state = 0;
}
