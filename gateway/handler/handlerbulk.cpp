// The handler's bulk tasks: local files and folders into a collection,
// items of a collection into a local folder tree, and items of a
// collection on one server into a collection on another. The item argument
// is a quoted list of entries, a pattern expanded here, or a packed item
// list; the task becomes the handler's active task. With mode bit 0x1000
// uploads and replications go to the outside alternate handler, unless
// this handler is that handler's own worker.
#include "gateway/handler/gatewayhandler.h"
#include "outside.h"

#include "gateway/tasks/bulklists.h"
#include "gateway/tasks/docenumdownload.h"
#include "gateway/tasks/docenumreplicator.h"
#include "gateway/tasks/fileenumuploader.h"
#include "gateway/handler/gatewayclient.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/tasks/listcollection.h"
#include "gateway/objects/lvobjlock.h"
#include "gateway/http/serverresponse.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/itemhandle.h"
#include "support/lvsupcore.h"
#include "support/records/lvxinfoblock.h"

#include "xml/servermaps.h"

#include <new>
#include <string>
#include <vector>

namespace {

// The outside alternate handler's class id as a text.
const WCHAR AlternateHandlerName[] = u"{653DC1B2-D459-4DF7-89F9-E105A2B69CCA}";
// The mode bit that hands bulk uploads and replications to it.
constexpr DWORD Mode_AlternateHandler = 0x1000;
// The item count of a pattern entry.
constexpr SHORT PatternCount = -1;
// A destination profile takes the handler's loadable properties.
constexpr DWORD Mode_CopyLoadableProps = 0x80000000;
// The auto version comment goes with a replication when its flags ask.
constexpr DWORD ReplicatedComment = 0x10;
// The replication's work folder below the work folder, and the room its
// own part needs.
constexpr UINT WorkFolderText = 2400, WorkSubfolderText = 2402, CaptionText = 2389;
// The copied work folder may take at most 260 - 16 = 244 characters. "\LVX" adds 4 and a backslash
// with up to eight hex digits adds 9, so the longest path of 257 still fits in MAX_PATH with its
// terminator.
constexpr int WorkFolderRoom = 16;
// The listing's members, and the longest file name a pattern takes.
constexpr LONG ListingMembers = 14;
// Documents with longer names are passed over while a pattern is matched; they do not make the
// whole expansion fail.
constexpr size_t LongestListedName = 244;

// The store's search for the map of an address with that token (address,
// CR LF, token), which hands out no blank server when none is.
constexpr LONG FindByAddressWithToken = (LONG)0x80000082;

// The instance id of the server map that holds the address with that
// token; 0 when the store has none.
LONG FindServerInstanceId(const std::u16string& url, const std::u16string& token)
{
    LvComPtr<IDispatch> Store;
    // A store that cannot be created gives 0, the same answer as a store without a matching map,
    // so callers cannot tell the two apart.
    if (FAILED(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Store.PutVoid())) ||
        Store.Get() == NULL)
        return 0;
    LONG Id = 0, LoadStatus = 0;
    if (Dispatch_CallForNumber(Store.Get(), u"Load", {}, &LoadStatus) == S_OK) {
        // Address and token go into one criterion, so a map with the right address but another
        // token is no match for this search.
        std::u16string Text = url + u"\r\n" + token;
        VARIANT Criterion, Flags;
        VariantInit(&Criterion);
        Criterion.vt = VT_BSTR;
        Criterion.bstrVal = SysAllocString(Text.c_str());
        VariantInit(&Flags);
        Flags.vt = VT_I4;
        Flags.lVal = FindByAddressWithToken;
        LvComPtr<IDispatch> Server;
        if (Criterion.bstrVal != NULL &&
            Dispatch_CallForObject(Store.Get(), u"Find", {Criterion, Flags}, Server.Put()) == S_OK &&
            Server.Get() != NULL)
            Id = ItemLibrary_GetLong(Server.Get(), u"InstanceId");
        // Only the criterion owns memory, its BSTR; the flags are a plain number and need no
        // clearing.
        VariantClear(&Criterion);
    }
    return Id;
}

