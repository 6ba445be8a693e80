/*
 * Sends a gateway request for a map on a separate thread and brings the answer back to the caller.
 * SubmitHTTPRequest saves the map and the request into memory blocks, starts SubmitWorker and
 * relays notifications until it ends. The worker loads its own copies, and Exchange submits the
 * request, follows redirects and saves the answer or an error report as a block, from which the
 * caller makes objects of its own. COM objects are passed as blocks because the worker runs in an
 * apartment of its own. The shared SubmitWork lies on the caller's stack, so the caller must
 * outwait the thread.
 */
#include "servermap/submitrequest.h"

#include "servermap/server.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/variantholder.h"
#include "support/weblogontoken.h"
#include "msxml/msxml.h"
#include "outside.h"

#include <cstring>

namespace {

constexpr WCHAR RequestUserAgent[] = u"LumavaultClient/6.0";
constexpr LONG HttpFound = 302;
// The user-properties request that a server of the older API answers with
// a redirect naming the user's handle.
constexpr WCHAR UserPropertiesPath[] = u"/lvweb/API2/User/properties";
constexpr WCHAR OlderApiPart[] = u"/API1/";
constexpr WCHAR PropertiesPart[] = u"/properties";

// What the calling thread and the worker share.
struct SubmitWork {
    // The kinds are tested in the order XML, listing, item; with none of these bits the whole
    // response is kept.
    DWORD AnswerKinds = 0;
    LONG Status = 0;
    // The class from which Recreate makes the object in Answer; KeepAnswer sets the two together.
    CLSID AnswerClass = {};
    // Whichever thread fills these four blocks, SubmitHTTPRequest frees them after the worker
    // thread has ended.
    HGLOBAL Map = NULL;
    HGLOBAL Request = NULL;
    HGLOBAL Answer = NULL;
    HGLOBAL ErrorReport = NULL;
    HANDLE Started = NULL;
    HANDLE Ended = NULL;
    HANDLE NotificationEvent = NULL;
    ServerNotification Notification = {};
};

// Scheme and host are held in lower case so that they can be compared directly; the path keeps its
// case. Port is 0 when none is given and the scheme is neither http nor https.
struct UrlParts {
    std::u16string Scheme, Host, Path;
    int Port = 0;
};

bool SplitUrl(const std::u16string& url, UrlParts& parts)
{
    size_t Colon = url.find(u"://");
    if (Colon == std::u16string::npos || Colon == 0)
        return false;
    parts.Scheme = url.substr(0, Colon);
    for (char16_t& C : parts.Scheme)
        C = (char16_t)towlower(C);
    size_t HostStart = Colon + 3;
    size_t PathStart = url.find(u'/', HostStart);
    std::u16string Authority = url.substr(HostStart, PathStart == std::u16string::npos ? std::u16string::npos : PathStart - HostStart);
    // An address without a path counts as having the path "/", so both spellings compare alike.
    parts.Path = PathStart == std::u16string::npos ? u"/" : url.substr(PathStart);
    // Credentials in the address would let "srv@evil" pass for "srv".
    if (Authority.empty() || Authority.find(u'@') != std::u16string::npos)
        return false;
    size_t PortColon = Authority.rfind(u':');
    if (PortColon != std::u16string::npos) {
        std::u16string Digits = Authority.substr(PortColon + 1);
        // Five digits at most keep the sum at 99999 or below, well within an int. A colon without
        // digits after it is refused.
        if (Digits.empty() || Digits.size() > 5 || Digits.find_first_not_of(u"0123456789") != std::u16string::npos)
            return false;
        parts.Port = 0;
        for (char16_t D : Digits)
            parts.Port = parts.Port * 10 + (D - u'0');
        Authority.resize(PortColon);
    } else {
        // Filling in the usual port makes an address that names port 443 equal to an https address
        // that names none.
        parts.Port = parts.Scheme == u"https" ? 443 : parts.Scheme == u"http" ? 80 : 0;
    }
    parts.Host = Authority;
    for (char16_t& C : parts.Host)
        C = (char16_t)towlower(C);
    // An authority such as ":80" passes the tests above but leaves no host, and is refused here.
    return !parts.Host.empty();
}

// Save's second argument of the gateway's request and response: with
// these bits their bodies go along.
constexpr BOOL SaveRequestBody = 0x04000000 | TRUE;
constexpr BOOL SaveResponseBody = 0x08000000 | TRUE;

HRESULT SaveToGlobal(IUnknown* object, HGLOBAL* block, BOOL saveFlags = TRUE)
{
    *block = NULL;
    LvComPtr<IPersistStream> Persist;
    LV_RETURN_IF_FAILED(object->QueryInterface(IID_IPersistStream, Persist.PutVoid()));
    LvComPtr<IStream> Stream;
    // FALSE keeps the block alive when the stream is released, so the block passes to the caller,
    // who must free it.
    LV_RETURN_IF_FAILED(CreateStreamOnHGlobal(NULL, FALSE, Stream.Put()));
    HRESULT Hr = Persist->Save(Stream.Get(), saveFlags);
    HGLOBAL Block = NULL;
    // The handle is asked for after Save, because a stream on global memory may move to another
    // block as it grows.
    GetHGlobalFromStream(Stream.Get(), &Block);
    if (FAILED(Hr)) {
        GlobalFree(Block);
        return Hr;
    }
    *block = Block;
    return S_OK;
}

HRESULT LoadFromGlobal(IUnknown* object, HGLOBAL block)
{
    LvComPtr<IPersistStream> Persist;
    LV_RETURN_IF_FAILED(object->QueryInterface(IID_IPersistStream, Persist.PutVoid()));
    LvComPtr<IStream> Stream;
    // The stream reads the block without owning it; it is freed later by SubmitHTTPRequest.
    LV_RETURN_IF_FAILED(CreateStreamOnHGlobal(block, FALSE, Stream.Put()));
    return Persist->Load(Stream.Get());
}

// The map's block holds its password: zeroed before it goes.
void FreeZeroed(HGLOBAL block)
{
    if (block == NULL)
        return;
    void* Data = GlobalLock(block);
    if (Data != NULL) {
        // GlobalSize is the size of the whole allocation, which can exceed what was written, so
        // nothing behind the saved form is left out.
        ZeroSecret(Data, GlobalSize(block));
        GlobalUnlock(block);
    }
    GlobalFree(block);
}

// The answer and its class, kept for the calling thread.
void KeepAnswer(SubmitWork& work, IUnknown* answer, REFCLSID type)
{
    HGLOBAL Block = NULL;
    BOOL Flags = type == CLSID_ServerResponse ? SaveResponseBody : TRUE;
    // The earlier answer is freed only after the new one has been saved, so a failed save leaves
    // block and class as they were.
    if (answer != NULL && SUCCEEDED(SaveToGlobal(answer, &Block, Flags))) {
        GlobalFree(work.Answer);
        work.Answer = Block;
        work.AnswerClass = type;
    }
}

// A missing header, a failed call and a value that is no text all give an empty string. For
// Location that is no valid address, so a redirect without it ends the exchange.
std::u16string HeaderText(IServerResponse* response, const WCHAR* name)
{
    LvBstr Name(name);
    LvVariant Value;
    if (Name.Get() == NULL || FAILED(response->get_Header(Name.Get(), Value.Put())) || Value.Value.vt != VT_BSTR ||
        Value.Value.bstrVal == NULL)
        return u"";
    return Value.Value.bstrVal;
}

// The answer of the kind asked for from a reply's content; false when none
// could be made.
bool KeepContent(SubmitWork& work, IServerResponse* response)
{
    LvComPtr<IDispatch> Content;
    LvComPtr<IContentData> Data;
    if (FAILED(response->get_ContentData(Content.Put())) || !Content ||
        FAILED(Content->QueryInterface(IID_IContentData, Data.PutVoid())))
        return false;
    LONG Status = 0;
    if (work.AnswerKinds & SubmitAnswerXml) {
        LvComPtr<IUnknown> Document;
        if (FAILED(Data->get_XMLDOM(Document.Put())) || !Document)
            return false;
        KeepAnswer(work, Document.Get(), CLSID_DOMDocument);
    } else if (work.AnswerKinds & SubmitAnswerListing) {
        VARIANT Flags;
        VariantInit(&Flags);
        Flags.vt = VT_I4;
        LvComPtr<IDispatch> Descriptors, List;
        LvComPtr<IItemDescriptorArray> Array;
        if (FAILED(Data->ParseDirectory(Flags, &Status)) || FAILED(Data->get_ItemDescriptorArray(Descriptors.Put())) ||
            !Descriptors || FAILED(Descriptors->QueryInterface(IID_IItemDescriptorArray, Array.PutVoid())))
            return false;
        // A VT_ERROR holding DISP_E_PARAMNOTFOUND is how Automation passes an optional argument
        // that was left out.
        VARIANT None;
        VariantInit(&None);
        None.vt = VT_ERROR;
        None.scode = DISP_E_PARAMNOTFOUND;
        if (FAILED(Array->get_Enumerator(None, List.Put())) || !List)
            return false;
        KeepAnswer(work, List.Get(), CLSID_ItemCat);
    } else if (work.AnswerKinds & SubmitAnswerItem) {
        LvComPtr<IDispatch> Properties, Item;
        LvComPtr<IItemProperties> Parsed;
        if (FAILED(Data->ParseProperties(&Status)) || FAILED(Data->get_ItemProperties(Properties.Put())) || !Properties ||
            FAILED(Properties->QueryInterface(IID_IItemProperties, Parsed.PutVoid())) ||
            FAILED(Parsed->get_ItemObject(Item.Put())) || !Item)
            return false;
        KeepAnswer(work, Item.Get(), CLSID_ItemObj);
    } else {
        // No particular kind was asked for; Exchange then keeps the whole response.
        return false;
    }
    // KeepAnswer reports no failure itself, so the block shows whether the object could be saved.
    return work.Answer != NULL;
}

// The item a server of the older API named in its redirect.
void KeepRedirectedUser(SubmitWork& work, CServer& map, const std::u16string& path)
{
    // Neither search is checked, so IsUserRedirect must have accepted the path first. From
    // "/API1/User-12/properties" the handle "User-12" is cut out.
    size_t Start = path.find(OlderApiPart) + wcslen(OlderApiPart);
    size_t End = path.find(PropertiesPart, Start);
    LvComPtr<IItemObj> Item;
    LvBstr Handle(path.substr(Start, End - Start).c_str());
    if (Handle.Get() == NULL ||
        FAILED(CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Item.PutVoid())))
        return;
    Item->put_LVServerMapId((LONG)map.Handle());
    if (SUCCEEDED(Item->put_Handle(Handle.Get())))
        KeepAnswer(work, Item.Get(), CLSID_ItemObj);
}

