// The handler's members whose requests are not built yet: bulk tasks and
// item-object transfers. Each answers E_NOTIMPL.
#include "gatewayhandler.h"

// Waits for the bulk tasks.
HRESULT CGatewayHandler::InitiateBulkReplicate(LONG, VARIANT, LONG, BSTR, BSTR, BSTR, LONG, BSTR, BSTR, BSTR, LONG*)
{
    return E_NOTIMPL;
}
