// The proxy review of the Network page (proxyreview.h).
#include "prefs/proxyreview.h"

#include "prefs/prefsdriver.h"
#include "prefs/servermaps.h"

#include "mpr/mpr.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/resstring.h"

#include <cwchar>
#include <memory>

namespace {
// Shows the user, map by map, where the driver's copy of a server map disagrees with the proxy the
// map object now reports. ReviewServerProxySettings loads the store and walks its maps; for each
// one it resets the proxy in the object, opens an enumeration of the Home share, and only then has
// NotifyProxyChange read the driver's copy and format the differences. The order matters because
// the enumeration makes the driver load the map afresh.
constexpr DWORD ProxyChangedMessage = 0x20C0;

// The system's text of a code; the code itself when the system has none.
std::u16string SystemText(DWORD Code)
{
    WCHAR Text[1024] = {};
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, Code, 0, Text, 1024, NULL) ==
        0)
        _snwprintf(Text, 1024, u"Code %u", (unsigned)Code);
    return Text;
}

void Show(HWND Owner, const std::u16string& Text)
{
    TResString Caption(200);
    MessageBoxW(Owner, Text.c_str(), Caption.GetText(), MB_OK);
}
}

// With UseProxy 1, address 'a:1' and a copy whose flag is clear and address empty, the lines are
// "UseProxy: ON --> OFF" and "ProxyUrl: 'a:1' --> ''". Addresses are compared only while the
// current setting is on, and a null address counts as empty.
std::u16string ProxyChangeLines(LONG UseProxy, const WCHAR* ProxyAddress, const PlvServerMap& Copy)
{
    bool CopyUses = (Copy.AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY) != 0;
    // The bound keeps the read within 128 characters even when no terminator is found.
    std::u16string Copied(Copy.ProxyAddress, wcsnlen(Copy.ProxyAddress, 128));
    std::u16string Lines;
    auto Add = [&](const std::u16string& Line) { Lines += (Lines.empty() ? u"" : u"\n") + Line; };
    if (UseProxy != 0 && !CopyUses)
        Add(u"UseProxy: ON --> OFF");
    if (UseProxy != 0 && Copied != (ProxyAddress != NULL ? ProxyAddress : u""))
        Add(u"ProxyUrl: '" + std::u16string(ProxyAddress != NULL ? ProxyAddress : u"") + u"' --> '" + Copied + u"'");
    if (UseProxy == 0 && CopyUses)
        Add(u"UseProxy: OFF --> ON)");
    return Lines;
}

DWORD LoadServerShare(HWND Owner, const WCHAR* Server, const WCHAR* Share)
{
    std::u16string Remote = std::u16string(u"\\\\PLV@") + Server + u"\\" + Share;
    NETRESOURCEW Resource = {};
    Resource.dwUsage = RESOURCEUSAGE_CONNECTABLE | RESOURCEUSAGE_CONTAINER;
    Resource.lpRemoteName = Remote.data();
    HANDLE Enumeration = NULL;
    DWORD Error = WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, RESOURCEUSAGE_CONNECTABLE, &Resource,
                                &Enumeration);
    if (Error != NO_ERROR) {
        Show(Owner, SystemText(Error));
        return Error;
    }
    // Opening the enumeration was the whole purpose; no entry is read.
    WNetCloseEnum(Enumeration);
    return NO_ERROR;
}

DWORD NotifyProxyChange(HWND Owner, IServer* Server)
{
    std::unique_ptr<PlvServerMap> Copy;
    std::u16string Name = ServerMapName(Server);
    DWORD Error = PrefsDriverLoadMap(Name.c_str(), Copy);
    if (Error != ERROR_SUCCESS)
        return Error;
    LONG UseProxy = 0;
    LvBstr Address;
    Server->get_UseProxy(&UseProxy);
    Server->get_ProxyAddress(Address.Put());
    std::u16string Lines = ProxyChangeLines(UseProxy, Address.Get(), *Copy);
    if (!Lines.empty())
        Show(Owner, SystemText(ProxyChangedMessage) + u"\n\n" + Name + u"\n\n" + Lines);
    return 0;
}

HRESULT ReviewServerProxySettings(HWND Owner)
{
    LONG Loaded = -1;
    LvComPtr<IStore> Store = LoadServerStore(Loaded);
    if (!Store)
        return E_UNEXPECTED;
    if (Loaded != 0)
        return 1;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        std::u16string Name = ServerMapName(Server);
        // The object reports the proxy the current preferences give it;
        // nothing of this is saved.
        LvBstr Any(u"**");
        Server->put_ProxyAddress(Any.Get());
        Server->put_UseProxy(2);
        // A failed enumeration has already been shown by LoadServerShare, so this map's comparison
        // is skipped and the walk goes on to the next one.
        if (LoadServerShare(Owner, Name.c_str(), u"Home") == NO_ERROR)
            NotifyProxyChange(Owner, Server);
        return true;
    });
    return 0;
}
