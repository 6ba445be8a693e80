// The clipboard: one per user session, shared by every process of the user
// and by none of another user's. Its contents live in the user's folder of
// shared window state (<root>/win/<uid>/clipboard, mode 0600); a process
// holds it open through a lock beside it. The OLE clipboard puts a data
// object on it: its formats are listed at once and rendered into the
// session when the object is flushed or when its process ends; until then
// only the owner's process reads them.
#pragma once

#include "dataobject.h"

#define ERROR_CLIPBOARD_NOT_OPEN 1418L

#define CLIPBRD_E_CANT_OPEN ((HRESULT)0x800401D0L)
#define CLIPBRD_E_CANT_EMPTY ((HRESULT)0x800401D1L)
#define CLIPBRD_E_CANT_SET ((HRESULT)0x800401D2L)
#define CLIPBRD_E_BAD_DATA ((HRESULT)0x800401D3L)
#define CLIPBRD_E_CANT_CLOSE ((HRESULT)0x800401D4L)

// Fails at once (ERROR_ACCESS_DENIED) while another thread or process has
// it open; the opening thread may open it again.
BOOL OpenClipboard(HWND hWndNewOwner);
BOOL CloseClipboard();
// Makes the opener's window the owner of an empty clipboard.
BOOL EmptyClipboard();
// The clipboard takes hMem: a bitmap for CF_BITMAP, global memory for any
// other format but the other drawing objects' (CF_PALETTE, CF_METAFILEPICT,
// CF_ENHMETAFILE), which give ERROR_INVALID_PARAMETER, as does delayed
// rendering (hMem NULL).
HANDLE SetClipboardData(UINT uFormat, HANDLE hMem);
// What the clipboard owns until its contents change: the same handle each
// time it is asked for, a bitmap (a DIB section in another process) for
// CF_BITMAP, else global memory. ERROR_NOT_FOUND for a format it does not
// hold at index -1 (a virtual file's contents are read through
// OleGetClipboard), or one that only the owner's process can render yet.
HANDLE GetClipboardData(UINT uFormat);
// The formats in the order they were set; 0 after the last (last error 0).
UINT EnumClipboardFormats(UINT format);
// These two need not have the clipboard open.
BOOL IsClipboardFormatAvailable(UINT format);
int CountClipboardFormats();
// Counts every change of the session's contents; 0 before the first.
DWORD GetClipboardSequenceNumber();
// The owner's window while its process lives, else NULL.
HWND GetClipboardOwner();

// NULL empties the clipboard.
HRESULT OleSetClipboard(IDataObject* pDataObj);
// The object on the clipboard in its own process; elsewhere an object over
// the session's rendered formats.
HRESULT OleGetClipboard(IDataObject** ppDataObj);
// Renders the object's formats into the session and lets the object go.
HRESULT OleFlushClipboard();
// S_OK while the object is the one this process put on the clipboard.
HRESULT OleIsCurrentClipboard(IDataObject* pDataObj);
