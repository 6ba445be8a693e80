// The walk of the user's server maps (servermaps.h).
#include "prefs/servermaps.h"

#include "support/bstring.h"

// Hands callers the loaded store, walks its maps and reads a map's server name; callers test the
// store for null before they walk it.
LvComPtr<IStore> LoadServerStore(LONG& Loaded)
{
    Loaded = -1;
    LvComPtr<IStore> Store;
    if (SUCCEEDED(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, (void**)Store.Put())))
        Store->Load(&Loaded);
    return Store;
}

HRESULT ForEachServerMap(IStore* Store, const std::function<bool(IServer*)>& Visit)
{
    LONG More = 0;
    HRESULT Result = Store->Reset(&More);
    // Only Reset's result is returned, so a failing Next just ends the walk.
    while (More == 0) {
        LvComPtr<IServer> Server;
        if (FAILED(Store->Next(&More, Server.Put())) || !Server || !Visit(Server.Get()))
            break;
    }
    return Result;
}

std::u16string ServerMapName(IServer* Server)
{
    constexpr LONG NameIsServerName = 0x800000;
    LONG Options = 0;
    Server->get_Options(&Options);
    // What get_Name returns depends on this option, so the old options go back only after the name
    // is read.
    Server->put_Options(Options | NameIsServerName);
    LvBstr Name;
    Server->get_Name(Name.Put());
    Server->put_Options(Options);
    return Name.Get() != NULL ? Name.Get() : u"";
}