// The warning of a work folder that cannot be made, unless dialogs are off.
void ShowWorkFolderFailure(CGatewaySettings* settings, UINT text, const WCHAR* folder)
{
    // With dialogs off the display status stays as it was too, so it is changed just where a box
    // really appears.
    if (settings->NoErrorDialog)
        return;
    // Set before the box opens, because MessageBoxW does not return until the user has closed it.
    settings->ErrorDisplayStatus = ERRDISP_MSGBOX;
    WString Text, Caption;
    Text.FormatResource(text, folder);
    Caption.LoadModuleResourceText(CaptionText);
    MessageBoxW(NULL, Text.GetText(), Caption.GetText(), MB_OK | MB_ICONWARNING);
}

// The replication's work folder: "<work>\LVX\<ticks>"; LVOSTR_E_BADDIR
// when it cannot be made.
int MakeWorkFolder(CGatewaySettings* settings, std::u16string& out)
{
    WCHAR Work[MAX_PATH];
    LvsupModuleCore.CopyWorkFolder(Work, MAX_PATH - WorkFolderRoom);
    std::u16string Parent = std::u16string(Work) + u"\\LVX";
    WString Ticks;
    // The tick count in hex names the folder: 1715004 ticks give "\1A2B3C".
    Ticks.Format(u"\\%X", (unsigned)GetTickCount());
    out = Parent + WString_Text(Ticks);
    // The full path is tried first, which succeeds in one call once "LVX" exists. A failure here
    // usually means the parent is missing, so it is made below and the path is tried again.
    if (CreateDirectoryW(out.c_str(), NULL))
        return 0;
    // An existing parent is fine. GetLastError is read only after CreateDirectoryW has failed, so
    // it belongs to that call.
    if (!CreateDirectoryW(Parent.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
        ShowWorkFolderFailure(settings, WorkFolderText, Parent.c_str());
        return LVOSTR_E_BADDIR;
    }
    // A folder that already has this tick name fails here as well, so one replication does not
    // take over the folder of another.
    if (!CreateDirectoryW(out.c_str(), NULL)) {
        ShowWorkFolderFailure(settings, WorkSubfolderText, out.c_str());
        return LVOSTR_E_BADDIR;
    }
    return 0;
}

// The part of a replication address after its parameter, as type and
// number (default type 2); FALSE for a -3 handle without it.
BOOL ReplicationHandle(LONG handle, BSTR url, const WCHAR* parameter, std::u16string& address, int* type,
                       int* number)
{
    // The handle is extracted from a copy, which leaves the caller's BSTR as it was.
    WString Url;
    Url.Assign(url != NULL ? url : u"");
    *type = ItemClassCollection;
    *number = handle;
    // Only -3 looks into the address. Every other value is taken as the number of a collection,
    // and the address is then passed on whole.
    if (handle == -3 && FAILED(ExtractUrlHandle(Url, parameter, type, number)))
        return FALSE;
    // Read after the extraction, so the address is what ExtractUrlHandle left in the copy. When it
    // fails, address is not set.
    address = WString_Text(Url);
    return TRUE;
}

BOOL EndsWithIgnoringCase(const std::u16string& text, const std::u16string& end)
{
    // The size test must come first, since the offset would wrap around for a text shorter than
    // its ending. "Report.TXT" with ".txt" compares from 10 - 4 = 6 and matches.
    return text.size() >= end.size() && _wcsicmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

// The returned VARIANT owns its BSTR, so whoever receives it has to call VariantClear.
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
    // The result is a status with 0 for success, not a truth value; callers test it against 0.
    int Result = SplitQuotedList(text, &Split, &Count);
    for (int Index = 0, At = 0; Result == 0 && Index < Count; Index++) {
        entries.emplace_back(Split + At);
        // The split texts lie one after another, each with its terminator: "ab" and "cde" start at
        // 0 and 3, and the next would start at 7.
        At += (int)entries.back().size() + 1;
    }
    // Reached on failure too, where Split may still be NULL; free accepts that.
    free(Split);
    return Result;
}

}  // namespace

