// The web addresses of server objects and the copy-URL command: the
// server's web-view pages or the item's own URL in its web form, with the
// title and line ends the user's options ask for, put on the clipboard.
#pragma once

#include "support/wstring.h"

#include "itemcat.h"

// CopyUrlOptions bits (Shift adds 0x30).
constexpr DWORD CopyUrlOwnUrl = 0x0001;
constexpr DWORD CopyUrlTitle = 0x0010;
constexpr DWORD CopyUrlNewline = 0x0020;
constexpr DWORD CopyUrlViewProps = 0x1000;

// Appends the item's URL to out: the Services (or ViewProps) page under
// baseUrl (the server's address when empty), or the item's own URL in the
// "lvweb/" form, with the encoded file name of a document when asked.
HRESULT BuildObjectUrl(BOOL servicesForm, IItemObj* item, WString& out, const WCHAR* baseUrl, BOOL withTitle,
                       BOOL withNewline, BOOL withFileName, BOOL viewProps);
// The item's text as the user's options (and the Shift key) choose it,
// appended to out.
HRESULT CmdCopyUrl(IItemObj* item, WString& out);
// The text on the clipboard as ANSI and as Unicode text: 0, E_OUTOFMEMORY,
// or E_UNEXPECTED when the clipboard cannot be opened or set.
HRESULT CopyTextToClipboard(const WCHAR* text);
