// The collection listing's construction, its cache and its completion,
// shared by the form command and the XML listings.
#include "gateway/objects/collectionlist.h"

#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/client/httpclientget.h"
#include "gateway/objects/listreply.h"
#include "gateway/http/serverresponse.h"

#include "support/comptr.h"
#include "support/fileutil.h"
#include "support/records/itemhandle.h"

#include <cstring>
#include <string>
#include <new>

namespace {

constexpr int TargetTextChars = 80;
// A listing the content data could not read.
constexpr int ListingParseFailed = 20002;
// The server's listing format level of the form command.
constexpr int FormFormatLevel = 2;

// Serves the log lines. The result points into path and lives no longer than it; a path without a
// backslash comes back whole.
const WCHAR* NamePart(const WCHAR* path)
{
    const WCHAR* Slash = wcsrchr(path, u'\\');
    return Slash != NULL ? Slash + 1 : path;
}

}  // namespace

// The user key is taken once, here, and becomes part of the cache file's name; without access data
// it is 0.
CLvObjCollectionDownloader::CLvObjCollectionDownloader(CLVAccessData* accessData, CAdviseSink* owner,
                                                       const DWORD* selectionRecord, CGatewaySettings* settings)
    : CLvObject(accessData, owner, settings), userKey(accessData != NULL ? accessData->GetUserKey() : 0)
{
    ListRequest_DeleteStaleFile(settings);
    commandId = CMDID_DIR;
    progressTextId = 2460;
    memset(selection, 0, sizeof selection);
    if (selectionRecord != NULL)
        memcpy(selection, selectionRecord, sizeof selection);
    cachePath[0] = 0;
}

int CLvObjCollectionDownloader::Execute(const WCHAR* baseUrl, int type, int number, DWORD requestFlags)
{
    if (type != ItemClassCollection)
        return LVOSTR_E_BADPARAM;
    // Has to come before TryCache, which builds the cache path from targetType and targetNumber.
    SetTargetHandle(type, number, requestFlags);
    // Bit 0 of the flags allows an answer from the cache. On a hit no HTTP client is attached and
    // no request is sent.
    if (TryCache(baseUrl, requestFlags & 1))
        return LVOSTR_SUCCESS;
    if (AttachOwnClient(new (std::nothrow) CHttpClientGet(this)) != 0)
        return LVOSTR_E_SYSRES;
    WString Url;
    if (number != 0) {
        // BuildCommandUrl also returns 1, when the base already holds the command. FAILED lets
        // that pass and the base is requested as it stands.
        HRESULT Built = BuildCommandUrl(Url, u"View", baseUrl, TRUE);
        if (FAILED(Built))
            return Built;
    } else {
        Url.Assign(baseUrl);
        if (Url.GetLength() == 0 || Url.GetText()[Url.GetLength() - 1] != u'/')
            Url.Append(u"/");
    }
    return SendRequest(Url.GetText());
}

BOOL CLvObjCollectionDownloader::TryCache(const WCHAR* serverUrl, DWORD useCacheFlag)
{
    // Kept in the object because WriteCache asks for it again after the fetch.
    useCache = useCacheFlag;
    WString Target;
    if (targetNumber != 0) {
        LVHandleStringT Handle(targetType, (DWORD)targetNumber);
        Target.Assign(Handle.GetText());
    } else {
        const WCHAR* Host = serverUrl != NULL ? wcsstr(serverUrl, u"://") : NULL;
        Host = Host != NULL ? Host + 3 : serverUrl != NULL ? serverUrl : u"";
        int Length = 0;
        while (Host[Length] != 0 && Host[Length] != u'/' && Length < TargetTextChars - 1)
            Length++;
        Target.Assign(std::u16string(Host, Length).c_str());
    }
    if (FAILED(SetTargetText(Target.GetText() != NULL ? Target.GetText() : u"")))
        return FALSE;
    // The path is made before useCache is tested, on purpose of order: OnComplete deletes the file
    // at cachePath after a fetch, even when the caller did not allow a cached answer.
    if (MakeCachePath(serverUrl) != LVOSTR_SUCCESS || useCache == 0)
        return FALSE;
    LvComPtr<CClientRequest> Request;
    LvComPtr<CServerResponse> Response;
    if (ReadCache(Request.Put(), Response.Put()) != LVOSTR_SUCCESS)
        return FALSE;
    LvComPtr<GatewayEventSource> Source;
    // A readable cache file is a hit only if the owner has an event source to take the pair;
    // otherwise the listing is fetched.
    BOOL Served = owner != NULL && SUCCEEDED(owner->GetEventSource(Source.Put())) && Source.Get() != NULL;
    if (Served) {
        AdviseTargets::Assign(Request.Get(), Response.Get(), Source.Get());
    }
    return Served;
}