// Callers must tell S_OK from S_FALSE, since SUCCEEDED holds for both but only S_OK sets *out. The
// reference in *out then belongs to the caller.
HRESULT CGatewayHandler::GetAlternateHandler(IGatewayHandler** out)
{
    *out = NULL;
    if (gatewayClient != NULL) {
        LvBstr Name;
        // A worker is known by its client name, which is the alternate handler's class id as text.
        // Without this test a worker with the mode bit set would hand its task to another
        // alternate handler instead of running it.
        BOOL Worker = SUCCEEDED(gatewayClient->get_Name(Name.Put())) && Name.Get() != NULL &&
                      _wcsicmp(Name.Get(), AlternateHandlerName) == 0;
        if (Worker)
            return S_FALSE;
    }
    LvComPtr<IUnknown> Made;
    HRESULT Hr = CoCreateInstance(CLSID_AlternateGatewayHandler, NULL, CLSCTX_INPROC_SERVER,
                                  IID_IAlternateGatewayHandler, Made.PutVoid());
    if (FAILED(Hr))
        return Hr;
    IGatewayHandler* Alternate = NULL;
    Hr = Made->QueryInterface(IID_IGatewayHandler, (void**)&Alternate);
    // Alternate has a reference of its own by now. If the query failed, dropping this one lets go
    // of the new object before the error is returned.
    Made.Reset();
    if (FAILED(Hr))
        return Hr;
    LONG Mode = 0, Before = 0;
    GetMode(&Mode);
    // The mask of -1 has every bit set, so the whole mode word is offered and not just single
    // bits.
    Alternate->SetMode(Mode, -1, &Before);
    LvComPtr<IDispatch> Access;
    if (SUCCEEDED(Alternate->get_LVAccessData(Access.Put())) && Access.Get() != NULL) {
        // Values and Names are paired by index and the loop takes its bound from Names, so an
        // entry added to one needs its partner at the same place in the other.
        VARIANT Values[] = {TextValue(UrlBase()), TextValue(accessData->get_AuthToken()),
                            TextValue(accessData->proxyAddress), TextValue(accessData->userName),
                            ItemLibrary_Long((LONG)accessData->userHandle), ItemLibrary_Long(accessData->serverMapId)};
        const WCHAR* const Names[] = {u"LumavaultAddress", u"AuthToken", u"ProxyAddress",
                                      u"UserName",         u"UserHandle", u"ServerMap"};
        for (size_t Index = 0; Index < sizeof Names / sizeof Names[0]; Index++) {
            ItemLibrary_Put(Access.Get(), Names[Index], Values[Index]);
            // Frees the BSTRs that TextValue made; for the two numbers it only empties the
            // VARIANT.
            VariantClear(&Values[Index]);
        }
    }
    *out = Alternate;
    return S_OK;
}

// Lists the collection synchronously over the handler's present connection and then filters the
// response. A caller that means another server must therefore call ApplyServer first.
int CGatewayHandler::BuildCollectionItemList(int type, int number, const std::u16string& pattern,
                                             std::vector<std::u16string>& out)
{
    out.clear();
    if (pattern.rfind(u"*.", 0) != 0)
        return LVOSTR_E_BADPARAM;
    // Only the part from the last dot counts: "*.doc" gives ".doc", and "*.tar.gz" selects by
    // ".gz" alone.
    std::u16string Extension = pattern.substr(pattern.rfind(u'.'));
    // Declared before the listing, which keeps its address, so that it is destroyed after it.
    CQuietAdviseSink Quiet(this);
    CLvListCollection Listing(&Quiet, this);
    Listing.showStatus = FALSE;
    // The wait has to end before the next step, because the entries are read from the response
    // that the listing leaves in serverResponse.
    int Listed = Listing.WaitForCompletion(number, type);
    if (Listed != LVOSTR_SUCCESS)
        return Listed;
    LvComPtr<IDispatch> Items;
    if (serverResponse == NULL || FAILED(serverResponse->GetListEnumerator(ListingMembers, Items.Put())) || Items.Get() == NULL)
        return LVOSTR_NOCHANGE;
    ItemLibrary_ForEachItem(Items.Get(), [&](IDispatch* item) {
        // A listed document without a file name of its own has its validated title.
        std::u16string Name = WString_Text(ItemLibrary_GetText(item, u"Filename"));
        if (Name.empty())
            Name = WString_Text(ItemLibrary_GetText(item, u"ValidatedFileName"));
        // Collections and other item types are dropped even when their names end in the extension.
        // A match becomes the handle, a comma and the name, the form that ItemListArgument packs
        // as handle entries.
        if (ItemLibrary_GetLong(item, u"TypeNum") == ItemClassFile && Name.size() <= LongestListedName &&
            EndsWithIgnoringCase(Name, Extension))
            out.push_back(std::u16string(WString_Text(ItemLibrary_GetText(item, u"Handle"))) + u"," + Name);
        return S_OK;
    });
    // No match is a status of its own rather than an empty success, so no task is started for zero
    // items.
    return out.empty() ? LVOSTR_NOCHANGE : 0;
}

