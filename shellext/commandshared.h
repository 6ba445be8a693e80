// What the commands, menus and the offline library share: a context-menu
// template's popup, the message-box caption, a file's times set, the base
// folders of a walk, and the text of a file operation's result.
#pragma once

#include "support/wstring.h"

#include "win32/win32.h"

#include <string>
#include <vector>

// The first popup of menu id, detached from its template (destroyed).
HRESULT LoadContextSubMenu(HINSTANCE module, UINT id, HMENU* submenu);
// The module's bitmap resource as a DIB section, set as the picture of the
// menu's command: the bitmap, which stays the caller's, or NULL when it
// cannot be loaded.
HBITMAP SetMenuItemBitmap(HMENU menu, UINT command, HINSTANCE module, UINT bitmap);

// String 99 ("Lumavault Drive"), " - " and the text of the id.
class PlvMessageboxCaption : public WString {
public:
    explicit PlvMessageboxCaption(UINT id);
};

// The file's creation and last-write times (last access unchanged): 0 or
// the Windows error.
DWORD SetFileTimes(const WCHAR* path, const FILETIME* creation, const FILETIME* lastWrite);

class BaseFolderList {
public:
    void Add(const WCHAR* folder) { m_folders.emplace_back(folder); }
    // The first folder that begins the path (without case) and is followed
    // in it by a backslash; -1 when none.
    int FindPrefix(const WCHAR* path) const;

private:
    std::vector<std::u16string> m_folders;
};

// 1 for a menu code that is set, 0 for none.
int IsMenuCodeSet(UINT code);

// The text of a file operation's result code.
void MapCommandMessage(int result, WString& text);
