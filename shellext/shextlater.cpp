// What the shell extension does not do yet (shextlater.h).
#include "shellext/shextlater.h"

HRESULT CopyWithCheckinForm(PLvFolderDropMenuImpl&)
{
    return E_NOTIMPL;
}

HRESULT CmdCheckinOfflineFolder(HWND, const WCHAR*) { return E_NOTIMPL; }
HRESULT CmdCheckinOfflineFile(HWND, const WCHAR*) { return E_NOTIMPL; }
