// The version of the server an item's properties follow.
#include "itemobj.h"

#include "support/dispatch.h"

namespace {
// What an item assumes of a server it is not bound to.
constexpr DWORD UnboundServerVersion = 0x30000;
}

DWORD CItemObj::GetServerVersion(CItemObj* item, LONG* revision)
{
    DWORD Version = UnboundServerVersion;
    IDispatch* Server = NULL;
    LONG Error = 0;
    if ((item->m_server == NULL && item->m_serverMapId == 0) || FAILED(GetServerMap(item, &Server, &Error)) ||
        Server == NULL)
        return Version;
    VARIANT Value;
    VariantInit(&Value);
    if (SUCCEEDED(Dispatch_GetProperty(Server, u"Version", &Value)) &&
        SUCCEEDED(VariantChangeType(&Value, &Value, 0, VT_I4)))
        Version = (DWORD)Value.lVal;
    VariantClear(&Value);
    if (revision != NULL && SUCCEEDED(Dispatch_GetProperty(Server, u"Revision", &Value)) &&
        SUCCEEDED(VariantChangeType(&Value, &Value, 0, VT_I4)))
        *revision = Value.lVal;
    VariantClear(&Value);
    Server->Release();
    return Version;
}
