// The handler's bulk tasks: local files and folders into a collection,
// items of a collection into a local folder tree, and items of a
// collection on one server into a collection on another. The item argument
// is a quoted list of entries, a pattern expanded here, or a packed item
// list; the task becomes the handler's active task. With mode bit 0x1000
// uploads and replications go to the outside alternate handler, unless
// this handler is that handler's own worker.
#include "gatewayhandler.h"

#include "bulklists.h"
#include "docenumdownload.h"
#include "fileenumuploader.h"
#include "gatewayclient.h"
#include "gatewaysettings.h"
#include "gatewaytext.h"
#include "itemlibrary.h"
#include "listcollection.h"
#include "serverresponse.h"

#include "support/itemhandle.h"
#include "support/lvxinfoblock.h"

#include <new>
#include <string>
#include <vector>

namespace {

// The outside alternate handler, made with the interface it must answer.
const CLSID CLSID_AlternateGatewayHandler = {0x653DC1B2, 0xD459, 0x4DF7,
                                             {0x89, 0xF9, 0xE1, 0x05, 0xA2, 0xB6, 0x9C, 0xCA}};
// The same class identifier as text. GetAlternateHandler compares it with the client's name, so
// the two forms must change together.
const WCHAR AlternateHandlerName[] = u"{653DC1B2-D459-4DF7-89F9-E105A2B69CCA}";
// The mode bit that hands bulk uploads and replications to it.
constexpr DWORD Mode_AlternateHandler = 0x1000;
// The item count of a pattern entry.
constexpr SHORT PatternCount = -1;
// The listing's members, and the longest file name a pattern takes.
constexpr LONG ListingMembers = 14;
constexpr size_t LongestListedName = 244;

// The owner of a listing the handler runs to its end before its task: it
// hears nothing, so the handler's own events stay the task's.
class QuietOwner : public CAdviseSink {
public:
    explicit QuietOwner(CAdviseSink* handler) : m_handler(handler) {}
    void OnStart(LONG) override {}
    void OnConnected() override {}
    void OnTransfer(LONG, LONG, LONG*) override {}
    void OnProgress(LONG, LONG, LONG*) override {}
    void OnComplete(int, int) override {}
    void OnStatus(LONG, UINT, const WCHAR*, DWORD, LONG, LONG) override {}
    void OnClosed(int, int) override {}
    void OnStatusValues(LONG, LONG) override {}
    HRESULT GetEventSource(GatewayEventSource** out) override { return m_handler->GetEventSource(out); }

private:
    // Not counted: the owner lives on the stack of BuildCollectionItemList, inside a call on this
    // very handler, and must not outlive it.
    CAdviseSink* m_handler;
};

BOOL EndsWithIgnoringCase(const std::u16string& text, const std::u16string& end)
{
    // The length test comes first, since a shorter text would make the start of the comparison
    // fall before its buffer. "Report.PDF" against ".pdf" compares from character 10 - 4 = 6 and
    // matches.
    return text.size() >= end.size() && _wcsicmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

// The caller owns the string in the result and frees it with VariantClear.
VARIANT TextValue(const std::u16string& text)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_BSTR;
    V.bstrVal = SysAllocStringLen(text.data(), (UINT)text.size());
    return V;
}

// The entries of a quoted list; FALSE for a list that cannot be split.
int SplitEntries(BSTR text, std::vector<std::u16string>& entries)
{
    WCHAR* Split = NULL;
    int Count = 0;
    int Result = SplitQuotedList(text, &Split, &Count);
    // The split text is one buffer of null-terminated entries back to back, so each step passes
    // the entry and its terminator: for "a.txt" and "bc" At goes 0, 6, 9. The entries are copied
    // out, which lets the buffer be freed below.
    for (int Index = 0, At = 0; Result == 0 && Index < Count; Index++) {
        entries.emplace_back(Split + At);
        At += (int)entries.back().size() + 1;
    }
    free(Split);
    return Result;
}

}  // namespace