bool IsUserRedirect(const std::u16string& uri, const std::u16string& path)
{
    size_t Api = path.find(OlderApiPart);
    // The properties part is searched for behind the API part, so that the handle is known to lie
    // between the two.
    return uri.find(UserPropertiesPath) != std::u16string::npos && Api != std::u16string::npos &&
           path.find(PropertiesPart, Api + wcslen(OlderApiPart)) != std::u16string::npos;
}

// The exchange on the worker's own map: sent, redirected at most three
// times within the map's address, its answer kept.
void Exchange(SubmitWork& work, CServer& map, IClientRequest* request)
{
    // Each pass opens a handler anew and sends the same request object, which the end of the loop
    // has changed into a GET for the new path. Leaving early with nothing kept makes the caller
    // return 1.
    for (int Redirects = 0;;) {
        LvComPtr<IDispatch> Opened;
        LvComPtr<IGatewayHandler> Handler;
        LvComPtr<IGatewaySettings> Settings;
        if (FAILED(map.Open(Opened.Put())) || !Opened ||
            FAILED(Opened->QueryInterface(IID_IGatewayHandler, Handler.PutVoid())) ||
            FAILED(Handler->get_GatewaySettings(Settings.Put())) || !Settings)
            return;
        // The handler learns the map's address and session from the map.
        LvComPtr<IDispatch> Access;
        if (SUCCEEDED(Handler->get_LVAccessData(Access.Put())) && Access) {
            VARIANT Bound;
            VariantInit(&Bound);
            Bound.vt = VT_DISPATCH;
            Bound.pdispVal = map.GetIServer();
            LvComPtr<ILVAccessData> Data;
            if (SUCCEEDED(Access->QueryInterface(IID_ILVAccessData, Data.PutVoid())))
                Data->put_ServerMap(Bound);
        }
        LvComPtr<IDispatch> Report;
        // The report object is optional: without it the request is still sent, and a failure then
        // brings back a status but no report.
        if (SUCCEEDED(CoCreateInstance(CLSID_ErrorReportObj, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Report.PutVoid())))
            Settings->put_ErrorReportObject(Report.Get());
        Settings->put_AddLVCGI(1);
        if (map.Options & ServerOptHandlerErrors)
            Settings->put_NoErrorDialog(1);
        if (map.Options & ServerOptHandlerMode)
            Settings->put_Silent(1);

        LONG Status = 0;
        if (FAILED(Handler->Submit(request, &Status)))
            return;
        work.Status = Status;
        // A nonzero status ends the exchange with no answer. The error report is saved as a block,
        // because the object itself belongs to this thread's apartment.
        if (Status != 0) {
            HGLOBAL Block = NULL;
            if (Report && SUCCEEDED(SaveToGlobal(Report.Get(), &Block)))
                work.ErrorReport = Block;
            return;
        }
        LvComPtr<IServerResponse> Response;
        LONG Code = 0;
        if (FAILED(Handler->get_ServerResponse(Response.Put())) || !Response || FAILED(Response->get_HTTPResultCode(&Code)))
            return;
        // Every code but 302 is final, error codes included. If the content does not yield the
        // kind asked for, the response itself becomes the answer.
        if (Code != HttpFound) {
            if (!KeepContent(work, Response.Get()))
                KeepAnswer(work, Response.Get(), CLSID_ServerResponse);
            return;
        }
        std::u16string Path;
        // The counter is raised before the test, so SubmitMaxRedirects redirects are followed and
        // the next one ends the exchange without an answer.
        if (++Redirects > SubmitMaxRedirects ||
            !SubmitRequest_RedirectPath(map.Map.Text(SlotBaseURL).GetText(), HeaderText(Response.Get(), u"Location").c_str(),
                                        Path))
            return;
        LvBstr Uri;
        request->get_RequestURI(Uri.Put());
        // Tested on the first redirect alone, while the request still holds the caller's own
        // address; later passes have replaced it. The slash is put in front because Path is what
        // follows the map's address, for example "API1/User-12/properties", and the search needs
        // "/API1/".
        if (Redirects == 1 && (work.AnswerKinds & SubmitAnswerItem) &&
            IsUserRedirect(Uri.Get() != NULL ? Uri.Get() : u"", u"/" + Path)) {
            KeepRedirectedUser(work, map, u"/" + Path);
            return;
        }
        if (FAILED(SubmitRequest_Set(request, u"GET", Path.c_str(), true)))
            return;
    }
}