// Brings the accepted forms of the argument down to packed records. For texts *count is both input
// and output: it may come in as -1 or 0 and leaves as the number of entries.
int CGatewayHandler::ItemListArgument(const VARIANT& items, LONG* count, int kind, int type, int number,
                                      std::vector<BYTE>& list)
{
    list.clear();
    // A byte array is taken as already packed: its bytes are copied as they are, and *count goes
    // on as the caller gave it.
    if (items.vt == (VT_ARRAY | VT_UI1)) {
        void* Bytes = NULL;
        if (items.parray == NULL || FAILED(SafeArrayAccessData(items.parray, &Bytes)))
            return LVOSTR_E_BADPARAM;
        ULONG Size = items.parray->rgsabound[0].cElements;
        list.assign((const BYTE*)Bytes, (const BYTE*)Bytes + Size);
        // The list has its own copy by now, so the array can be unlocked and stays with the
        // caller.
        SafeArrayUnaccessData(items.parray);
        return 0;
    }
    if (items.vt != VT_BSTR)
        return LVOSTR_E_BADPARAM;
    std::vector<std::u16string> Entries;
    if (SplitEntries(items.bstrVal, Entries) != 0)
        return LVOSTR_E_BADPARAM;
    // Only the low 16 bits are compared, so 65535 means a pattern just as -1 does. The pattern
    // must be the sole entry; two entries with a count of -1 end in the mismatch below.
    if (Entries.size() == 1 && (SHORT)*count == PatternCount) {
        std::vector<std::u16string> Found;
        int Expanded = kind == ItemList_LocalPaths
                           ? ExpandLocalPaths(Entries[0].c_str(), WString_Text(settings->FileFilter), Found)
                           : BuildCollectionItemList(type, number, Entries[0], Found);
        if (Expanded != 0)
            return Expanded;
        // From here on the files or documents found are treated exactly like entries that the
        // caller had listed.
        Entries.swap(Found);
        *count = (LONG)Entries.size();
    } else if (*count == 0) {
        *count = (LONG)Entries.size();
    } else if (*count != (LONG)Entries.size()) {
        // A count other than 0 has to agree with the list: 3 for two entries is refused, while 0
        // would have become 2.
        return LVOSTR_E_BADPARAM;
    }
    BOOL Handles = kind != ItemList_LocalPaths;
    // "12" becomes "12,", while "12,Plan" and "12 Plan" already have a separator and stay as they
    // are.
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
    // The records are copied into the vector so that the C buffer can be freed here and callers
    // have nothing to release.
    list.assign(Records, Records + Size);
    free(Records);
    return 0;
}

