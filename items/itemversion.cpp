// The version of the server an item's properties follow.
#include "items/itembinding.h"
#include "items/itemobj.h"
#include "items/itemversion.h"

#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/variantholder.h"

namespace {
// What an item assumes of a server it is not bound to.
constexpr DWORD UnboundServerVersion = 0x30000;
}

DWORD GetServerVersion(CItemObj* item, LONG* revision)
{
    DWORD Version = UnboundServerVersion;
    LvComPtr<IDispatch> Server;
    LONG Error = 0;
    if ((item->m_server == NULL && item->m_serverMapId == 0) || FAILED(GetServerMap(item, Server.Put(), &Error)) ||
        Server.Get() == NULL)
        return Version;
    LvVariant Value;
    if (SUCCEEDED(Dispatch_GetProperty(Server.Get(), u"Version", Value.Get())) &&
        SUCCEEDED(VariantChangeType(Value.Get(), Value.Get(), 0, VT_I4)))
        Version = (DWORD)Value.Value.lVal;
    Value.Reset();
    if (revision != NULL && SUCCEEDED(Dispatch_GetProperty(Server.Get(), u"Revision", Value.Get())) &&
        SUCCEEDED(VariantChangeType(Value.Get(), Value.Get(), 0, VT_I4)))
        *revision = Value.Value.lVal;
    return Version;
}