DWORD SubmitWorker(LPVOID parameter)
{
    SubmitWork& Work = *(SubmitWork*)parameter;
    SetEvent(Work.Started);
    HRESULT Initialized = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    {
        // The inner block releases the map and the request before CoUninitialize, after which this
        // thread must not use COM objects.
        LvComPtr<CServer> Map;
        Map.Attach(new (std::nothrow) CServer);
        LvComPtr<IClientRequest> Request;
        if (Map && SUCCEEDED(LoadFromGlobal(static_cast<IPersistStream*>(Map.Get()), Work.Map)) &&
            SUCCEEDED(CoCreateInstance(CLSID_ClientRequest, NULL, CLSCTX_INPROC_SERVER, IID_IClientRequest,
                                       Request.PutVoid())) &&
            SUCCEEDED(LoadFromGlobal(Request.Get(), Work.Request))) {
            // Cleared on the worker's copy; the caller's map keeps its options.
            Map->Options &= ~(ServerOptLogonWorker | ServerOptKeepHandler);
            Map->PendingNotification = &Work.Notification;
            Map->NotificationEvent = Work.NotificationEvent;
            Exchange(Work, *Map.Get(), Request.Get());
            // Both members refer to things the calling thread owns, so they are taken back before
            // the map is released.
            Map->PendingNotification = nullptr;
            Map->NotificationEvent = NULL;
        }
    }
    // Each successful CoInitializeEx, S_FALSE included, needs its CoUninitialize; a failed one
    // must have none.
    if (SUCCEEDED(Initialized))
        CoUninitialize();
    // Set last, once the results are in place; the worker does not touch the shared data after
    // this.
    SetEvent(Work.Ended);
    return 0;
}

