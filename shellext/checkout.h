// The check-out-and-edit command: lock the document through the drive,
// prepare the work file, start the editor and tell the reflector which
// process edits which file. Also the reflector's alert record, which the
// lock overlay sends to announce a program.
#pragma once

#include "itemcat.h"

#include "win32/win32.h"

// The reflector's window, a message-only window.
#define PLV_REFLECTOR_CLASS u"PLVK2UMessageWnd"
#define PLV_REFLECTOR_TITLE u"Lumavault Drive Reflector"
constexpr ULONG_PTR PlvCopyDataAlert = 5;
// The alert record: the server map part, the event and the path.
constexpr size_t AlertServerName = 0;
constexpr size_t AlertProduct = 624;
constexpr size_t AlertEventSize = 1248;
constexpr size_t AlertChangeCode = 1252;
constexpr size_t AlertProcessId = 1256;
constexpr size_t AlertMapId = 1264;
constexpr size_t AlertObjectNumber = 1272;
constexpr size_t AlertTypeNumber = 1276;
constexpr size_t AlertPath = 1336;
constexpr size_t AlertFixedBytes = 1344;
constexpr ULONG AlertCheckedOut = 0x401;

// WM_COPYDATA (code 5, wParam the sender) of the record to the window: 1 when sent.
int SendCopyDataToWindow(const void* record, HWND target, DWORD length, HWND sender);
// The alert of path (a drive path, or "*..." sent as it is) to the
// reflector: 0 sent, E_FAIL not sent (no reflector), E_INVALIDARG a path
// that names no drive object, E_OUTOFMEMORY.
HRESULT PostToReflector(const WCHAR* path, HWND owner, DWORD processId, ULONG mapId);
// Whether the file's type has an "edit" command (or is listed in
// CommonSettings\WebCheckout "ForceEditVerb").
BOOL HasEditVerb(const WCHAR* path);
// Preferences\OfflineFiles "RedirectCheckout" is set.
BOOL IsCheckoutRedirected();
// Deletes a stale lock-owner file of an office application in the work
// folder: 0 deleted, 1 nothing to do, 0x80070002 none found, E_UNEXPECTED
// without WorkFiles, or the failure of a query or of the deletion.
HRESULT PrepareCheckoutWorkFile(IItemObj* item, const WCHAR* selection);
// 0 when the editor started (the lock stays with the user), else the
// failing step's code; a launch or preparation that fails gives the lock back.
HRESULT CmdCheckoutAndEdit(HWND owner, IItemObj* item, const WCHAR* path);
