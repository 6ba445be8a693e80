// What the web check-in library does not build yet refuses plainly:
// asking the server for its language list (the form's locale then comes
// from the user's settings).
#include "webcheckin/formlocation.h"

HRESULT QueryServerLocales(IServer* server) { return E_NOTIMPL; }