HRESULT CGatewayHandler::StartBulkUpload(std::vector<BYTE>& list, LONG count, BSTR serverUrl, BSTR authToken,
                                         BSTR proxy, int type, int number, LONG* Status)
{
    // Comes first because the permission request below and the base address of the task both use
    // the connection set here.
    ApplyServer(serverUrl, authToken, proxy);
    // The permission runs to its end in this handler before activeTask is filled. Any status but 0
    // stops the upload, and no task is made.
    LONG Permitted = RunUploadPermission(type, number);
    if (Permitted != 0)
        return Answer(Permitted, Status);
    auto* Task = new (std::nothrow) CFileEnumUploader(accessData, this, this, settings);
    if (Task == NULL)
        return Answer(LVOSTR_E_SYSRES, Status);
    // The handler owns the task from here on, so the paths below leave its destruction to the
    // handler and do not delete it.
    activeTask = Task;
    LONG Mode = 0;
    GetMode(&Mode);
    // With the mode bit set, InitiateBulkUpload gets here only when GetAlternateHandler answered
    // S_FALSE, which means that this handler is the alternate's worker.
    if ((DWORD)Mode & Mode_AlternateHandler)
        Task->HoldObject(static_cast<IGatewayHandler*>(this));
    Task->Prepare(0, (DWORD)count, list.empty() ? NULL : list.data());
    std::u16string Base = UrlBase();
    // The new-document setting goes into the high word and the name-clash setting into the low
    // one: 1 and 1 give 0x10001.
    DWORD Flags = ((DWORD)settings->UploadAlwaysAsNewDoc << 16) | (DWORD)settings->PromptOnUploadNameClash;
    BeginStart();
    int Result = Task->Run(Base.c_str(), type, number, Flags);
    m_starting = FALSE;
    // The run ended inside the start frame without a completion being noted, so the held handler
    // is given up and an error shown here. Only negative statuses are reported; a positive one
    // just becomes the answer.
    if (Result != LVOSTR_INPROG && !m_endedWhileStarting) {
        Task->HoldObject(NULL);
        if (Result < 0)
            ReportHandlerError(CMDID_UPLOAD, Result, NULL, Base.c_str());
    }
    return EndStart(Result, Status);
}

HRESULT CGatewayHandler::InitiateBulkUpload(LONG nCollHandle, LONG* nItemCount, VARIANT pPathList, BSTR pszServerUrl,
                                            BSTR pszAuthToken, BSTR pszProxyServer, LONG* Status)
{
    LONG Mode = 0;
    GetMode(&Mode);
    // Decided before the busy test, so a call that is handed on does not depend on what this
    // handler is doing. S_FALSE falls through and the upload runs here.
    if ((DWORD)Mode & Mode_AlternateHandler) {
        LvComPtr<IGatewayHandler> Alternate;
        HRESULT Hr = GetAlternateHandler(Alternate.Put());
        if (FAILED(Hr))
            return Hr;
        if (Hr == S_OK) {
            Hr = Alternate->InitiateBulkUpload(nCollHandle, nItemCount, pPathList, pszServerUrl, pszAuthToken,
                                               pszProxyServer, Status);
            return Hr;
        }
    }
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    // The count is dereferenced below and also takes the number of files that a pattern found, so
    // it cannot be missing.
    if (nItemCount == NULL)
        return Answer(LVOSTR_E_BADPARAM, Status);
    WString Url;
    Url.Assign(pszServerUrl != NULL ? pszServerUrl : u"");
    int Type = 0, Number = 0;
    // FALSE rules out -4, the handle taken from the item object. Url is a copy because a -3 handle
    // is cut out of it.
    if (FAILED(ResolveHandle(nCollHandle, Url, ItemClassCollection, FALSE, &Type, &Number)))
        return Answer(LVOSTR_E_BADPARAM, Status);
    std::vector<BYTE> List;
    int Listed = ItemListArgument(pPathList, nItemCount, ItemList_LocalPaths, Type, Number, List);
    if (Listed != 0)
        return Answer(Listed, Status);
    // The address is passed on from Url and not from pszServerUrl, which would still contain the
    // handle parameter.
    BSTR Server = SysAllocString(WString_Text(Url));
    HRESULT Hr = StartBulkUpload(List, *nItemCount, Server, pszAuthToken, pszProxyServer, Type, Number, Status);
    SysFreeString(Server);
    return Hr;
}

