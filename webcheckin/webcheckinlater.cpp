// What the web check-in library does not build yet refuses plainly: the
// form scripts' toolbox, and asking the server for its language list (the
// form's locale then comes from the user's settings).
#include "webcheckin/formlocation.h"
#include "webcheckin/toolbox.h"

HRESULT ToolBox_Create(IToolBox** out)
{
    if (out != NULL)
        *out = NULL;
    return E_NOTIMPL;
}

HRESULT QueryServerLocales(IServer* server) { return E_NOTIMPL; }
