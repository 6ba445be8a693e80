// Name conflicts before a creation, upload, copy or move, and the
// file-name helpers of creation and mail handling.
#pragma once

#include "items/itemobj.h"

// The resolver's
// action for the item against the destination's (or the parent's)
// children: options 0x1 force a rename, 0x2 a replace. Action 0 with
// S_OK when there is no container to look into; the item's gateway
// mode loses 0x400 and 0x20000 in every case.
HRESULT ResolveNameConflict(CItemObj* item, LONG mode, DWORD options, IItemObj* destination, LONG* action);

// The list the resolver looks into; E_HANDLE without a container.
HRESULT GetConflictCandidates(IItemObj* destination, CItemObj* item, IDispatch** list);

// The item's extension (16 characters at most) against text, ignoring
// case; -1 when it has none.
int CompareFileName(CItemObj* item, const WCHAR* text);

// The local file's extension (fromLocalFile), else the one of the MIME
// type: 0, or E_INVALIDARG when there is none of at least two characters.
HRESULT GetContentExtension(WString& text, CItemObj* item, int maxLength, bool fromLocalFile);

// A local file name for an item without a usable file: 0 from a
// new-file template, 1 with an existing or one-byte temporary file,
// E_FAIL when none could be made.
HRESULT EnsureLocalFileName(CItemObj* item);
