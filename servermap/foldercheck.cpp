/*
 * Asks the store whether a server folder with the given names could be added, without adding it.
 * CheckUnique creates a server object and a store, Describe fills the server object, and the store
 * is loaded before its CanAdd gives the verdict.
 */
#include "servermap/accessparams.h"

#include "lvservermap.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"

namespace {
constexpr LONG OptionsNetworkName = 0x800000;
constexpr LONG CanAddWithMessages = 2;
constexpr LONG CanAddSilently = (LONG)0xC0000000;

HRESULT PutText(IServer* server, HRESULT (IServer::*put)(BSTR), const WCHAR* text)
{
    LvBstr Text(text);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text.Get());
    return (server->*put)(Text.Get());
}

// The server object with the folder names and the owner window.
HRESULT Describe(IServer* server, const LvServerFolderParams& params, HWND owner)
{
    // The name is put twice: the display name under the present options, then the network name
    // while OptionsNetworkName is set. The old options go back even if the second put failed, and
    // the result of restoring them is not examined.
    LONG Options = 0;
    HRESULT Hr = PutText(server, &IServer::put_Name, params.displayName);
    if (SUCCEEDED(Hr))
        Hr = server->get_Options(&Options);
    if (SUCCEEDED(Hr))
        Hr = server->put_Options(Options | OptionsNetworkName);
    if (SUCCEEDED(Hr)) {
        Hr = PutText(server, &IServer::put_Name, params.networkName);
        server->put_Options(Options);
    }
    if (SUCCEEDED(Hr))
        Hr = PutText(server, &IServer::put_WIPFolder, params.wipFolder);
    // A window handle has 32 significant bits, so the cast to LONG keeps it whole.
    if (SUCCEEDED(Hr))
        Hr = server->put_OwnerHwnd((LONG)(LONG_PTR)owner);
    return Hr;
}
}

int CheckUnique(const LvServerFolderParams& params, HWND owner, bool flag, LONG* result)
{
    // Stays E_FAIL for the caller when a step before CanAdd fails.
    LONG Status = E_FAIL;
    LvComPtr<IServer> Server;
    LvComPtr<IStore> Store;
    bool Accepted = false;
    if (SUCCEEDED(CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Server.PutVoid())) &&
        SUCCEEDED(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, Store.PutVoid())) &&
        SUCCEEDED(Describe(Server.Get(), params, owner))) {
        LONG Loaded = -1;
        if (Store->Load(&Loaded) == S_OK && Loaded == 0) {
            HRESULT Hr = Store->CanAdd(Server.Get(), flag ? CanAddWithMessages : CanAddSilently, &Status);
            Accepted = SUCCEEDED(Hr) && Status == 0;
        }
    }
    Store.Reset();
    Server.Reset();
    if (result != NULL)
        *result = Status;
    return Accepted ? 1 : 0;
}
