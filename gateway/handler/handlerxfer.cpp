// The handler's transfers: downloads (a lock or check-out first when
// asked), locks, uploads (after the upload permission on the CGI
// interface), uploads of a field list to an upload address, GET of a URL
// and a caller-composed request sent as it stands.
#include "gateway/handler/gatewayhandler.h"

#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/objects/lvobjdownload.h"
#include "gateway/objects/lvobjlock.h"
#include "gateway/objects/lvobjupload.h"
#include "gateway/objects/searchrequest.h"
#include "gateway/objects/searchsubmit.h"
#include "gateway/http/serverresponse.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxpropset.h"
#include "support/texthelpers.h"

#include <new>
#include <vector>

namespace {

// InitiateDownload's flags.
constexpr LONG Download_Version = 0x200;
// With this flag the upper 16 bits of nFlags carry a length and nDownloadData the first byte.
// Without it, both are passed on in the request's own flags.
constexpr LONG Download_Range = 0x1000;
constexpr LONG Download_RangeInPages = 0x800;
constexpr LONG Download_RangeAccept = 0x2000;
constexpr LONG Download_LockFirst = 0x8000;
constexpr LONG RangePage = 4096;
constexpr LONG DefaultRangeLength = 65536;
// The XML interface's downloads check the handle of the answer.
constexpr DWORD XmlHandleCheck = 0x2;
// InitiateUpload's flag of a new version, and the class that stores one.
constexpr LONG Upload_Version = 0x1;
constexpr int UploadNewVersion = 4;

// InitiateUploadEx's limits: fields, and characters of the address.
constexpr LONG MostUploadFields = 512;
// Counts the whole address, server part and query included; exactly 256 characters still pass.
constexpr size_t LongestUploadUrl = 256;

// The pointer is borrowed from the BSTR and lives only as long as it does.
const WCHAR* Text(BSTR value) { return value != NULL ? value : u""; }

// The class and number of a handle text (the number -1 without one).
int ParseHandleText(const std::u16string& text, int* number)
{
    int Class = ItemClassNone;
    *number = -1;
    // The call's own result is dropped; callers judge by the preset class and number, which stay
    // as they are if nothing is parsed.
    LVXITEM_StringHandle_ParseClass({text.c_str(), FALSE, FALSE}, &Class, number, NULL);
    return Class;
}

// The class of an upload address's class segment: a handle text, or the
// class name alone as the uploaders write it for number 0 ("Rendition").
int SegmentClass(const std::u16string& text)
{
    int Number = 0;
    int Class = ParseHandleText(text, &Number);
    if (Class != ItemClassNone)
        return Class;
    // Reached only when the text does not parse as a handle. ItemClassUnknown becomes
    // ItemClassNone, so UploadTarget has a single value to test for failure.
    LVXITEM_StringHandleOfCustomClass Named(text.c_str());
    Class = Named.GetType();
    return Class != ItemClassUnknown ? Class : ItemClassNone;
}

// The target and the class to store of an upload address: the path part
// "ApplyUpload/" with the target's handle text, optionally "/" and a text
// whose class is the class (else a document into a collection, a new
// version onto a document); false for another address.
bool UploadTarget(const std::u16string& url, int* type, int* number, int* objectClass)
{
    // For "x/ApplyUpload/T/C?q", T gives type and number, C gives the class and the query is
    // ignored. Only the first occurrence of the command counts.
    static const std::u16string Command = u"/ApplyUpload/";
    size_t At = url.find(Command);
    if (At == std::u16string::npos || url.size() > LongestUploadUrl)
        return false;
    At += Command.size();
    size_t End = url.find_first_of(u"/?", At);
    *type = ParseHandleText(url.substr(At, End == std::u16string::npos ? End : End - At), number);
    // A bare class name is not enough for the target: the preset -1 and a parsed 0 are both
    // refused.
    if (*type == ItemClassNone || *number <= 0)
        return false;
    *objectClass = *type == ItemClassFile ? UploadNewVersion : ItemClassFile;
    // With nothing after the handle, or a query straight after it, the default class chosen above
    // stands.
    if (End == std::u16string::npos || url[End] != u'/')
        return true;
    size_t NameEnd = url.find_first_of(u"/?", End + 1);
    *objectClass = SegmentClass(url.substr(End + 1, NameEnd == std::u16string::npos ? NameEnd : NameEnd - End - 1));
    // A class segment that names no known class refuses the address; it does not fall back to the
    // default.
    return *objectClass != ItemClassNone;
}

// InitiateUploadEx's fields: two references to NUL-separated lists, or two
// quoted lists (no field when a count is not cProps); false for other
// forms. built is 0 or the failure of building the list.
bool UploadFieldSet(LONG count, const VARIANT& names, const VARIANT& values, LvxPropertySet& set, int& built)
{
    // Two separate answers: the return value tells whether the VARIANT forms were recognised,
    // built whether filling the set worked. The caller must test both.
    built = 0;
    if (names.vt == (VT_BYREF | VT_BSTR) && values.vt == (VT_BYREF | VT_BSTR)) {
        // Only a missing reference is refused. A reference to a NULL BSTR passes, and Text turns
        // it into an empty list.
        if (names.pbstrVal == NULL || values.pbstrVal == NULL)
            return false;
        built = set.AddFromMultiString(count, Text(*names.pbstrVal), Text(*values.pbstrVal), 0);
        return true;
    }
    // Both arguments must have the same form; one reference and one plain string are refused.
    if (names.vt != VT_BSTR || values.vt != VT_BSTR)
        return false;
    WCHAR* Names = NULL;
    WCHAR* Values = NULL;
    int NameCount = 0, ValueCount = 0;
    int Result = SplitQuotedList(names.bstrVal, &Names, &NameCount);
    if (Result == 0)
        Result = SplitQuotedList(values.bstrVal, &Values, &ValueCount);
    // A wrong count is no failure. With count 3, three names and two values, Result stays 0, the
    // set stays empty and the upload goes on without fields.
    if (Result == 0 && NameCount == count && ValueCount == count)
        Result = set.AddFromMultiString(count, Names, Values, 0);
    // The split lists belong to this function. Both pointers start as NULL, so freeing them also
    // holds when the first split failed and the second never ran.
    free(Names);
    free(Values);
    built = Result;
    return true;
}

}  // namespace

