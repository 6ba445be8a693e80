// The single sign-on credentials the gateway keeps for the drive maps,
// removed when the user leaves integrated logon.
#pragma once

#include "win32/win32.h"

// The ".SM" credential of every drive map whose web authentication method
// is single sign-on; other maps and methods keep theirs. E_UNEXPECTED
// without a store; a store that does not load deletes nothing.
HRESULT ResetGatewayCredentials();
