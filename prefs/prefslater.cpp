// The parts of the program not built yet (prefslater.h): each refuses.
#include "prefs/prefslater.h"

HRESULT ResetGatewayCredentials() { return E_NOTIMPL; }

int ReviewServerProxySettings(HWND) { return 1; }
