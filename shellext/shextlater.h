// What the shell extension does not do yet; each refuses plainly.
#pragma once

#include "win32/win32.h"

class PLvFolderDropMenuImpl;

// The copy with the check-in form: E_NOTIMPL, nothing copied.
HRESULT CopyWithCheckinForm(PLvFolderDropMenuImpl& menu);