LONG CLvObjCollectionDownloader::MakeCachePath(const WCHAR* serverUrl)
{
    LONG Status = DirCache_MakeFileName(cachePath, serverUrl, targetType, targetNumber, userKey);
    // An empty path is the mark for "no cache file" that ReadCache, WriteCache and OnComplete
    // test.
    if (Status != LVOSTR_SUCCESS)
        cachePath[0] = 0;
    return Status;
}

LONG CLvObjCollectionDownloader::ReadCache(CClientRequest** request, CServerResponse** response)
{
    *request = NULL;
    *response = NULL;
    if (cachePath[0] == 0)
        return LVOSTR_E_FAIL;
    CMyFile File;
    if (!File.Open(cachePath, MYFILE_READ | MYFILE_SHARE))
        return LVOSTR_E_OPENFILE;
    receivedLength = File.GetSize64();
    MyFileInfo Info;
    // An empty file counts as unreadable, so its time is not even asked for.
    BOOL Known = receivedLength != 0 && File.GetFileInfo(&Info);
    File.Close();
    if (!Known)
        return LVOSTR_E_FAIL;
    LVHandleStringT Handle(targetType, (DWORD)targetNumber);
    if (!DirCache_IsFresh(Info.Modified, (LONG)settings->CacheExpireMinutes)) {
        GatewayApp.Log().PrintfW(u"Directory cache expired for %s", Handle.GetText());
        return LVOSTR_E_FAIL;
    }
    // The smart pointers own both objects until the listing is loaded. An early return releases
    // them and leaves the caller's pointers NULL; Detach then passes the counts on.
    LvComPtr<CClientRequest> Request;
    Request.Attach(new (std::nothrow) CClientRequest);
    LvComPtr<CServerResponse> Response;
    Response.Attach(new (std::nothrow) CServerResponse);
    if (!Request || !Response)
        return LVOSTR_E_SYSRES;
    if (Response->CreatePartsWithList(settings, cachePath) != LVOSTR_SUCCESS)
        return LVOSTR_E_FAIL;
    GatewayApp.Log().PrintfW(u"Retrieved directory of %s from cache %s", Handle.GetText(), NamePart(cachePath));
    *request = Request.Detach();
    *response = Response.Detach();
    return LVOSTR_SUCCESS;
}

LONG CLvObjCollectionDownloader::WriteCache(CServerResponse* response)
{
    // With useCache 0 nothing is written, although OnComplete has already deleted the older file.
    if (cachePath[0] == 0 || useCache == 0)
        return LVOSTR_E_FAIL;
    LONG Status = response->SaveList(cachePath);
    if (Status == LVOSTR_SUCCESS)
        GatewayApp.Log().PrintfW(u"Wrote directory data to cache %s", NamePart(cachePath));
    else
        GatewayApp.Log().PrintfW(u"Could not write directory data to cache %s: Error Code 0x%X", NamePart(cachePath),
                                 (unsigned)Status);
    return Status;
}

void CLvObjCollectionDownloader::OnComplete(int kind, int code)
{
    // The fetched listing replaces the cached one whatever the outcome.
    if (cachePath[0] != 0)
        DeleteFileW(cachePath);
    CServerResponse* Response = httpClient != NULL ? httpClient->GetResponse() : NULL;
    // From here kind holds the parse status instead of the exchange's result, 0 for a readable
    // listing. A listing that cannot be parsed is passed on as a failed server transaction with
    // code 20002.
    if (kind == HttpKind_Success) {
        ListRequest_ShowText(this, 2405);
        kind = Response != NULL ? Response->ParseDirectory(targetNumber, FormFormatLevel > 2) : LVOSTR_E_FAIL;
        if (kind != 0) {
            ListRequest_ReportParseFailure(settings, kind, TRUE);
            kind = RequestKind_ServerTransaction;
            code = ListingParseFailed;
        }
    }
    // Only a parsed listing sets the result handle and length and is saved, so after a failed
    // fetch no cache file remains at the path.
    if (kind == 0 && Response != NULL) {
        resultNumber = (int)Response->GetParsedResultHandle(&resultType);
        receivedLength = (ULONGLONG)(LONGLONG)Response->ListLength();
        WriteCache(Response);
    }
    CLvObject::OnComplete(kind, code);
}
