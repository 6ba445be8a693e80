// The server-map library's Server object of a driver map, and the item
// objects of its handles: found in the user's store by the map's handle or
// its UNC name, else made from the map's own fields.
#include "reflector/k2ureflector.h"
#include "reflector/k2usupport.h"
#include "reflector/logoninfo.h"

#include "itemcat.h"
#include "lvservermap.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"
#include "support/wstring.h"

namespace {

// Find needs criteria of the matching type: a VT_I4 for the handle, a VT_BSTR for the UNC name.
constexpr LONG FindByHandle = (LONG)0x80000020;
constexpr LONG FindByUncName = (LONG)0x80000800;
// While set, Name takes the map's server name as it stands.
constexpr LONG OptionNameAsGiven = 0x800000;

// Taking the setter as a member pointer lets one helper do the BSTR allocation for every text
// property.
HRESULT PutText(IServer* server, HRESULT (IServer::*setter)(BSTR), const WCHAR* text)
{
    LvBstr Value(text);
    if (Value.Get() == NULL)
        return E_OUTOFMEMORY;
    return (server->*setter)(Value.Get());
}

// A new Server object holding the map's name, address, user and domain
// (and, when asked, its password).
HRESULT MakeServer(const PlvServerMap* map, ULONG fill, IServer** out)
{
    LvComPtr<IServer> Server;
    // E_UNEXPECTED is returned only here, and FindServerObject relies on that to log a failed
    // creation.
    if (FAILED(CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Server.PutVoid())) ||
        !Server)
        return E_UNEXPECTED;
    LONG Options = 0;
    Server->get_Options(&Options);
    // The option is set just around put_Name and the former options are put back before the other
    // properties are written.
    Server->put_Options(Options | OptionNameAsGiven);
    PutText(Server.Get(), &IServer::put_Name, MapFieldText(map->ServerName).GetText());
    Server->put_Options(Options);
    PutText(Server.Get(), &IServer::put_LumavaultAddress, MapFieldText(map->ServerAddress).GetText());
    PutText(Server.Get(), &IServer::put_UserName, MapFieldText(map->UserName).GetText());
    if (fill & K2USERVER_WITH_PASSWORD) {
        // The copy is kept in a variable so that its buffer can be zeroed once the setter has
        // returned.
        WString Password = MapFieldText(map->Password);
        PutText(Server.Get(), &IServer::put_Password, Password.GetText());
        WipeSecret(const_cast<WCHAR*>(Password.GetText()), Password.GetLength() * sizeof(WCHAR));
    }
    WString Domain = MapFieldText(map->Domain);
    if (Domain.IsEmpty() && (fill & K2USERVER_DEFAULT_DOMAIN))
        Domain.Assign(u"Lumavault");
    PutText(Server.Get(), &IServer::put_Domain, Domain.GetText());
    *out = Server.Detach();
    // 1 is S_FALSE, a success code: callers can tell a server made here from one found in the
    // store, which gives S_OK.
    return 1;
}

}  // namespace

// Tries the map's handle first, then its UNC name, and makes a new object only when both miss.
// Fill matters only for that last case; a stored server is returned as it is.
HRESULT k2uReflector::FindServerObject(const PlvServerMap* Map, ULONG Fill, IServer** Server)
{
    *Server = NULL;
    LvComPtr<IStore> Store;
    if (FAILED(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, Store.PutVoid())) || !Store) {
        m_host->LogText(K2ULOG_RESULT, u"ServerStore.CoCreateInstance failed");
        return E_UNEXPECTED;
    }
    // Starts at -1 so that a Load that succeeds without writing the value still counts as failed.
    LONG Loaded = -1;
    if (FAILED(Store->Load(&Loaded)) || Loaded != 0) {
        m_host->LogText(K2ULOG_RESULT, u"ServerStore.Load failed");
        return E_FAIL;
    }
    LvComPtr<IServer> Found;
    LvVariant Criteria;
    Criteria.Value.vt = VT_I4;
    Criteria.Value.lVal = (LONG)Map->Handle;
    if (Store->Find(Criteria.Get(), FindByHandle, Found.Put()) != S_OK || !Found) {
        WString Unc;
        // A ServerName of "srv1" and a Domain of "vault" give \\PLV@srv1\vault.
        Unc.Format(u"\\\\PLV@%s\\%s", MapFieldText(Map->ServerName).GetText(), MapFieldText(Map->Domain).GetText());
        // The variant is emptied before its type changes from number to string.
        Criteria.Reset();
        Criteria.Value.vt = VT_BSTR;
        Criteria.Value.bstrVal = SysAllocString(Unc.GetText());
        // Clearing Found sends any other result on to MakeServer.
        if (Store->Find(Criteria.Get(), FindByUncName, Found.Put()) != S_OK)
            Found.Reset();
    }
    if (Found) {
        *Server = Found.Detach();
        return S_OK;
    }
    HRESULT Hr = MakeServer(Map, Fill, Server);
    if (Hr == E_UNEXPECTED)
        m_host->LogText(K2ULOG_RESULT, u"Server.CoCreateInstance failed");
    return Hr;
}

// With no fill flags, a server made from the map carries neither the password nor a default
// domain. Test the result with FAILED, since 1 is also success.
HRESULT k2uReflector::OpenServerObject(const PlvServerMap* Map, IServer** Server)
{
    return FindServerObject(Map, 0, Server);
}

// Addresses the item by class name and number: class "Document" and number 42 give "Document-42".
// Item stays NULL on every failure.
HRESULT k2uReflector::OpenItemObject(IServer* Server, ULONG Number, ULONG Class, IDispatch** Item)
{
    *Item = NULL;
    WString ClassName;
    m_host->ClassNameFromServer(ClassName, Server, Class, 0);
    WString Handle;
    Handle.Format(u"%s-%d", ClassName.GetText(), (int)Number);
    LvBstr Text(Handle.GetText());
    if (Text.Get() == NULL)
        return E_OUTOFMEMORY;
    LvComPtr<IDispatch> Object;
    HRESULT Hr = Server->CreateObject(Text.Get(), Object.Put());
    if (FAILED(Hr))
        return Hr;
    // A call that succeeds but yields no object is turned into an error, so S_OK guarantees a
    // non-null Item.
    if (!Object)
        return E_FAIL;
    *Item = Object.Detach();
    return S_OK;
}
