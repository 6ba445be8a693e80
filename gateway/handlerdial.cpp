// The handler's dial-up control: going online and offline. Each answers
// E_NOTIMPL until the module's dial-up is in.
#include "gatewayhandler.h"

HRESULT CGatewayHandler::GoOnline(VARIANT*, VARIANT*, VARIANT*, LONG*) { return E_NOTIMPL; }

HRESULT CGatewayHandler::GoOffline(VARIANT*, VARIANT*, VARIANT*, LONG*) { return E_NOTIMPL; }