HRESULT CGatewayHandler::StartBulkDownload(std::vector<BYTE>& list, LONG count, BSTR downloadPath, BSTR serverUrl,
                                           BSTR authToken, BSTR proxy, int type, int number, LONG* Status)
{
    ApplyServer(serverUrl, authToken, proxy);
    // Tested after ApplyServer, so it judges the connection really in use: empty arguments pass
    // when the handler already has an address and a cookie.
    if (count <= 0 || accessData->serverAddress.empty() || accessData->cookieText.empty())
        return Answer(LVOSTR_E_BADPARAM, Status);
    auto* Task = new (std::nothrow) CDocEnumVersionsDownloader(accessData, this, this, settings);
    if (Task == NULL)
        return Answer(LVOSTR_E_SYSRES, Status);
    activeTask = Task;
    // The task is already the active one, so a refused list must clear it; otherwise the handler
    // would stay busy with a task that never started.
    if (!Task->SetItems(downloadPath != NULL ? downloadPath : u"", list.data(), (int)count, FALSE)) {
        DestroyActive();
        return Answer(LVOSTR_E_BADPARAM, Status);
    }
    std::u16string Base = UrlBase();
    BeginStart();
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
    // Checked before anything is applied, so a refused call leaves the connection of the running
    // operation alone.
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    BSTR Server = SysAllocString(WString_Text(Url));
    // A pattern is matched against the collection's listing on this server.
    if (pItemList.vt == VT_BSTR && (SHORT)nItemCount == PatternCount)
        ApplyServer(Server, pszAuthToken, pszProxyServer);
    std::vector<BYTE> List;
    // The copy takes the number found: a pattern that matches seven documents turns -1 into 7, and
    // the task is started with that.
    LONG Count = nItemCount;
    int Listed = ItemListArgument(pItemList, &Count, ItemList_Handles, Type, Number, List);
    HRESULT Hr = Listed != 0 ? Answer(Listed, Status)
                             : StartBulkDownload(List, Count, pszDownloadPath, Server, pszAuthToken, pszProxyServer,
                                                 Type, Number, Status);
    SysFreeString(Server);
    return Hr;
}

LONG CGatewayHandler::RunDestinationPermission(CLVAccessData* destination, CGatewaySettings* destinationSettings,
                                               int type, int number)
{
    // A cached token counts only together with a user handle of 2 or more; with a lower handle the
    // permission is still requested.
    if ((destination->flags & CLVAccessData::FlagLv2OrNoLv15) != 0 ||
        (destination->userHandle >= 2 && !destination->cachedToken.empty()))
        return 0;
    LONG Started = 0;
    std::u16string Base = destination->GetCgiBaseUrl();
    // The request uses the destination's access data and settings but occupies this handler's
    // active slot. The base is therefore given explicitly, as StartRequest would take this
    // handler's own address.
    StartRequestFrom(new (std::nothrow) CLvObjUploadAuthenticator(destination, this, destinationSettings), Base.c_str(),
                     type, number, 0, &Started);
    if (Started != 0)
        return Started;
    // The request can end during its own start. Nothing is left to wait for then, and the
    // handler's status holds the outcome.
    if (!IsHandlerBusy())
        return status;
    LONG Final = 0;
    AwaitCompletion(&Final);
    return Final;
}