// Answers S_OK with a reference the caller releases, S_FALSE with NULL when this handler is the
// alternate's own worker and must run the task itself, or the failure of creating the object.
HRESULT CGatewayHandler::GetAlternateHandler(IGatewayHandler** out)
{
    *out = NULL;
    // Without this test the worker, whose mode can carry the same bit, would create another
    // alternate and hand the task on again instead of running it.
    if (gatewayClient != NULL) {
        BSTR Name = NULL;
        BOOL Worker = SUCCEEDED(gatewayClient->get_Name(&Name)) && Name != NULL &&
                      _wcsicmp(Name, AlternateHandlerName) == 0;
        SysFreeString(Name);
        if (Worker)
            return S_FALSE;
    }
    IUnknown* Made = NULL;
    HRESULT Hr = CoCreateInstance(CLSID_AlternateGatewayHandler, NULL, CLSCTX_INPROC_SERVER,
                                  IID_IAlternateGatewayHandler, (void**)&Made);
    if (FAILED(Hr))
        return Hr;
    IGatewayHandler* Alternate = NULL;
    Hr = Made->QueryInterface(IID_IGatewayHandler, (void**)&Alternate);
    // The second interface holds its own reference, so the first goes before the result is tested
    // and is not lost on failure.
    Made->Release();
    if (FAILED(Hr))
        return Hr;
    LONG Mode = 0, Before = 0;
    GetMode(&Mode);
    Alternate->SetMode(Mode, -1, &Before);
    // The alternate gets this handler's address, token, proxy and user, so it works in the same
    // session. One that gives no access data is still returned with S_OK.
    IDispatch* Access = NULL;
    if (SUCCEEDED(Alternate->get_LVAccessData(&Access)) && Access != NULL) {
        VARIANT Values[] = {TextValue(UrlBase()), TextValue(accessData->get_AuthToken()),
                            TextValue(accessData->proxyAddress), TextValue(accessData->userName),
                            ItemLibrary_Long((LONG)accessData->userHandle), ItemLibrary_Long(accessData->serverMapId)};
        // Runs parallel to Values: a name and its value share an index, so an addition to one
        // needs the same place in the other.
        const WCHAR* const Names[] = {u"LumavaultAddress", u"AuthToken", u"ProxyAddress",
                                      u"UserName",         u"UserHandle", u"ServerMap"};
        for (size_t Index = 0; Index < sizeof Names / sizeof Names[0]; Index++) {
            ItemLibrary_Put(Access, Names[Index], Values[Index]);
            VariantClear(&Values[Index]);
        }
        Access->Release();
    }
    *out = Alternate;
    return S_OK;
}

// Expands a pattern such as "*.pdf" into "handle,name" entries, the form ItemListArgument packs.
// The collection is listed from the server first, so the connection must be set before the call. A
// pattern that doesn't begin with "*." is refused before any request.
int CGatewayHandler::BuildCollectionItemList(int type, int number, const std::u16string& pattern,
                                             std::vector<std::u16string>& out)
{
    out.clear();
    if (pattern.rfind(u"*.", 0) != 0)
        return LVOSTR_E_BADPARAM;
    std::u16string Extension = pattern.substr(pattern.rfind(u'.'));
    QuietOwner Quiet(this);
    CLvListCollection Listing(&Quiet, this);
    Listing.showStatus = FALSE;
    // Waited for here because the items are read from the handler's serverResponse right after,
    // and because the listing and its owner are locals that end with this method.
    int Listed = Listing.WaitForCompletion(number, type);
    if (Listed != LVOSTR_SUCCESS)
        return Listed;
    IDispatch* Items = NULL;
    if (serverResponse == NULL || FAILED(serverResponse->GetListEnumerator(ListingMembers, &Items)) || Items == NULL)
        return LVOSTR_NOCHANGE;
    ItemLibrary_ForEachItem(Items, [&](IDispatch* item) {
        // A listed document without a file name of its own has its validated title.
        std::u16string Name = WString_Text(ItemLibrary_GetText(item, u"Filename"));
        if (Name.empty())
            Name = WString_Text(ItemLibrary_GetText(item, u"ValidatedFileName"));
        // Folders and other classes, names of more than 244 characters and other extensions are
        // passed over without an error.
        if (ItemLibrary_GetLong(item, u"TypeNum") == ItemClassFile && Name.size() <= LongestListedName &&
            EndsWithIgnoringCase(Name, Extension))
            out.push_back(std::u16string(WString_Text(ItemLibrary_GetText(item, u"Handle"))) + u"," + Name);
        return S_OK;
    });
    Items->Release();
    // A pattern that matches nothing is no success with an empty list: the caller gets
    // LVOSTR_NOCHANGE, and no task is started.
    return out.empty() ? LVOSTR_NOCHANGE : 0;
}