// Four cases, tried in order: an absolute URL stands alone, "lvweb/" replaces the base from
// "lvcgi/" on, "../" climbs one level, and anything else is appended. With base "h/a/lvcgi/",
// "lvweb/p" gives "h/a/lvweb/p".
std::u16string JoinGatewayUrl(const std::u16string& base, const std::u16string& url)
{
    if (url.find(u"://") != std::u16string::npos)
        return url;
    // If the base holds no "lvcgi/", find returns npos, substr keeps the whole base and the URL is
    // simply appended.
    if (url.rfind(u"lvweb/", 0) == 0)
        return base.substr(0, base.find(u"lvcgi/")) + url;
    if (url.rfind(u"../", 0) == 0) {
        // The trailing slash has to go first, or the search for the last slash would find it and
        // climb nowhere. Base "h/a/b/" with "../c" becomes "h/a/b", is cut to "h/a/" and gives
        // "h/a/c". Only one "../" is resolved.
        std::u16string Parent = base;
        if (!Parent.empty() && Parent.back() == u'/')
            Parent.pop_back();
        return Parent.substr(0, Parent.rfind(u'/') + 1) + url.substr(3);
    }
    return base + url;
}

namespace {

// Runs a preparatory request to its end: its final status (a start that
// failed counts as 0 when ignoreStartFailure).
LONG RunPreparatory(CGatewayHandler& handler, CLvObject* request, int type, int number, DWORD flags,
                    BOOL ignoreStartFailure)
{
    // A result of 0 lets the caller go on to its main request. Only a failed start can be
    // forgiven; a nonzero status of a request that ran is returned whatever ignoreStartFailure
    // says.
    LONG Started = 0;
    handler.StartRequest(request, type, number, flags, &Started);
    if (Started != 0)
        return ignoreStartFailure ? 0 : Started;
    // The request may already have ended within StartRequest; then there is nothing to wait for
    // and its status is in the handler.
    if (!handler.IsHandlerBusy())
        return handler.status;
    LONG Final = 0;
    // Waits without looking at settings->Asynchronous, because the transfer that follows depends
    // on this result.
    handler.AwaitCompletion(&Final);
    return Final;
}

// The request object of the gateway's own behind a caller's dispatch,
// counted; NULL for any other object.
CClientRequest* ClientRequestOf(IDispatch* object)
{
    // The class ID is compared before the cast below: another object could implement
    // IClientRequest too, and a static_cast on it would be undefined.
    LvComPtr<IPersistStream> Persist;
    if (object == NULL || FAILED(object->QueryInterface(IID_IPersistStream, Persist.PutVoid())))
        return NULL;
    CLSID Class = {};
    BOOL Ours = SUCCEEDED(Persist->GetClassID(&Class)) && IsEqualGUID(Class, CLSID_ClientRequest);
    Persist.Reset();
    IClientRequest* Request = NULL;
    if (!Ours || FAILED(object->QueryInterface(IID_IClientRequest, (void**)&Request)))
        return NULL;
    // The reference QueryInterface added goes to the caller, which has to release it; Submit does
    // so by attaching it to a smart pointer.
    return static_cast<CClientRequest*>(Request);
}

// The gateway's own search request behind the object (a reference added),
// or NULL.
CSearchRequest* SearchRequestOf(IDispatch* object)
{
    LvComPtr<ISearchRequest> Interface;
    if (object == NULL || FAILED(object->QueryInterface(IID_ISearchRequest, Interface.PutVoid())))
        return NULL;
    // An object that implements ISearchRequest but is of another class yields NULL here, and the
    // smart pointer then gives back its reference. Detach keeps the reference for the caller on
    // success.
    auto* Ours = dynamic_cast<CSearchRequest*>(Interface.Get());
    if (Ours != NULL)
        Interface.Detach();
    return Ours;
}

}  // namespace

