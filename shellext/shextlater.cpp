// What the shell extension does not do yet (shextlater.h).
#include "shellext/shextlater.h"

HRESULT CopyWithCheckinForm(PLvFolderDropMenuImpl&)
{
    return E_NOTIMPL;
}
