// The selection dialog comes with the dialogs of the server-map library;
// until then the store has no dialog to run and says so.
#include "servermap/store.h"

HRESULT CStore::DoSelectDialog(LONG lWnd, BSTR strTitle, BSTR strDescript, BSTR strHelpFile, LONG lHelpIndex,
                               LONG lFlags, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    *pRes = StoreNoServerObject;
    return E_NOTIMPL;
}