// The object the worker kept, made again for the caller.
HRESULT Recreate(REFCLSID type, HGLOBAL block, IDispatch** out)
{
    *out = NULL;
    // A class still at its initial value means that no answer was kept; the failure makes
    // SubmitHTTPRequest return 1.
    if (type == GUID{} || block == NULL)
        return E_INVALIDARG;
    LvComPtr<IDispatch> Made;
    LV_RETURN_IF_FAILED(CoCreateInstance(type, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Made.PutVoid()));
    LV_RETURN_IF_FAILED(LoadFromGlobal(Made.Get(), block));
    *out = Made.Detach();
    return S_OK;
}

// The putter is passed as a member pointer, so each text property shares the same allocation
// check. The temporary string is freed on return.
HRESULT PutRequestText(IClientRequest* request, HRESULT (IClientRequest::*putter)(BSTR), const WCHAR* text)
{
    LvBstr Text(text);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text.Get());
    return (request->*putter)(Text.Get());
}

}  // namespace

// Also used to rewrite a request for a redirect. The properties are set one after another, so a
// failure leaves the earlier ones changed.
HRESULT SubmitRequest_Set(IClientRequest* request, const WCHAR* method, const WCHAR* uri, bool asClient)
{
    LV_RETURN_IF_FAILED(PutRequestText(request, &IClientRequest::put_Method, method));
    LV_RETURN_IF_FAILED(PutRequestText(request, &IClientRequest::put_RequestURI, uri));
    if (!asClient)
        return S_OK;
    LV_RETURN_IF_FAILED(request->put_LvHttpProtocolVersion(-1));
    return PutRequestText(request, &IClientRequest::put_UserAgent, RequestUserAgent);
}

