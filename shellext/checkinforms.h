// The check-in forms of the web check-in library around the shell
// extension's commands: the forms that make a collection or take new
// files, the document check-in of one local file, and the version dialog
// that takes a comment for a server document.
#pragma once

#include "support/comptr.h"

#include "itemcat.h"
#include "lvservermap.h"

#include "win32/win32.h"

#include <vector>

// Form results of the check-in service.
constexpr LONG CheckinFormDone = 2;
constexpr LONG CheckinFormCancelled = -1;
// The dialog's Options bit: another program takes the check-in over.
constexpr LONG CheckinDelegatedOption = 0x10000;

// Command 8: a collection made through the "NewObject" form in the folder:
// 0 made, 1 nothing made, 0x80070013 read-only server, E_ABORT, E_FAIL,
// E_UNEXPECTED or the failing call's result.
HRESULT CmdCreateCollection(HWND owner, IServer* server, IItemObj* folder);
// The "AddFile" form for new documents in the folder: 0 with the new file
// items in items, 1 nothing to add, E_ABORT, E_FAIL, E_UNEXPECTED or the
// failing call's result.
HRESULT RunAddFileForm(HWND owner, IServer* server, IItemObj* folder, IEnumObj** items);
// The "DocCheckin" task for one local file as a new document of the
// folder: 0 done, 1 nothing done, E_ABORT, E_FAIL, E_UNEXPECTED or the
// failing call's result. The new item into created when asked.
HRESULT RunDocCheckin(HWND owner, IServer* server, IItemObj* folder, const WCHAR* title, const WCHAR* localPath,
                      IItemObj** created = NULL);
// The document check-in dialog for the item: 0 confirmed, 1 taken over by
// another program, E_ABORT cancelled, or the dialog's creation failure.
HRESULT CheckinWithForm(HWND owner, IServer* server, const WCHAR* filePath, IItemObj* item);
// The same dialog on the item's own server and Name: 1 when confirmed.
int OpenDocCheckinUI(IItemObj* item, HWND owner);
// The dialog for the first of the items; its comment goes to the others:
// 0, 1 taken over, E_ABORT cancelled, E_UNEXPECTED without the dialog.
HRESULT OpenVersionCheckinUI(const std::vector<LvComPtr<IItemObj>>& items, HWND owner, IServer* server);
// The first item's Comment on every other document that is on the server.
void CopyCommentToItems(IItemObj* first, const std::vector<LvComPtr<IItemObj>>& items);

// The items of an enumeration in its order.
std::vector<LvComPtr<IItemObj>> EnumItems(IEnumObj* items);
