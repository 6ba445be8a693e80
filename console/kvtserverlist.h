// The client's server list ("LVKVT\Servers") copied into the copy of the
// user's registry that low-integrity programs read: value by value and
// sub-key by sub-key, servers the source no longer has removed.
#pragma once

#include "support/productkeys.h"

// The Win32 error of the last step, 0 on success. Only the opening of the
// keys and the copy of "Count" end the copy early.
DWORD WriteKvtServerList(RegistryKeyHolder& Source, RegistryKeyHolder& Destination);
// The lists of one server key (items: "Licenses", "Locales"; properties:
// "UserInfo", "SDKProps"), each emptied in the destination first.
DWORD WriteKvtItemList(RegistryKeyHolder& Source, const WCHAR* Name, RegistryKeyHolder& Destination);
DWORD WriteKvtServerProps(RegistryKeyHolder& Source, const WCHAR* Name, RegistryKeyHolder& Destination);
// Every sub-key of Key with its tree.
DWORD ClearKvtSubKeys(RegistryKeyHolder& Key);
