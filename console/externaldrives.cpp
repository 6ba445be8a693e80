/*
 * Brings the console's store and driver state in line with drives connected or disconnected
 * elsewhere. Both entry points split on IsMapId: an id leads through OpenNamedMap to one map, a
 * letter through MapsOfLetter to a collected list. A disconnect is first tested with DriveGone and
 * only then acted on. Store changes run in the order Protect, Remove, Save, Unprotect, and outside
 * an uninstall RemoveMap holds its cleanup back until the save has succeeded.
 */
#include "console/externaldrives.h"

#include "console/credentials.h"
#include "console/kvtsettings.h"
#include "console/lvlibrary.h"
#include "console/mapcommands.h"
#include "console/networkdrive.h"
#include "console/searchconnectors.h"
#include "console/serverhelpers.h"
#include "console/serverstore.h"
#include "support/comptr.h"
#include "support/productkeys.h"

#include <string>
#include <vector>

namespace {

constexpr DWORD LogMaps = 1;
constexpr LONG ParamDriveLetter = 31;
constexpr LONG EventMapRemoved = 8;
// CredKeepMask: credentials survive a disconnect.
constexpr DWORD KeepCredentialsOnDisconnect = 0x2;
constexpr ULONG StateConnected = 0x1;

// 0x50 is the letter P, 0x00120003 a map id. The cast first drops the high half of a 64-bit value.
bool IsMapId(LPARAM Value) { return ((DWORD)Value & 0xFFFF0000) != 0; }

std::u16string NameOf(IServer* Server) { return GetServerMapName(Server); }

WCHAR LetterOf(IServer* Server) { return (WCHAR)GetServerConnectionParam31(Server); }

// The store created and loaded (its result not looked at).
HRESULT LoadedStore(ProtoFrame* Frame, LvComPtr<IStore>& Store)
{
    if (FAILED(Frame->CreateServerStoreObject(Store.Put())) || !Store)
        return E_UNEXPECTED;
    LONG Result = 0;
    Store->Load(&Result);
    return S_OK;
}

HRESULT FindMap(ProtoFrame* Frame, IStore* Store, LPARAM Value, LvComPtr<IServer>& Server)
{
    if (FAILED(FindServerByInstanceId(Store, (ULONG)Value, Server.Put())) || !Server) {
        Frame->LogFormat(LogMaps, u"Server map %X not found", (DWORD)Value);
        return E_INVALIDARG;
    }
    return S_OK;
}

// The claim holds only when the map's drive is not connected to its share
// any more; a map without a drive has no connection to ask about.
bool DriveGone(ProtoFrame* Frame, IServer* Server, const std::u16string& Name)
{
    WCHAR Letter = LetterOf(Server);
    if (Letter >= u'A' && !IsServerShareConnected(Frame, Letter, Name.c_str(), u"Home", Letter))
        return true;
    Frame->LogFormat(LogMaps, u"Server map '%s' still connected: disconnect ignored", Name.c_str());
    return false;
}

// Without the value the mask is 0 and credentials are deleted with the map; a mask of 0x2 or 0x3
// keeps them.
DWORD CredKeepMask() { return PreferencesKey(u"Console").QueryDword(u"CredKeepMask", 0); }

// What the map leaves in the console's other parts once it is gone.
void ForgetServer(ProtoFrame* Frame, IServer* Server)
{
    // RemoveMap calls this only during an uninstall or after Remove and Save have both succeeded,
    // so a map that stays in use keeps these parts.
    Frame->RemoveDeferredMount(Server);
    RemoveSearchConnectorPerServer(Server);
    if (Frame->GetFlags() & DRVUIFLAG_LIBRARIES)
        LVLibraryHelper(Frame).RemoveServerFromLibrary(Server);
    MrxRemoveServerMap(Frame, Server);
}

HRESULT RemoveMap(ProtoFrame* Frame, IStore* Store, IServer* Server)
{
    if (Frame->GetFlags() & DRVUIFLAG_UNINSTALLED) {
        // An uninstall runs: the map stays in the store.
        DisconnectServerFromMrx(Frame, Server);
        ForgetServer(Frame, Server);
        if (!(CredKeepMask() & KeepCredentialsOnDisconnect))
            DeleteServerCredentials(Frame, Server);
        return 0;
    }
    LONG Result = 0;
    // A store that cannot be protected ends the removal with 0 before the map is changed, and no
    // Unprotect is due.
    if (FAILED(Store->Protect(&Result)) || Result != 0)
        return 0;
    Server->put_ConnectionParam(ParamDriveLetter, 0);
    DisconnectServerFromMrx(Frame, Server);
    LONG Removed = 0;
    HRESULT Hr = Store->Remove(Server, &Removed);
    // Merges the call's HRESULT with the store's own LONG. A Removed of 5 is returned as 5, which
    // SUCCEEDED would accept, so a caller must not take every success code for a removed map.
    HRESULT Outcome = FAILED(Hr) ? Hr : Removed;
    if (SUCCEEDED(Hr) && Removed == 0) {
        LONG Saved = 0;
        Hr = Store->Save(&Saved);
        Outcome = FAILED(Hr) ? Hr : Saved;
        // Only a saved removal is announced and cleaned up after. If the save fails, search
        // connectors, library and credentials stay as they were.
        if (SUCCEEDED(Hr) && Saved == 0) {
            ForgetServer(Frame, Server);
            LONG Broadcast = 0;
            Server->BroadcastEvent(EventMapRemoved, &Broadcast);
            WriteKvtSettings(Frame);
            Frame->LogFormat(DRVUILOG_PROGRAM, u"Server.BroadcastEvent: RES=%d", Broadcast);
            if (!(CredKeepMask() & KeepCredentialsOnDisconnect))
                DeleteServerCredentials(Frame, Server);
        }
    }
    // Both a completed and a failed removal pass here to release the store. Outcome is already
    // set, so reusing Result does not alter the return value.
    Store->Unprotect(&Result);
    return Outcome;
}

// The map a map-id event names, and the event's two log lines; What is
// "connect" or "disconnect".
HRESULT OpenNamedMap(ProtoFrame* Frame, LPARAM Value, const WCHAR* What, LvComPtr<IStore>& Store,
                     LvComPtr<IServer>& Server)
{
    if (FAILED(LoadedStore(Frame, Store)))
        return E_UNEXPECTED;
    if (FAILED(FindMap(Frame, Store.Get(), Value, Server)))
        return E_INVALIDARG;
    Frame->LogFormat(LogMaps, u"External %s detected for server map '%s'", What, NameOf(Server.Get()).c_str());
    Frame->LogFormat(LogMaps, u"DRVUISTATE: 0x%08X", Frame->GetFlags());
    return S_OK;
}

// The drive maps of the store whose letter a letter event names.
HRESULT MapsOfLetter(ProtoFrame* Frame, LPARAM Value, LvComPtr<IStore>& Store, std::vector<LvComPtr<IServer>>& Maps)
{
    // The low 16 bits are taken as a character, so 0x50 looks for P; the match below is exact,
    // without folding case.
    WCHAR Letter = (WCHAR)(Value & 0xFFFF);
    Frame->LogFormat(LogMaps, u"Device: Drive %c:", Letter);
    if (FAILED(LoadedStore(Frame, Store)))
        return E_UNEXPECTED;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        SHORT Type = 0;
        Server->get_FolderType(&Type);
        if (Type == 1 && LetterOf(Server) == Letter)
            Maps.emplace_back(Server);
        return true;
    });
    return S_OK;
}

}