HRESULT SubmitRequest_Create(const WCHAR* method, const WCHAR* uri, bool asClient, IClientRequest** out)
{
    *out = NULL;
    LvComPtr<IClientRequest> Request;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_ClientRequest, NULL, CLSCTX_INPROC_SERVER, IID_IClientRequest, Request.PutVoid()));
    LV_RETURN_IF_FAILED(SubmitRequest_Set(Request.Get(), method, uri, asClient));
    *out = Request.Detach();
    return S_OK;
}

// Gives the part of location below the map's address: with the map path "/lv/" and the target path
// "/lv/API1/x" it is "API1/x". Scheme and host are compared without regard to case, the path with
// it. When the result is false, path is unchanged.
bool SubmitRequest_RedirectPath(const WCHAR* address, const WCHAR* location, std::u16string& path)
{
    UrlParts Map, To;
    if (address == NULL || location == NULL || !SplitUrl(address, Map) || !SplitUrl(location, To))
        return false;
    if (Map.Scheme != To.Scheme || Map.Host != To.Host || Map.Port != To.Port || To.Path.compare(0, Map.Path.size(), Map.Path) != 0)
        return false;
    path = To.Path.substr(Map.Path.size());
    return true;
}

// Paths are ignored. An address that SplitUrl refuses matches nothing, not even itself.
bool SubmitRequest_SameOrigin(const WCHAR* first, const WCHAR* second)
{
    UrlParts One, Other;
    return first != NULL && second != NULL && SplitUrl(first, One) && SplitUrl(second, Other) &&
           One.Scheme == Other.Scheme && One.Host == Other.Host && One.Port == Other.Port;
}