// Resolves the handle, sets the connection, takes the lock if asked, then picks one of three
// downloaders and starts it. The lock has to end before the download starts, as both run through
// this same handler.
HRESULT CGatewayHandler::InitiateDownload(LONG nFlags, LONG nFileHandle, LONG nDownloadData, BSTR pLocalName,
                                          BSTR pDocTitle, BSTR pServerUrl, BSTR pAuthToken, BSTR pProxyAddr,
                                          LONG* Status)
{
    // Each entry point checks this first, before it touches the connection, the output file or
    // activeRequest, which a running request may still use.
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    if (nFileHandle == 0)
        return Answer(LVOSTR_E_BADPARAM, Status);
    WString Url;
    Url.Assign(Text(pServerUrl));
    int Type = 0, Number = 0;
    if (FAILED(ResolveHandle(nFileHandle, Url, (nFlags & Download_Version) ? ItemClassVersion : ItemClassFile, FALSE,
                             &Type, &Number)))
        return Answer(LVOSTR_E_BADPARAM, Status);
    // Read from Url only after ResolveHandle has had it, so a change made there reaches the
    // connection.
    LvBstr Server(WString_Text(Url));
    ApplyServer(Server.Get(), pAuthToken, pProxyAddr);
    BOOL Xml = UsesXmlInterface();
    BOOL CheckOut = FALSE;
    if (nFlags & Download_LockFirst) {
        // On the XML interface the check-out is itself the download, so one request does both.
        // Otherwise a separate lock request runs first.
        if (Xml) {
            CheckOut = TRUE;
        } else {
            auto* Lock = new (std::nothrow) CLvObjFileLock(accessData, this, settings);
            if (Lock != NULL)
                Lock->SetPath(pDocTitle);
            // TRUE means that a lock which cannot be started does not stop the download, while a
            // lock that ran and ended with a nonzero status does.
            LONG Locked = RunPreparatory(*this, Lock, Type, Number, 1, TRUE);
            if (Locked != 0)
                return Answer(Locked, Status);
        }
    }
    settings->put_File(pLocalName);
    CLvObjFileDownloader* Request;
    BOOL Range = (nFlags & Download_Range) != 0;
    // Check-out goes before range: with both asked for on the XML interface, no range is set on
    // the request.
    if (CheckOut) {
        Request = new (std::nothrow) CLvObjCheckOut(accessData, this, settings);
    } else if (Range) {
        auto* Ranged = new (std::nothrow) CLvObjFileRangeDownloader(
            accessData, this, settings, (nFlags & Download_RangeAccept) ? WString_Text(fileType) : NULL);
        if (Ranged != NULL) {
            // Unsigned, so that the top bit is not spread by the shift. Flags 0x00031800 give 3,
            // times 4096 for pages, so 12288 bytes. The largest value, 65535 pages, still fits a
            // LONG.
            LONG Length = (LONG)((ULONG)nFlags >> 16);
            if (nFlags & Download_RangeInPages)
                Length *= RangePage;
            // Tested after the page step, so a length of 0 means 65536 bytes with or without the
            // page flag.
            if (Length == 0)
                Length = DefaultRangeLength;
            Ranged->rangeStart = nDownloadData;
            // The end is inclusive: start 100 and length 12288 give 12387.
            Ranged->rangeEnd = nDownloadData + Length - 1;
        }
        Request = Ranged;
    } else {
        Request = new (std::nothrow) CLvObjFileDownloader(accessData, this, settings);
    }
    if (Request == NULL)
        return Answer(LVOSTR_E_SYSRES, Status);
    Request->SetTarget(pDocTitle, -1);
    // For a range, these arguments hold length and start, so they must not go out as flags.
    // Otherwise flags 0x200 and data 5 make 0x02000005, or 0x02020005 with the XML handle check.
    DWORD High = Range ? 0 : (DWORD)(nFlags & 0xFFFF);
    DWORD Low = Range ? 0 : (DWORD)(nDownloadData & 0xFFFF);
    if (Xml)
        High |= XmlHandleCheck;
    return StartRequest(Request, Type, Number, High << 16 | Low, Status);
}

