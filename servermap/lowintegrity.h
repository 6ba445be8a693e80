// The copy of the user's block that low-integrity processes open: the maps
// without their secrets.
#pragma once

#include "win32/win32.h"

// Copies the block at source (sourceSize bytes) into target (targetSize
// bytes) with every map's AuthToken and web logon credential emptied and
// their bytes zeroed. E_UNEXPECTED for a source whose chain does not hold,
// DISP_E_BUFFERTOOSMALL when its maps do not fit the target; the target is
// then left as it was.
HRESULT ServerMapBlock_CopyWithoutSecrets(const BYTE* source, DWORD sourceSize, BYTE* target, DWORD targetSize);