HRESULT OnExternalConnect(ProtoFrame* Frame, LPARAM Value)
{
    LvComPtr<IStore> Store;
    if (IsMapId(Value)) {
        LvComPtr<IServer> Server;
        if (HRESULT Hr = OpenNamedMap(Frame, Value, u"connect", Store, Server); FAILED(Hr))
            return Hr;
        // The drive has been connected from outside, so a mount still pending for this map is
        // dropped.
        Frame->RemoveDeferredMount(Server.Get());
        WriteKvtSettings(Frame);
        // Only the map-id branch sets the connected flag; the letter branch stops at the deferred
        // mounts and the settings.
        Frame->MrxUpdateServerMapFlags(Server.Get(), 0, StateConnected, StateConnected, NULL, FALSE);
        return 0;
    }
    std::vector<LvComPtr<IServer>> Maps;
    if (FAILED(MapsOfLetter(Frame, Value, Store, Maps)))
        return E_UNEXPECTED;
    for (LvComPtr<IServer>& Server : Maps) {
        Frame->LogFormat(LogMaps, u"Connecting server map '%s'", NameOf(Server.Get()).c_str());
        Frame->RemoveDeferredMount(Server.Get());
        WriteKvtSettings(Frame);
    }
    return 1;
}

HRESULT OnExternalDisconnect(ProtoFrame* Frame, LPARAM Value)
{
    LvComPtr<IStore> Store;
    if (IsMapId(Value)) {
        LvComPtr<IServer> Server;
        if (HRESULT Hr = OpenNamedMap(Frame, Value, u"disconnect", Store, Server); FAILED(Hr))
            return Hr;
        // Tested before RemoveMap, because that clears the map's drive letter, which DriveGone
        // needs.
        if (!DriveGone(Frame, Server.Get(), NameOf(Server.Get())))
            return 1;
        return RemoveMap(Frame, Store.Get(), Server.Get());
    }
    std::vector<LvComPtr<IServer>> Maps;
    if (FAILED(MapsOfLetter(Frame, Value, Store, Maps)))
        return E_UNEXPECTED;
    // Removed after the walk, which the removals would disturb.
    for (LvComPtr<IServer>& Server : Maps) {
        std::u16string Name = NameOf(Server.Get());
        // A map that is still connected is passed over while the others with this letter are
        // handled.
        if (!DriveGone(Frame, Server.Get(), Name))
            continue;
        Frame->LogFormat(LogMaps, u"Disconnecting server map '%s'", Name.c_str());
        // Less is undone here than in RemoveMap: this branch makes no calls for search connectors,
        // library, credentials or settings.
        DisconnectServerFromMrx(Frame, Server.Get());
        Frame->RemoveDeferredMount(Server.Get());
        LONG Result = 0;
        if (SUCCEEDED(Store->Protect(&Result)) && Result == 0) {
            LONG Removed = 0;
            // Each map is saved on its own, so removals already saved stand when a later one
            // fails. Removed is reused to receive Save's result.
            if (SUCCEEDED(Store->Remove(Server.Get(), &Removed)) && Removed == 0)
                Store->Save(&Removed);
        }
        Store->Unprotect(&Result);
    }
    return 1;
}
