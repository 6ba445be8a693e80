/*
 * Opens the user's store through COM and looks up server maps in it, either by instance id with
 * the store's own Find or by walking it with Reset and Next. A store has to be created and loaded
 * before it is searched, and a load counts only when the call succeeds and its result word is 0.
 * Lookups that make their own store release it on return and hand out just the server object,
 * whose reference the caller must release.
 */
#include "console/serverstore.h"

#include "console/serverhelpers.h"
#include "support/comptr.h"
#include "support/texthelpers.h"

#include <cstdlib>
#include <string>
#include <strings.h>

namespace {

// Find by instance id, without making a new server object.
constexpr LONG FindByInstanceId = (LONG)0x80000020;

// A new store object holds nothing until it is loaded.
HRESULT FindInLoaded(IStore* Store, ULONG Handle, IServer** Out)
{
    // Starting at -1 makes a load that never writes its result count as failed.
    LONG Result = -1;
    HRESULT Hr = Store->Load(&Result);
    if (FAILED(Hr) || Result != 0)
        return FAILED(Hr) ? Hr : E_FAIL;
    return FindServerByInstanceId(Store, Handle, Out);
}

}

HRESULT FindServerByInstanceId(IStore* Store, ULONG Handle, IServer** Out)
{
    VARIANT Criterion;
    VariantInit(&Criterion);
    Criterion.vt = VT_I4;
    Criterion.lVal = (LONG)Handle;
    return Store->Find(&Criterion, FindByInstanceId, Out);
}

HRESULT CreateServerStore(IStore** Out)
{
    return CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, (void**)Out);
}

HRESULT FindServerMapByName(const char* Name, IServer** Out)
{
    *Out = NULL;
    LvComPtr<IStore> Store;
    if (FAILED(CreateServerStore(Store.Put())))
        return E_UNEXPECTED;
    LONG Result = -1;
    if (FAILED(Store->Load(&Result)) || Result != 0)
        return E_FAIL;
    Store->Reset(&Result);
    for (;;) {
        // Declared inside the loop so that a map that does not match is released before the next
        // one is fetched.
        LvComPtr<IServer> Server;
        // The last map comes with the end's status; a call after it fails.
        if (FAILED(Store->Next(&Result, Server.Put())) || !Server)
            return E_FAIL;
        BOOL Match = Name == NULL || Name[0] == 0;
        if (!Match) {
            WCHAR* Full = GetServerFullName(Server.Get());
            Match = Full != NULL && strcasecmp(Wide_ToNarrow(Full, CP_ACP).c_str(), Name) == 0;
            free(Full);
        }
        if (Match) {
            *Out = Server.Detach();
            return S_OK;
        }
    }
}

HRESULT OpenServerOfMap(const PlvServerMap* Record, IServer** Out)
{
    *Out = NULL;
    LvComPtr<IStore> Store;
    HRESULT Hr = CreateServerStore(Store.Put());
    if (FAILED(Hr))
        return Hr;
    return FindInLoaded(Store.Get(), Record->Handle, Out);
}

HRESULT OpenServerByMapHandle(ULONG Handle, IServer** Out)
{
    *Out = NULL;
    LvComPtr<IStore> Store;
    if (FAILED(CreateServerStore(Store.Put())))
        return E_UNEXPECTED;
    // A failed load and a missing map both end as E_INVALIDARG; a Find that succeeds without an
    // object counts as missing.
    if (FAILED(FindInLoaded(Store.Get(), Handle, Out)) || *Out == NULL)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT LoadServerStore(IStore** Out)
{
    *Out = NULL;
    LvComPtr<IStore> Store;
    HRESULT Hr = CreateServerStore(Store.Put());
    if (FAILED(Hr) || !Store)
        return FAILED(Hr) ? Hr : E_UNEXPECTED;
    LONG Result = -1;
    Hr = Store->Load(&Result);
    if (FAILED(Hr) || Result != 0)
        return FAILED(Hr) ? Hr : E_FAIL;
    *Out = Store.Detach();
    return S_OK;
}

HRESULT ForEachServerMap(IStore* Store, const std::function<bool(IServer*)>& Visit)
{
    LONG More = 0;
    HRESULT Result = Store->Reset(&More);
    // More is tested before each Next, so a map that arrives together with a nonzero More is still
    // visited before the loop ends.
    while (More == 0) {
        LvComPtr<IServer> Server;
        if (FAILED(Store->Next(&More, Server.Put())) || !Server || !Visit(Server.Get()))
            break;
    }
    return Result;
}
