// The tray menus' items as the frame's state and the server-map store give them.
#include "console/traymenus.h"

#include "console/menubitmaps.h"
#include "lvservermap.h"
#include "support/comptr.h"

#include <algorithm>

namespace {
// Fits a tray menu to the frame's flags and fills a popup with the servers read from the
// server-map store. The store is created through the frame, loaded, counted, reset and then walked
// with Next; the placeholder is deleted only once the count is known to be positive. Text copies
// the string properties out of each server, and the menu ids follow from the caller's BaseId.
constexpr UINT CmdLibrary = 15;
constexpr UINT CmdMapServer = 17;
constexpr UINT SearchBase = 300;

// A BSTR property of the server, "" when it has none.
std::u16string Text(IServer* Server, HRESULT (IServer::*Get)(BSTR*))
{
    BSTR Value = NULL;
    std::u16string Out;
    // The text is copied before SysFreeString releases the BSTR. Freeing NULL does nothing, so a
    // failed call needs no branch of its own.
    if (SUCCEEDED((Server->*Get)(&Value)) && Value != NULL)
        Out = Value;
    SysFreeString(Value);
    return Out;
}
}

int TrayMenus_EnableItems(DWORD Flags, HMENU Menu, int Mode)
{
    bool Library = (Flags & DRVUIFLAG_LIBRARIES) != 0;
    if (Mode == TRAYMENU_ENABLEFULL) {
        if (!Library)
            DeleteMenu(Menu, CmdLibrary, MF_BYCOMMAND);
    } else if (Mode == TRAYMENU_ENABLEDEFAULT) {
        if (!(Flags & DRVUIFLAG_DRIVESSTARTED))
            EnableMenuItem(Menu, CmdMapServer, MF_BYCOMMAND | MF_GRAYED);
        // The last item goes only when DeleteMenu really removed item 15, so a menu without that
        // item keeps its last entry.
        if (!Library && DeleteMenu(Menu, CmdLibrary, MF_BYCOMMAND)) {
            int Count = GetMenuItemCount(Menu);
            if (Count > 0)
                DeleteMenu(Menu, (UINT)(Count - 1), MF_BYPOSITION);
        }
    }
    return 0;
}

void TrayMenus_UpdateServerList(ProtoFrame* Frame, HMENU Menu, UINT BaseId, HBITMAP* Bitmaps, int Count,
                                const std::vector<LONG>& Offline)
{
    Frame->LogText(DRVUILOG_DETAIL, u"UpdateServerListMenu");
    LvComPtr<IStore> Store;
    LONG Length = 0;
    HRESULT Hr = Frame->CreateServerStoreObject(Store.Put());
    if (SUCCEEDED(Hr) && Store) {
        LONG Result = -1;
        Hr = Store->Load(&Result);
        Frame->LogFormat(DRVUILOG_DETAIL, u"Store.Load: HR=%X, RES=%d", Hr, Result);
        // Load must give both S_OK and a zero Result; otherwise Length stays 0 and the function
        // returns before it touches the menu.
        if (Hr == S_OK && Result == 0) {
            if (FAILED(Store->get_Length(&Length)))
                Length = 0;
            Frame->LogFormat(DRVUILOG_DETAIL, u"Store.Length: %d", Length);
        }
    }
    if (Length <= 0)
        return;
    WCHAR Placeholder[128] = {};
    GetMenuStringW(Menu, 0, Placeholder, 128, MF_BYPOSITION);
    Frame->LogFormat(DRVUILOG_DETAIL, u"GetMenuString(0): %s", Placeholder);
    BOOL Deleted = DeleteMenu(Menu, 0, MF_BYPOSITION);
    Frame->LogFormat(DRVUILOG_DETAIL, u"DeleteMenu(0): %d (Error %d)", Deleted, Deleted ? 0 : GetLastError());

    LONG Result = 0;
    Store->Reset(&Result);
    UINT Id = BaseId;
    UINT Position = 0;
    for (;;) {
        LvComPtr<IServer> Server;
        Result = 0;
        if (Store->Next(&Result, Server.Put()) != S_OK || !Server)
            break;
        SHORT Type = 0;
        // A server of another folder type uses up neither an id nor a position, because this
        // continue passes over the increments at the end of the loop.
        if (FAILED(Server->get_FolderType(&Type)) || Type != 1)
            continue;
        std::u16string Name = Text(Server.Get(), &IServer::get_Name);
        std::u16string Address = Text(Server.Get(), &IServer::get_LumavaultAddress);
        if (!Address.empty() && Name != u"(Unspecified)") {
            UINT Flags = MF_BYPOSITION | MF_STRING;
            if (BaseId == SearchBase && !(Frame->GetFlags() & DRVUIFLAG_SEARCHCONNECTOR))
                Flags |= MF_GRAYED;
            Frame->LogFormat(DRVUILOG_DETAIL, u"Server-%d: %s; %s; Flags=%X", Position, Name.c_str(), Address.c_str(),
                             Flags);
            InsertMenuW(Menu, Position, Flags, Id, Name.c_str());
            LONG WebAuth = 0, Instance = 0;
            Server->get_WWWAuth(&WebAuth);
            Server->get_InstanceId(&Instance);
            int Index = Address.compare(0, 5, u"https") == 0 ? 1 : WebAuth != 0 ? 2 : 0;
            // With Count 6, an offline https server moves from bitmap 1 to bitmap 4. With Count 4,
            // the test 4 < 4 fails and it keeps bitmap 1.
            if (Instance != 0 && std::find(Offline.begin(), Offline.end(), Instance) != Offline.end() &&
                Index + 3 < Count)
                Index += 3;
            if (Bitmaps != NULL && Index < Count)
                SetMenuItemBitmap(Menu, Id, FALSE, Bitmaps[Index]);
        } else {
            LONG Instance = 0;
            Server->get_InstanceId(&Instance);
            Frame->LogFormat(DRVUILOG_DETAIL, u"Skipping invalid map 0x%X: Name=%s; URL=%s", Instance, Name.c_str(),
                             Address.c_str());
        }
        Id++;
        Position++;
    }
}
