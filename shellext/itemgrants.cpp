/*
 * Answers two questions about a server item: whether its server is read-only and whether the user
 * may write to it. Both go through the item's server, and the second then loads the access entries
 * and searches them for the user's number. The answers are plain BOOLs, so a failed call is folded
 * into one of them and callers cannot tell it apart.
 */
#include "shellext/itemgrants.h"

#include "support/comptr.h"

#include "lvservermap.h"

namespace {

constexpr LONG GrantWrite = 0x2;
constexpr LONG AccessEntries = 0x8000200;
constexpr LONG CoreAccessProps = 0x800 | 0x2000;

LvComPtr<IServer> ServerOf(IItemObj* item)
{
    LvComPtr<IDispatch> Object;
    LvComPtr<IServer> Server;
    if (SUCCEEDED(item->get_Server(Object.Put())) && Object)
        Object->QueryInterface(IID_IServer, Server.PutVoid());
    return Server;
}

}  // namespace

BOOL IsItemServerReadOnly(IItemObj* item)
{
    LvComPtr<IServer> Server = ServerOf(item);
    LONG ReadOnly = 0;
    return Server && SUCCEEDED(Server->get_ReadOnly(&ReadOnly)) && ReadOnly != 0;
}

BOOL UserHasWriteGrant(IItemObj* item)
{
    LvComPtr<IServer> Server = ServerOf(item);
    LONG User = 0;
    if (!Server || FAILED(Server->get_UserHandle(&User)) || User == 0)
        return FALSE;
    // These masks name what to leave out, so the complement is passed: only bits 0x800 and 0x2000
    // stay in.
    item->put_ExcludedCoreProps(~CoreAccessProps);
    item->put_ExcludedProps(0x0FFFFFFF);
    LONG Loaded = 0;
    // From here on a failure counts as a grant, unlike a missing server or user number above,
    // which gives FALSE.
    if (FAILED(item->LVLoadProps(&Loaded)) || Loaded != 0)
        return TRUE;
    LvComPtr<IDispatch> Listing;
    LvComPtr<IEnumObj> Entries;
    if (FAILED(item->EnumObjects(AccessEntries, Listing.Put())) || !Listing ||
        FAILED(Listing->QueryInterface(IID_IEnumObj, Entries.PutVoid())))
        return TRUE;
    LONG Result = 0;
    Entries->reset(&Result);
    // The last entry comes with the end status.
    for (BOOL More = TRUE; More;) {
        LvComPtr<IDispatch> Next;
        if (FAILED(Entries->Next(&Result, Next.Put())) || !Next)
            return TRUE;
        More = Result == 0;
        LvComPtr<IItemObj> Entry;
        // One entry of the user without the write bit decides: grants of 5 give FALSE, while 7
        // lets the search go on. Unreadable grants count as missing.
        LONG Number = 0, Grants = 0;
        if (SUCCEEDED(Next->QueryInterface(IID_IItemObj, Entry.PutVoid())) && SUCCEEDED(Entry->get_HandleNum(&Number)) &&
            Number == User && (FAILED(Entry->get_AccessControlGrants(&Grants)) || !(Grants & GrantWrite)))
            return FALSE;
    }
    return TRUE;
}