// Turns the item argument into the packed records the tasks read. For text, count is both input
// and output: -1 with a single entry asks for expansion, 0 asks for counting, and another value
// must equal the number of entries. Two entries with count 0 set it to 2; with count 3 they are
// refused.
int CGatewayHandler::ItemListArgument(const VARIANT& items, LONG* count, int kind, int type, int number,
                                      std::vector<BYTE>& list)
{
    list.clear();
    // A packed list is copied as it stands, and count stays the caller's.
    if (items.vt == (VT_ARRAY | VT_UI1)) {
        void* Bytes = NULL;
        if (items.parray == NULL || FAILED(SafeArrayAccessData(items.parray, &Bytes)))
            return LVOSTR_E_BADPARAM;
        ULONG Size = items.parray->rgsabound[0].cElements;
        list.assign((const BYTE*)Bytes, (const BYTE*)Bytes + Size);
        SafeArrayUnaccessData(items.parray);
        return 0;
    }
    if (items.vt != VT_BSTR)
        return LVOSTR_E_BADPARAM;
    std::vector<std::u16string> Entries;
    if (SplitEntries(items.bstrVal, Entries) != 0)
        return LVOSTR_E_BADPARAM;
    // Just the low 16 bits are compared, so 65535 counts as -1 too. Several entries with -1 end in
    // the mismatch case below.
    if (Entries.size() == 1 && (SHORT)*count == PatternCount) {
        std::vector<std::u16string> Found;
        // Local patterns are expanded on disk under the FileFilter setting, the others by a
        // listing request to the server.
        int Expanded = kind == ItemList_LocalPaths
                           ? ExpandLocalPaths(Entries[0].c_str(), WString_Text(settings->FileFilter), Found)
                           : BuildCollectionItemList(type, number, Entries[0], Found);
        if (Expanded != 0)
            return Expanded;
        Entries.swap(Found);
        *count = (LONG)Entries.size();
    } else if (*count == 0) {
        *count = (LONG)Entries.size();
    } else if (*count != (LONG)Entries.size()) {
        return LVOSTR_E_BADPARAM;
    }
    BOOL Handles = kind != ItemList_LocalPaths;
    if (Handles) {
        // An entry without a name after its handle gets an empty one.
        for (std::u16string& Entry : Entries)
            if (Entry.find_first_of(u" ,") == std::u16string::npos)
                Entry += u',';
    }
    BYTE* Records = NULL;
    DWORD Size = 0;
    int Built = BuildItemInfoList(*count, Entries, Handles, &Records, &Size);
    if (Built != 0)
        return Built;
    // The records move into the caller's vector, so the raw buffer ends here and callers have
    // nothing to free.
    list.assign(Records, Records + Size);
    free(Records);
    return 0;
}

// Takes a list that is already packed. The server is applied before the permission request so that
// the request goes to the right place, and a nonzero permission answer ends the call before a task
// exists.
HRESULT CGatewayHandler::StartBulkUpload(std::vector<BYTE>& list, LONG count, BSTR serverUrl, BSTR authToken,
                                         BSTR proxy, int type, int number, LONG* Status)
{
    ApplyServer(serverUrl, authToken, proxy);
    LONG Permitted = RunUploadPermission(type, number);
    if (Permitted != 0)
        return Answer(Permitted, Status);
    auto* Task = new (std::nothrow) CFileEnumUploader(accessData, this, this, settings);
    if (Task == NULL)
        return Answer(LVOSTR_E_SYSRES, Status);
    activeTask = Task;
    LONG Mode = 0;
    GetMode(&Mode);
    // InitiateBulkUpload gets here with the bit set only when GetAlternateHandler answered
    // S_FALSE. The hold is taken back below if the start fails.
    if ((DWORD)Mode & Mode_AlternateHandler)
        Task->HoldObject(static_cast<IGatewayHandler*>(this));
    Task->Prepare(0, (DWORD)count, list.empty() ? NULL : list.data());
    std::u16string Base = UrlBase();
    // The new-document setting sits in the upper half and the name-clash setting in the lower: 1
    // and 1 give 0x10001.
    DWORD Flags = ((DWORD)settings->UploadAlwaysAsNewDoc << 16) | (DWORD)settings->PromptOnUploadNameClash;
    m_starting = TRUE;
    int Result = Task->Run(Base.c_str(), type, number, Flags);
    m_starting = FALSE;
    // If the end already came during Run, the task is left alone here. Otherwise a start that left
    // nothing running gives up the hold, and negative results are also reported; positive ones
    // just go to EndStart.
    if (Result != LVOSTR_INPROG && !m_endedWhileStarting) {
        Task->HoldObject(NULL);
        if (Result < 0)
            ReportHandlerError(CMDID_UPLOAD, Result, NULL, Base.c_str());
    }
    return EndStart(Result, Status);
}