HRESULT CGatewayHandler::InitiateLock(VARIANT_BOOL bLock, LONG nFileHandle, BSTR pServerUrl, BSTR pAuthToken,
                                      BSTR pProxyAddr, LONG* Status)
{
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    WString Url;
    Url.Assign(Text(pServerUrl));
    int Type = 0, Number = 0;
    if (FAILED(ResolveHandle(nFileHandle, Url, ItemClassFile, FALSE, &Type, &Number)))
        return Answer(LVOSTR_E_BADPARAM, Status);
    LvBstr Server(WString_Text(Url));
    ApplyServer(Server.Get(), pAuthToken, pProxyAddr);
    CLvObjFileLock* Request = UsesXmlInterface() ? new (std::nothrow) CLvXmlFileLock(accessData, this, settings)
                                                 : new (std::nothrow) CLvObjFileLock(accessData, this, settings);
    // Going through WORD keeps the upper half clear: VARIANT_TRUE, which is -1, becomes 0xFFFF and
    // not 0xFFFFFFFF.
    return StartRequest(Request, Type, Number, (DWORD)(WORD)bLock, Status);
}

HRESULT CGatewayHandler::InitiateUpload(LONG nFlags, LONG nParentHandle, BSTR pszFilePath, BSTR pszRemoteName,
                                        BSTR pszDocTitle, BSTR pszDocSummary, BSTR pszDocAbstract,
                                        BSTR pszDocKeywords, BSTR pszDocAuthor, BSTR pszMimeType, BSTR pszServerUrl,
                                        BSTR pszAuthToken, BSTR pszProxyAddr, LONG* Status)
{
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    if (nParentHandle == 0)
        return Answer(LVOSTR_E_BADPARAM, Status);
    // This flag also changes what nParentHandle means: the document that gets the version,
    // otherwise the collection that receives a new document.
    BOOL Version = (nFlags & Upload_Version) != 0;
    int TargetType = Version ? ItemClassFile : ItemClassCollection;
    // These are starting values only; ResolveParentAndObjectType gets pointers to them, and what
    // it leaves there is used from here on.
    int Number = nParentHandle, Class = Version ? UploadNewVersion : ItemClassFile, BaseType = ItemClassFile;
    WString Url;
    Url.Assign(Text(pszServerUrl));
    if (FAILED(ResolveParentAndObjectType(&Number, &TargetType, Url, WString_Text(objectHandleText), &Class,
                                          &BaseType)))
        return Answer(LVOSTR_E_BADPARAM, Status);
    LvBstr Server(WString_Text(Url));
    ApplyServer(Server.Get(), pszAuthToken, pszProxyAddr);
    BOOL Xml = UsesXmlInterface();
    // Has to end before the uploader starts, since it occupies the handler as a request of its
    // own.
    LONG Permitted = RunUploadPermission(TargetType, Number);
    if (Permitted != 0)
        return Answer(Permitted, Status);
    auto* Request = new (std::nothrow) CLvObjFileUploader(accessData, this, settings);
    if (Request == NULL)
        return Answer(LVOSTR_E_SYSRES, Status);
    BOOL Filled;
    if (!Xml)
        Filled = Request->SetUploadFields(Version, TargetType, Number, pszFilePath, pszDocTitle, pszDocSummary,
                                          pszRemoteName);
    else if (Version)
        Filled = Request->SetVersionUploadFields(pszDocSummary, TargetType, Number, pszFilePath, pszDocTitle,
                                                 pszRemoteName);
    else
        Filled = Request->SetNewDocumentFields(pszFilePath, TargetType, Number, pszDocTitle, pszDocSummary,
                                               pszDocAbstract, pszDocKeywords, pszDocAuthor, pszRemoteName,
                                               pszMimeType);
    if (!Filled) {
        // Until it is handed to StartRequest, the request belongs to this function, so a failed
        // fill has to delete it.
        delete Request;
        return Answer(LVOSTR_E_SYSRES, Status);
    }
    // Base type in the upper word, class in the lower: a base type of 2 with class 4 would give
    // 0x00020004.
    return StartRequest(Request, TargetType, Number, ((DWORD)BaseType << 16) | ((DWORD)Class & 0xFFFF), Status);
}