// Returns 0 when Result holds the answer object and 1 when there is none, which includes a gateway
// status put into Result as a number. An argument that cannot be used gives S_OK with Result
// untouched, so S_OK alone does not prove that a request was sent.
HRESULT CServer::SubmitHTTPRequest(VARIANT* Request, VARIANT* GatewaySettings, VARIANT* ErrorReport, VARIANT* Result)
{
    if (Request == NULL)
        return S_OK;
    // The text form, the server-information query, waits for the gateway
    // session's server-information record: refused plainly until then.
    if (Request->vt == VT_BSTR)
        return E_NOTIMPL;
    if (Request->vt != VT_DISPATCH || Request->pdispVal == NULL || (Options & ServerOptKeepHandler))
        return S_OK;
    LvComPtr<IClientRequest> ClientRequest;
    if (FAILED(Request->pdispVal->QueryInterface(IID_IClientRequest, ClientRequest.PutVoid())))
        return S_OK;

    SubmitWork Work;
    // A VT_I4 in GatewaySettings is taken as the bits of the answer kinds; any other type means
    // the whole response.
    Work.AnswerKinds = GatewaySettings != NULL && GatewaySettings->vt == VT_I4 ? (DWORD)GatewaySettings->lVal : 0;
    // These are manual-reset events: once set they stay set, so it does not matter whether the
    // worker signals before the caller starts to wait.
    Work.Started = CreateEventW(NULL, TRUE, FALSE, NULL);
    Work.Ended = CreateEventW(NULL, TRUE, FALSE, NULL);
    Work.NotificationEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    HRESULT Answer = 1;
    HANDLE Thread = NULL;
    // The chain stops at the first failure, and no thread is started then; the cleanup below copes
    // with events and blocks that were never made.
    if (Work.Started != NULL && Work.Ended != NULL && Work.NotificationEvent != NULL &&
        SUCCEEDED(SaveToGlobal(static_cast<IPersistStream*>(this), &Work.Map)) &&
        SUCCEEDED(SaveToGlobal(ClientRequest.Get(), &Work.Request, SaveRequestBody)))
        Thread = CreateThread(NULL, 0, SubmitWorker, &Work, 0, NULL);
    if (Thread != NULL) {
        if (RelayWorkerNotifications(Work.Started, Work.Ended, Work.NotificationEvent, Work.Notification, INFINITE)) {
            if (Result != NULL) {
                // Frees what the caller's VARIANT held, so it must have been initialized.
                VariantClear(Result);
                if (Work.Status != 0) {
                    Result->vt = VT_I4;
                    Result->lVal = Work.Status;
                } else {
                    IDispatch* Made = NULL;
                    if (SUCCEEDED(Recreate(Work.AnswerClass, Work.Answer, &Made))) {
                        Result->vt = VT_DISPATCH;
                        Result->pdispVal = Made;
                        Answer = 0;
                    }
                }
            }
            // The report is loaded into the object the caller supplied; no new one is made for it.
            if (ErrorReport != NULL && ErrorReport->vt == VT_DISPATCH && ErrorReport->pdispVal != NULL &&
                Work.ErrorReport != NULL)
                LoadFromGlobal(ErrorReport->pdispVal, Work.ErrorReport);
        }
        // Needed even when the relay gave up, because the worker uses Work until it ends and Work
        // goes away with this function.
        WaitForSingleObject(Thread, INFINITE);
        CloseHandle(Thread);
    }
    for (HANDLE Event : {Work.Started, Work.Ended, Work.NotificationEvent})
        if (Event != NULL)
            CloseHandle(Event);
    FreeZeroed(Work.Map);
    GlobalFree(Work.Request);
    GlobalFree(Work.Answer);
    GlobalFree(Work.ErrorReport);
    return Answer;
}