// The hand-over to the alternate comes before the busy test, so a busy handler can still pass an
// upload on. On its own path nItemCount is written back, and a caller that gave a pattern learns
// how many files it matched.
HRESULT CGatewayHandler::InitiateBulkUpload(LONG nCollHandle, LONG* nItemCount, VARIANT pPathList, BSTR pszServerUrl,
                                            BSTR pszAuthToken, BSTR pszProxyServer, LONG* Status)
{
    LONG Mode = 0;
    GetMode(&Mode);
    if ((DWORD)Mode & Mode_AlternateHandler) {
        IGatewayHandler* Alternate = NULL;
        HRESULT Hr = GetAlternateHandler(&Alternate);
        if (FAILED(Hr))
            return Hr;
        // S_FALSE falls through to this handler's own upload; a failed creation has already ended
        // the call, with no local fallback.
        if (Hr == S_OK) {
            Hr = Alternate->InitiateBulkUpload(nCollHandle, nItemCount, pPathList, pszServerUrl, pszAuthToken,
                                               pszProxyServer, Status);
            Alternate->Release();
            return Hr;
        }
    }
    if (IsBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    // Tested here because ItemListArgument reads and writes through the pointer.
    if (nItemCount == NULL)
        return Answer(LVOSTR_E_BADPARAM, Status);
    WString Url;
    Url.Assign(pszServerUrl != NULL ? pszServerUrl : u"");
    int Type = 0, Number = 0;
    if (FAILED(ResolveHandle(nCollHandle, Url, ItemClassCollection, FALSE, &Type, &Number)))
        return Answer(LVOSTR_E_BADPARAM, Status);
    std::vector<BYTE> List;
    int Listed = ItemListArgument(pPathList, nItemCount, ItemList_LocalPaths, Type, Number, List);
    if (Listed != 0)
        return Answer(Listed, Status);
    BSTR Server = SysAllocString(WString_Text(Url));
    HRESULT Hr = StartBulkUpload(List, *nItemCount, Server, pszAuthToken, pszProxyServer, Type, Number, Status);
    SysFreeString(Server);
    return Hr;
}

// Unlike the upload, this makes no permission request; it asks for a server address and a cookie
// instead.
HRESULT CGatewayHandler::StartBulkDownload(std::vector<BYTE>& list, LONG count, BSTR downloadPath, BSTR serverUrl,
                                           BSTR authToken, BSTR proxy, int type, int number, LONG* Status)
{
    ApplyServer(serverUrl, authToken, proxy);
    // Read after ApplyServer, so the values tested are those the download will use. A packed list
    // keeps its caller's count, so a count of 0 with one is refused here.
    if (count <= 0 || accessData->serverAddress.empty() || accessData->cookieText.empty())
        return Answer(LVOSTR_E_BADPARAM, Status);
    auto* Task = new (std::nothrow) CDocEnumVersionsDownloader(accessData, this, this, settings);
    if (Task == NULL)
        return Answer(LVOSTR_E_SYSRES, Status);
    activeTask = Task;
    if (!Task->SetItems(downloadPath != NULL ? downloadPath : u"", list.data(), (int)count, FALSE)) {
        // The task is already the active one, so a bare return would leave it set after a refused
        // list.
        DestroyActive();
        return Answer(LVOSTR_E_BADPARAM, Status);
    }
    std::u16string Base = UrlBase();
    m_starting = TRUE;
    int Result = Task->Start(Base.c_str(), type, number, settings->PromptOnDownloadNameClash != 0);
    m_starting = FALSE;
    return EndStart(Result, Status);
}

HRESULT CGatewayHandler::InitiateBulkDownload(LONG nCollHandle, LONG nItemCount, VARIANT pItemList,
                                              BSTR pszDownloadPath, BSTR pszServerUrl, BSTR pszAuthToken,
                                              BSTR pszProxyServer, LONG* Status)
{
    WString Url;
    Url.Assign(pszServerUrl != NULL ? pszServerUrl : u"");
    int Type = 0, Number = 0;
    if (FAILED(ResolveHandle(nCollHandle, Url, ItemClassCollection, FALSE, &Type, &Number)) ||
        pItemList.vt == VT_EMPTY)
        return Answer(LVOSTR_E_BADPARAM, Status);
    if (IsBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    BSTR Server = SysAllocString(WString_Text(Url));
    // A pattern is matched against the collection's listing on this server.
    if (pItemList.vt == VT_BSTR && (SHORT)nItemCount == PatternCount)
        ApplyServer(Server, pszAuthToken, pszProxyServer);
    std::vector<BYTE> List;
    // nItemCount came by value, so the number a pattern or a 0 turns into serves the start below
    // and isn't returned to the caller.
    LONG Count = nItemCount;
    int Listed = ItemListArgument(pItemList, &Count, ItemList_Handles, Type, Number, List);
    HRESULT Hr = Listed != 0 ? Answer(Listed, Status)
                             : StartBulkDownload(List, Count, pszDownloadPath, Server, pszAuthToken, pszProxyServer,
                                                 Type, Number, Status);
    SysFreeString(Server);
    return Hr;
}
