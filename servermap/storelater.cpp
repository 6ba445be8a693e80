// The store's selection dialog (servermap/selectdlg.h).
#include "servermap/selectdlg.h"

HRESULT CStore::DoSelectDialog(LONG lWnd, BSTR strTitle, BSTR strDescript, BSTR strHelpFile, LONG lHelpIndex,
                               LONG lFlags, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    CSelectDlg Dialog(this, (HWND)(LONG_PTR)lWnd, lFlags);
    Dialog.Title = strTitle != NULL ? SysAllocString(strTitle) : NULL;
    Dialog.Description = strDescript != NULL ? SysAllocString(strDescript) : NULL;
    Dialog.HelpFile = strHelpFile != NULL ? SysAllocString(strHelpFile) : NULL;
    Dialog.HelpIndex = lHelpIndex;
    if (lFlags & SelectShowOption)
        Dialog.Option = SelectOption;
    INT_PTR Result = Dialog.DoModal();
    if (Result == 2) {
        *pRes = StoreCancelled;
        return S_OK;
    }
    // A dialog that could not be shown, or its lists not made, chose nothing.
    if (Result != 1) {
        *pRes = -1;
        return E_FAIL;
    }
    return Reset(pRes);
}