HRESULT CGatewayHandler::StartReplication(std::vector<BYTE>& list, LONG count, const std::u16string& sourceUrl,
                                          const std::u16string& sourceToken, const std::u16string& sourceProxy,
                                          int sourceType, int sourceNumber, const std::u16string& destinationUrl,
                                          const std::u16string& destinationToken,
                                          const std::u16string& destinationProxy, int destinationType,
                                          int destinationNumber, LONG destinationMap, LONG* Status)
{
    // Refused before the work folder is made, so nothing has to be removed again.
    if (count <= 0)
        return Answer(LVOSTR_E_BADPARAM, Status);
    std::u16string Work;
    int Made = MakeWorkFolder(settings, Work);
    if (Made != 0)
        return Answer(Made, Status);
    LONG Mode = 0;
    GetMode(&Mode);
    LvComPtr<CLVAccessData> SourceAccess, DestinationAccess;
    LvComPtr<CGatewaySettings> SourceSettings, DestinationSettings;
    // Source and destination each get access data and settings of their own, apart from the
    // handler's. The source is attached under the handler's present server map.
    HRESULT Attached = AttachAccessData(accessData->serverMapId, sourceUrl.c_str(), sourceToken.c_str(),
                                        sourceProxy.c_str(), FALSE, SourceAccess.Put(), SourceSettings.Put());
    if (SUCCEEDED(Attached))
        Attached = AttachAccessData(destinationMap, destinationUrl.c_str(), destinationToken.c_str(),
                                    destinationProxy.c_str(), ((DWORD)Mode & Mode_CopyLoadableProps) != 0,
                                    DestinationAccess.Put(), DestinationSettings.Put());
    LONG Result = 0;
    if (FAILED(Attached)) {
        Result = LVOSTR_E_SYSRES;
    } else {
        // The destination's settings are the ones passed on for the receiving side, so the
        // handler's choices about name clashes and new documents are copied there.
        DestinationSettings->PromptOnUploadNameClash = settings->PromptOnUploadNameClash;
        DestinationSettings->UploadAlwaysAsNewDoc = settings->UploadAlwaysAsNewDoc;
        // Only bit 0x10 is tested, but the whole flag word goes over: 0x11 copies as 0x11, while
        // 0x01 copies nothing.
        if (settings->AutoVersionCommentFlags & ReplicatedComment) {
            DestinationSettings->AutoVersionCommentFlags = settings->AutoVersionCommentFlags;
            DestinationSettings->AutoVersionComment.Assign(WString_Text(settings->AutoVersionComment));
        }
        // Must finish before the task becomes active, because the permission request needs the
        // same handler to run and be waited for.
        Result = RunDestinationPermission(DestinationAccess.Get(), DestinationSettings.Get(), destinationType,
                                          destinationNumber);
    }
    // Stays NULL when an earlier step failed, so the cleanup below can delete it in every case.
    CDocEnumReplicator* Task = NULL;
    if (Result == 0) {
        Task = new (std::nothrow) CDocEnumReplicator(SourceAccess.Get(), this, this, SourceSettings.Get());
        if (Task == NULL)
            Result = LVOSTR_E_SYSRES;
        else if (!Task->SetItems(Work.c_str(), list.data(), (int)count, FALSE) ||
                 !Task->InitFromAccessData(destinationType, destinationNumber, DestinationAccess.Get(),
                                           DestinationSettings.Get()))
            Result = LVOSTR_E_BADPARAM;
    }
    // The local references end before the task starts; from here on only references taken
    // elsewhere keep these objects alive.
    SourceAccess.Reset();
    SourceSettings.Reset();
    DestinationAccess.Reset();
    DestinationSettings.Reset();
    if (Result != 0) {
        // The task has not become activeTask yet, so it is deleted by hand. RemoveDirectoryW takes
        // only an empty folder, which suffices because the task never started.
        delete Task;
        RemoveDirectoryW(Work.c_str());
        return Answer(Result, Status);
    }
    activeTask = Task;
    if ((DWORD)Mode & Mode_AlternateHandler)
        Task->HoldObject(static_cast<IGatewayHandler*>(this));
    BeginStart();
    // The rename setting is moved into the high word, so 1 arrives as 0x10000. The base is the
    // source address, not the handler's own.
    int Started =
        Task->Start(sourceUrl.c_str(), sourceType, sourceNumber, (BOOL)(settings->RenameFirstReplicate << 16));
    m_starting = FALSE;
    // For a task that ended at once, reply type, handle and handled items are copied out here,
    // before EndStart, which destroys the objects of an operation that is no longer running.
    if (Started != LVOSTR_INPROG && !m_endedWhileStarting) {
        replyType = Task->resultType;
        replyHandle = Task->resultNumber;
        FormatHandleList(Task->handledItems, handleList);
        Task->HoldObject(NULL);
    }
    return EndStart(Started, Status);
}

