// Gateway handlers bound to the map, its work folders and its protection.
// The protection mark lives in the map's entry of the user's shared block;
// it is tested and set, and tested and cleared, each in one locked call of
// the store, with tokens that every process draws from one counter.
#include "servermap/server.h"

#include "servermap/gateway.h"
#include "servermap/mapstore.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/comreference.h"
#include "support/lvsupcore.h"
#include "support/safepath.h"

namespace {

// Codes in pRes.
constexpr LONG ResultDone = 0;
constexpr LONG ResultAlready = 1;
constexpr LONG ResultFolderFailed = -400;
constexpr LONG ResultStoreMissing = -500;
constexpr LONG ResultStoreFailed = -501;
constexpr LONG ResultClearFailed = -502;
constexpr LONG ResultHeldByOther = -503;
constexpr LONG ResultNotHolding = -504;
// The work folder and a suffix stay below this many characters.
constexpr int WorkFolderChars = 243;
constexpr DWORD ProtectionValue = 9;
constexpr DWORD ProtectionFlag = 3;

HRESULT Answer(LONG* pRes, LONG code)
{
    *pRes = code;
    return code == ResultDone ? S_OK : S_FALSE;
}

HRESULT CopyBstr(const WCHAR* text, BSTR* out)
{
    *out = SysAllocString(text);
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

bool MakeFolder(const WCHAR* path, DWORD* error)
{
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
        return true;
    if (CreateDirectoryW(path, NULL) || GetLastError() == ERROR_ALREADY_EXISTS)
        return true;
    *error = GetLastError();
    return false;
}

// The Work folder's sub-folder of the suffix and, inside it, the map's own
// folder: 0 with the sub-folder's path, ResultFolderFailed with the Win32
// error, or 1 when there is no Work folder that leaves room for the suffix.
LONG EnsureWorkSubFolder(CServer& server, const WCHAR* suffix, WCHAR (&folder)[MAX_PATH], DWORD* error)
{
    int Room = WorkFolderChars - (int)wcslen(suffix);
    WCHAR Work[MAX_PATH];
    int Length = LvsupModuleCore.CopyWorkFolder(Work, MAX_PATH);
    // A folder cut to fit would be another folder.
    if (Length <= 0 || Length > Room)
        return ResultAlready;
    _snwprintf(folder, MAX_PATH, u"%s%s", Work, suffix);
    if (!MakeFolder(folder, error))
        return ResultFolderFailed;
    const WCHAR* WipDir = server.Map.Text(SlotWipDir).GetText();
    if (WipDir == NULL || WipDir[0] == 0)
        return ResultDone;
    WCHAR Own[MAX_PATH];
    if (_snwprintf(Own, MAX_PATH, u"%s\\%s", folder, WipDir) < 0 || wcslen(Own) >= MAX_PATH - 1) {
        *error = ERROR_BUFFER_OVERFLOW;
        return ResultFolderFailed;
    }
    // The map's folder name is one folder inside the sub-folder, never a
    // way out of it.
    if (!Path_StaysUnder(Own, folder)) {
        *error = ERROR_INVALID_NAME;
        return ResultFolderFailed;
    }
    return MakeFolder(Own, error) ? ResultDone : ResultFolderFailed;
}

}  // namespace

HRESULT CServer::get_WorkFolder(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    WCHAR Folder[MAX_PATH];
    DWORD Error = 0;
    LONG Code = EnsureWorkSubFolder(*this, u"\\TMP", Folder, &Error);
    if (Code == ResultFolderFailed)
        put_LastError((LONG)Error);
    CopyBstr(Code == ResultDone ? Folder : u"", pVal);
    return S_OK;
}

HRESULT CServer::get_ProgramFolder(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    WCHAR Folder[MAX_PATH] = {};
    LvsupModuleCore.CopyProgramsFolder(Folder, MAX_PATH);
    CopyBstr(Folder, pVal);
    return S_OK;
}

HRESULT CServer::EnsureWIPFolderExists(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    for (const WCHAR* Suffix : {u"\\WIP", u"\\MON", u"\\TMP"}) {
        WCHAR Folder[MAX_PATH];
        DWORD Error = 0;
        LONG Code = EnsureWorkSubFolder(*this, Suffix, Folder, &Error);
        if (Code == ResultAlready)
            return S_FALSE;
        if (Code == ResultFolderFailed) {
            put_LastError((LONG)Error);
            return Answer(pRes, Code);
        }
    }
    return Answer(pRes, ResultDone);
}

HRESULT CServer::Open(IDispatch** ppdispGateway)
{
    put_LastError(0);
    LV_RETURN_IF_FAILED(Lv_OutParam(ppdispGateway));
    if (Options & ServerOptServerItem) {
        // An item's handler is its host map's.
        LvComPtr<CServer> Host;
        Host.Attach(new CServer);
        LONG Result = -1;
        if (HostHandle() != 0 && SUCCEEDED(Host->put_InstanceId((LONG)HostHandle())) && Host->Load(&Result) == S_OK &&
            Result == 0) {
            Host->put_OwnerHwnd((LONG)OwnerHwnd);
            return Host->Open(ppdispGateway);
        }
        return E_UNEXPECTED;
    }
    if (!(Options & ServerOptOpenLoggedOut) && (StateWord() & ServerStateLoggedOut))
        return E_INVALIDARG;
    // The session binds the handler's access data to this map when it
    // registers the handler.
    CGateway Session(GetIServer());
    HRESULT Created = StartSession(Session);
    if (Session.handler != NULL) {
        LONG Flags = ((Options & ServerOptHandlerMode) ? 0x1 : 0) | ((Options & ServerOptHandlerErrors) ? 0x10000 : 0);
        LONG Mode = 0;
        if (Flags != 0)
            Session.handler->SetMode(Flags, 0x10001, &Mode);
        Session.RegisterClient();
        if ((Options & ServerOptKeepHandler) && KeptHandler == NULL)
            Reference_Replace(KeptHandler, Session.handler);
    }
    put_LastError(Created);
    LvComPtr<IGatewayHandler> Handler;
    LV_RETURN_IF_FAILED(Session.DetachHandler(Handler.Put()));
    *ppdispGateway = Handler.Detach();
    return S_OK;
}

HRESULT CServer::get_IsProtected(LONG* pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    DWORD Flag = 0;
    if (SUCCEEDED(ServerMapStore->GetEntryFlag(Handle(), ProtectionFlag, &Flag)))
        *pVal = (LONG)Flag;
    return S_OK;
}

HRESULT CServer::Protect(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    WORD Mark = 0;
    HRESULT Hr = ServerMapStore->ProtectEntry(Handle(), &Mark);
    if (Hr == E_UNEXPECTED || Hr == E_INVALIDARG) {
        SetStateWord(StateWord() | ServerStateOrphaned);
        return Answer(pRes, Hr == E_UNEXPECTED ? ResultStoreMissing : ResultAlready);
    }
    if (Hr == S_FALSE)
        return Answer(pRes, Mark == ProtectionToken ? ResultAlready : ResultHeldByOther);
    if (FAILED(Hr))
        return Answer(pRes, ResultStoreFailed);
    // The record carries the mark too, so that the holder's own saves pass.
    ProtectionToken = Mark;
    Map.Set<WORD>(MapProtection, Mark);
    return Answer(pRes, ResultDone);
}

HRESULT CServer::Unprotect(LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (ProtectionToken == 0) {
        if (!(Options & ServerOptForceUnprotect))
            return Answer(pRes, ResultNotHolding);
        // Forced: the store's own protection first, then the map's mark.
        LONG Code = 1;
        DWORD StoreToken = 0;
        if (!ServerMapStore->QueryProtection(&StoreToken)) {
            HRESULT Released = ServerMapStore->Unprotect(StoreToken);
            if (FAILED(Released)) {
                *pRes = (LONG)Released;
                return S_OK;
            }
            Code = 0;
        }
        DWORD Mark = 0;
        if (SUCCEEDED(ServerMapStore->GetEntryValue(Handle(), ProtectionValue, &Mark)) && Mark != 0)
            Code = SUCCEEDED(ServerMapStore->SetEntryValue(Handle(), ProtectionValue, 0)) ? ResultDone : ResultClearFailed;
        Map.Set<WORD>(MapProtection, 0);
        *pRes = Code;
        return S_OK;
    }
    HRESULT Hr = ServerMapStore->UnprotectEntry(Handle(), ProtectionToken);
    // A mark that cannot be read counts as none.
    if (Hr == S_FALSE || (FAILED(Hr) && Hr != E_ACCESSDENIED))
        return Answer(pRes, ResultAlready);
    if (Hr != S_OK)
        return Answer(pRes, ResultStoreFailed);
    ProtectionToken = 0;
    Map.Set<WORD>(MapProtection, 0);
    return Answer(pRes, ResultDone);
}
