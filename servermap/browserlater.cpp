// The browser's form dialog is not built yet: the routing pages it would
// show are refused plainly (status -202, "the dialog could not start").
#include "servermap/browserobject.h"

HRESULT CBrowser::RunFormDialog(const WCHAR* url, LONG* pRes)
{
    if (pRes != NULL)
        *pRes = BrowserFormFailed;
    return E_NOTIMPL;
}
