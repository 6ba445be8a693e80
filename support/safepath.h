// Local names made from server texts, and the paths built from them. A
// title becomes one component that cannot climb out of its folder, name a
// device or change when Windows trims it; a path counts as inside its root
// only when no link placed in the tree leads elsewhere. The bulk downloads
// and the mail-message assembly build every local path this way.
#pragma once

#include "support/wstring.h"

// The text as one component of a local path, in out (capacity characters
// with the terminator; out may be text): control characters and each of
// \ / : * ? " < > | become "_", and so does each trailing dot or blank (so
// "." and ".." cannot remain); a device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, CONIN$, CONOUT$, with or without an extension, in any case) gets a
// leading "_"; an empty text becomes "_". FALSE when the component does not
// fit, and out is then empty.
BOOL LocalName_SafeComponent(const WCHAR* text, WCHAR* out, int capacity);

// TRUE when the full form of path lies below the full form of root
// (compared ignoring case) and no entry between them that exists is a link
// (a reparse point): what is written at path lands inside root. The root
// itself is the caller's and is not looked at.
BOOL Path_StaysUnder(const WCHAR* path, const WCHAR* root);