LONG CGatewayHandler::RunUploadPermission(int type, int number)
{
    // No request is sent on the XML interface, or when the user handle is at least 2 and a cached
    // token exists; both conditions are needed for the latter.
    if (UsesXmlInterface() || (accessData->userHandle >= 2 && !accessData->cachedToken.empty()))
        return 0;
    // FALSE here, unlike the lock before a download: if the permission request cannot start, the
    // upload stops with that status.
    return RunPreparatory(*this, new (std::nothrow) CLvObjUploadAuthenticator(accessData, this, settings), type,
                          number, 0, FALSE);
}

HRESULT CGatewayHandler::InitiateUploadEx(LONG cProps, VARIANT pvPropNames, VARIANT pvPropValues, BSTR pszFileName,
                                          BSTR, BSTR pszServerUrl, BSTR pszAuthToken, BSTR pszProxyAddr,
                                          BSTR pszOutFile, LONG* Status)
{
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    int Type = 0, Number = 0, Class = 0;
    // Checked before ApplyServer, so a refused call leaves the connection as it was. Counts from 0
    // to 512 pass.
    if (cProps > MostUploadFields || cProps < 0 || !UploadTarget(Text(pszServerUrl), &Type, &Number, &Class))
        return Answer(LVOSTR_E_BADPARAM, Status);
    ApplyServer(pszServerUrl, pszAuthToken, pszProxyAddr);
    LvxPropertySet Fields;
    int Built = 0;
    if (!UploadFieldSet(cProps, pvPropNames, pvPropValues, Fields, Built))
        return Answer(LVOSTR_E_BADPARAM, Status);
    // A failure to build the list is handed over in Status with S_OK as the result, not through
    // Answer.
    if (Built != 0) {
        *Status = Built;
        return S_OK;
    }
    settings->put_File(pszOutFile);
    auto* Request = new (std::nothrow) CLvObjFileUploaderEx(accessData, this, settings);
    if (Request == NULL)
        return Answer(LVOSTR_E_SYSRES, Status);
    if (!Request->SetFormFromProperties(&Fields, Text(pszFileName))) {
        delete Request;
        return Answer(LVOSTR_E_SYSRES, Status);
    }
    // The request goes to the caller's address itself; type, number and class are the ones read
    // out of it.
    return StartRequestFrom(Request, Text(pszServerUrl), Type, Number, (DWORD)Class, Status);
}

