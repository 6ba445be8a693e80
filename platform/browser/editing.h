// The edited page (the host's DISPID_AMBIENT_USERMODE FALSE): the caret
// and the selection in one text node of the page, typed text and the keys
// that move and delete there, and the CGID_MSHTML commands the document
// answers through IOleCommandTarget (mshtmhst.h lists them).
#pragma once

#include "dom.h"
#include "mshtmhst.h"

// A typed character (WM_CHAR: Backspace deletes, Return breaks the line)
// and a key (WM_KEYDOWN: Left, Right, Home and End move, with Shift held
// they select; Delete deletes): false when the page is not edited or the
// key does nothing there.
bool Html_EditChar(HtmlTree& Tree, char16_t Char);
bool Html_EditKey(HtmlTree& Tree, WPARAM Key);

HRESULT Html_EditQueryStatus(HtmlTree& Tree, const GUID* Group, ULONG Count, OLECMD* Commands);
// Owner: the window the hyperlink dialog and the clipboard belong to.
HRESULT Html_EditExec(HtmlTree& Tree, const GUID* Group, DWORD Id, DWORD Option, VARIANT* In, VARIANT* Out,
                      HWND Owner);