HRESULT CGatewayHandler::InitiateBulkReplicate(LONG nItemCount, VARIANT pItemList, LONG nSrcHandle,
                                               BSTR pszSrcServerUrl, BSTR pszSrcAuthToken, BSTR pszSrcProxyAddr,
                                               LONG nDestHandle, BSTR pszDestServerUrl, BSTR pszDestAuthToken,
                                               BSTR pszDestProxyAddr, LONG* Status)
{
    LONG Mode = 0;
    GetMode(&Mode);
    if ((DWORD)Mode & Mode_AlternateHandler) {
        LvComPtr<IGatewayHandler> Alternate;
        HRESULT Hr = GetAlternateHandler(Alternate.Put());
        if (FAILED(Hr))
            return Hr;
        if (Hr == S_OK) {
            Hr = Alternate->InitiateBulkReplicate(nItemCount, pItemList, nSrcHandle, pszSrcServerUrl,
                                                  pszSrcAuthToken, pszSrcProxyAddr, nDestHandle, pszDestServerUrl,
                                                  pszDestAuthToken, pszDestProxyAddr, Status);
            return Hr;
        }
    }
    // The returns from here to the parsed addresses come before the connection is changed, so they
    // have nothing to restore.
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    // Only the destination is tested for 0; a source handle of 0 goes on.
    if (nDestHandle == 0)
        return Answer(LVOSTR_E_BADPARAM, Status);
    std::u16string SourceUrl, DestinationUrl;
    int SourceType, SourceNumber, DestinationType, DestinationNumber;
    if (!ReplicationHandle(nSrcHandle, pszSrcServerUrl, u"?SOURCE=", SourceUrl, &SourceType, &SourceNumber) ||
        !ReplicationHandle(nDestHandle, pszDestServerUrl, u"?DESTINATION=", DestinationUrl, &DestinationType,
                           &DestinationNumber))
        return Answer(LVOSTR_E_BADPARAM, Status);
    // The present connection, given back however the operation ends.
    std::u16string PresentUrl = UrlBase(), PresentToken = accessData->get_AuthToken(),
                   PresentProxy = accessData->proxyAddress;
    // Completes one side of the replication from the present connection. An empty address or the
    // present one takes over a missing token and proxy.
    auto Present = [&](std::u16string& url, std::u16string& token, std::u16string& proxy, BSTR givenToken,
                       BSTR givenProxy) {
        token = givenToken != NULL ? givenToken : u"";
        proxy = givenProxy != NULL ? givenProxy : u"";
        // Another server keeps exactly what the caller gave, even an empty token, so the present
        // token is not sent to a foreign address.
        if (!url.empty() && _wcsicmp(url.c_str(), PresentUrl.c_str()) != 0)
            return;
        // Also replaces an address that differs only in case, so both sides then hold the same
        // spelling.
        url = PresentUrl;
        if (token.empty())
            token = PresentToken;
        if (proxy.empty())
            proxy = PresentProxy;
    };
    std::u16string SourceToken, SourceProxy, DestinationToken, DestinationProxy;
    Present(SourceUrl, SourceToken, SourceProxy, pszSrcAuthToken, pszSrcProxyAddr);
    Present(DestinationUrl, DestinationToken, DestinationProxy, pszDestAuthToken, pszDestProxyAddr);
    // Another server's map comes from the server-map store.
    LONG DestinationMap = _wcsicmp(DestinationUrl.c_str(), PresentUrl.c_str()) == 0
                              ? accessData->serverMapId
                              : FindServerInstanceId(DestinationUrl, DestinationToken);
    std::vector<BYTE> List;
    LONG Count = nItemCount;
    int Listed = 0;
    if (pItemList.vt == VT_BSTR && (SHORT)nItemCount == PatternCount) {
        // A pattern is matched against the source collection's listing.
        BSTR Url = SysAllocString(SourceUrl.c_str()), Token = SysAllocString(SourceToken.c_str()),
             Proxy = SysAllocString(SourceProxy.c_str());
        // Changes the handler's own connection for the listing; it is undone at the end of this
        // method.
        ApplyServer(Url, Token, Proxy);
        SysFreeString(Url);
        SysFreeString(Token);
        SysFreeString(Proxy);
    }
    Listed = ItemListArgument(pItemList, &Count, ItemList_Handles, SourceType, SourceNumber, List);
    // Both outcomes are kept in Hr instead of being returned at once, so the connection below is
    // put back after a failure too.
    HRESULT Hr = Listed != 0 ? Answer(Listed, Status)
                             : StartReplication(List, Count, SourceUrl, SourceToken, SourceProxy, SourceType,
                                                SourceNumber, DestinationUrl, DestinationToken, DestinationProxy,
                                                DestinationType, DestinationNumber, DestinationMap, Status);
    BSTR Url = SysAllocString(PresentUrl.c_str()), Token = SysAllocString(PresentToken.c_str()),
         Proxy = SysAllocString(PresentProxy.c_str());
    // The replication may already be running at this point. It works with the access data attached
    // in StartReplication, so putting the handler's connection back does not redirect it.
    ApplyServer(Url, Token, Proxy);
    SysFreeString(Url);
    SysFreeString(Token);
    SysFreeString(Proxy);
    return Hr;
}
