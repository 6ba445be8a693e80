// What the map-server wizard's combo boxes offer from earlier input: the
// server addresses of the user's history, the administrators' and the
// installer's lists, and the user names entered before. Each list is a
// DWORD "Count" and strings "Item-%d" from 0.
#pragma once

#include "win32/win32.h"

// Fills the address box from the history (unless "DisallowUserSave" of the
// policy key is set), the policy and the installer lists and, when the
// default browser is Internet Explorer (unless "DontLoadIEHistory" is set),
// the servers of the browser's history: each address once, 64 at most once
// the browser's history is read.
void FillServerUrlCombo(HWND Combo);

namespace ServerHistory {
// S_OK written, S_FALSE already there (case ignored), E_NOTIMPL when saving
// is disallowed, E_FAIL when the registry refused a write. A full history
// (64) replaces its first item.
HRESULT Add(const WCHAR* Address);
}

namespace UserList {
// The saved names with item data 0 (unless saving names is disallowed),
// then "Guest" with item data 1.
void Fill(HWND Combo);
// The typed name first when it is new, then the box's non-guest names, at
// most "MaxCount" (20) in all; the number of names written.
int Save(HWND Combo);
}