HRESULT CGatewayHandler::InitiateGet(BSTR pszURL, BSTR pszAuthToken, BSTR pszProxyAddr, BSTR pszOutFile,
                                     LONG* Status)
{
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    settings->put_File(pszOutFile);
    // The token and proxy only: the server stays.
    std::string Token = Wide_ToNarrow(Text(pszAuthToken), CP_ACP);
    accessData->SetConnection(NULL, Token.c_str(), pszProxyAddr);
    // Relative URLs are joined to the handler's current base, which this call does not change.
    std::u16string Url = JoinGatewayUrl(UrlBase(), Text(pszURL));
    return StartRequestAt(new (std::nothrow) CLvObjGet(accessData, this, settings), Url.c_str(), Status);
}

// Also answers for a failed allocation, so Submit can pass the result of new straight in.
HRESULT CGatewayHandler::StartRawRequest(CLvObject* request, CClientRequest* raw, LONG* Status)
{
    if (request == NULL)
        return Answer(LVOSTR_E_SYSRES, Status);
    // Set before submitting, so the request is already the active one if anything happens during
    // the submit. m_starting is cleared before EndStart judges the result; keep this order.
    activeRequest = request;
    BeginStart();
    int Result = request->SubmitRawRequest(raw);
    m_starting = FALSE;
    return EndStart(Result, Status);
}

HRESULT CGatewayHandler::Submit(IDispatch* Request, LONG* Status)
{
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    LvComPtr<CSearchRequest> Search;
    // The search form is tried first; only an object that is not one is looked at as a plain
    // client request. If neither fits, Raw stays empty and the call ends with a bad parameter.
    Search.Attach(SearchRequestOf(Request));
    LvComPtr<CClientRequest> Raw;
    if (Search) {
        HRESULT Built = SearchRequest_Build(Search.Get(), settings, accessData);
        // Must follow the build, which prepares the search before its inner request is taken and
        // sent like any other.
        if (SUCCEEDED(Built))
            Built = Search->GetInnerRequest(Raw.Put());
        if (FAILED(Built)) {
            ReportHandlerError(CMDID_SEARCH, LVOSTR_E_PARSEDATA, u"SEARCH REQUEST INVALID OR MISSING",
                               Search->Scope.c_str());
            return Answer(LVOSTR_E_PARSEDATA, Status);
        }
    } else {
        Raw.Attach(ClientRequestOf(Request));
    }
    if (!Raw)
        return Answer(LVOSTR_E_BADPARAM, Status);
    RequestAccessData Access;
    Access.AuthToken = accessData->cookieText;
    Access.ProxyAddress = accessData->proxyAddress;
    // This and SetUrl below change the caller's own request object: it takes on the handler's
    // cookie text and proxy address and a joined URL.
    Raw->ApplyAccessData(Access, settings);
    std::u16string Url = JoinGatewayUrl(UrlBase(), WString_Text(Raw->Path));
    Raw->SetUrl(Url.c_str());
    // A search is waited for: its hits are read from the reply it leaves.
    LONG Asynchronous = settings->Asynchronous;
    // From here to the restore at the end there must be no early return, or the handler would stay
    // synchronous for later calls.
    if (Search)
        settings->Asynchronous = 0;
    LONG Started = 0;
    StartRawRequest(new (std::nothrow) CLvObject(accessData, this, settings), Raw.Get(), &Started);
    Raw.Reset();
    HRESULT Result;
    // Four outcomes: the start failed, the request already ended, it runs on (S_FALSE with status
    // 0), or it is waited for. A search cannot reach the third, as Asynchronous is 0 for it.
    if (Started != 0) {
        ReportHandlerError(Search ? CMDID_SEARCH : CMDID_HTTP_POST, Started, u"REQUEST INITIALIZATION FAILURE",
                           Url.c_str());
        Result = Answer(Started, Status);
    } else if (!IsHandlerBusy()) {
        Result = Answer(status, Status);
    } else if (settings->Asynchronous) {
        if (Status != NULL)
            *Status = 0;
        Result = S_FALSE;
    } else {
        Result = AwaitCompletion(Status);
    }
    if (Search) {
        // Depends on the start alone, not on the final status; a reply left by an earlier request
        // must not be marked when this one never started.
        if (Started == 0 && serverResponse != NULL)
            serverResponse->MarkForResultParsing(Search->UseZTQ != 0);
        settings->Asynchronous = Asynchronous;
    }
    return Result;
}
