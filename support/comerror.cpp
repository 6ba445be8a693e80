#include "support/comerror.h"

void ThrowComError(HRESULT hr) { throw LvComError(FAILED(hr) ? hr : E_UNEXPECTED); }
