/*
 * Small helpers that load menu templates and pictures, build captions and result texts, stamp file
 * times and match paths against base folders. They keep no state between calls beyond the folder
 * list inside BaseFolderList. Menus and bitmaps handed out belong to the caller, who must destroy
 * them.
 */
#include "shellext/commandshared.h"

#include "support/fileholder.h"
#include "support/resstring.h"

#include "gdi/gdi.h"

#include <cstring>

namespace {

constexpr UINT StrCaption = 99;
constexpr UINT StrUnknownFileOperation = 1144;

// Result codes of a file operation and their texts.
const struct {
    int code;
    UINT text;
} FileOperationTexts[] = {
    {113, 1119},   {114, 1120},  {115, 1121}, {116, 1122},     {117, 1123},     {118, 1124}, {120, 1125},
    {121, 1126},   {122, 1127},  {124, 1128}, {125, 1129},     {126, 1130},     {128, 1131}, {129, 1132},
    {130, 1133},   {131, 1134},  {132, 1135}, {133, 1136},     {134, 1137},     {135, 1138}, {136, 1139},
    {183, 1140},   {1026, 1141}, {0x10000, 1142}, {0x10074, 1143},
};

}  // namespace

HRESULT LoadContextSubMenu(HINSTANCE module, UINT id, HMENU* submenu)
{
    *submenu = NULL;
    HMENU Menu = LoadMenuW(module, MAKEINTRESOURCEW(id));
    if (Menu == NULL)
        return HRESULT_FROM_WIN32(GetLastError());
    HMENU Popup = GetSubMenu(Menu, 0);
    if (Popup == NULL) {
        DWORD Error = GetLastError();
        DestroyMenu(Menu);
        // A last error of 0 would turn into S_OK with no popup, so an invalid-menu error stands in
        // for it.
        return HRESULT_FROM_WIN32(Error != 0 ? Error : ERROR_INVALID_MENU_HANDLE);
    }
    HRESULT Hr = S_OK;
    // Destroying a menu destroys its submenus too, so the popup is detached first; RemoveMenu
    // leaves it alive.
    if (!RemoveMenu(Menu, 0, MF_BYPOSITION))
        Hr = HRESULT_FROM_WIN32(GetLastError());
    DestroyMenu(Menu);
    *submenu = Popup;
    return Hr;
}

HBITMAP SetMenuItemBitmap(HMENU menu, UINT command, HINSTANCE module, UINT bitmap)
{
    HBITMAP Bitmap = (HBITMAP)LoadImageW(module, MAKEINTRESOURCEW(bitmap), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    if (Bitmap == NULL)
        return NULL;
    MENUITEMINFOW Item = {};
    Item.cbSize = sizeof Item;
    Item.fMask = MIIM_BITMAP;
    Item.hbmpItem = Bitmap;
    // The bitmap is returned even if the menu lacks the command, so the caller still has it to
    // delete.
    SetMenuItemInfoW(menu, command, FALSE, &Item);
    return Bitmap;
}

PlvMessageboxCaption::PlvMessageboxCaption(UINT id)
{
    TResString Caption(StrCaption), Text(id);
    Assign(Caption.GetText() != NULL ? Caption.GetText() : u"");
    Append(u" - ");
    Append(Text.GetText() != NULL ? Text.GetText() : u"");
}

DWORD SetFileTimes(const WCHAR* path, const FILETIME* creation, const FILETIME* lastWrite)
{
    // Attribute access is enough to set times, and full sharing lets the open succeed beside other
    // programs that share the file. The zero flags rule out folders.
    LvFileHandle File(CreateFileW(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  NULL, OPEN_EXISTING, 0, NULL));
    if (!File.IsValid())
        return GetLastError();
    // A NULL creation or last-write pointer leaves that time as it is.
    return SetFileTime(File.Get(), creation, NULL, lastWrite) ? 0 : GetLastError();
}

int BaseFolderList::FindPrefix(const WCHAR* path) const
{
    size_t Length = wcslen(path);
    for (size_t I = 0; I < m_folders.size(); I++) {
        const std::u16string& Folder = m_folders[I];
        // "P:\Docs" matches "P:\Docs\a.txt" but neither "P:\Docs2\a.txt" nor "P:\Docs" itself; the
        // length test keeps the backslash lookup inside the path.
        if (Folder.size() < Length && _wcsnicmp(path, Folder.c_str(), Folder.size()) == 0 &&
            path[Folder.size()] == u'\\')
            return (int)I;
    }
    return -1;
}

int IsMenuCodeSet(UINT code) { return code != 0 ? 1 : 0; }

void MapCommandMessage(int result, WString& text)
{
    for (const auto& Entry : FileOperationTexts) {
        if (Entry.code == result) {
            TResString Text(Entry.text);
            text.Assign(Text.GetText() != NULL ? Text.GetText() : u"");
            return;
        }
    }
    // Codes without a row, 0 among them, get the general text with the number filled in.
    TResString Text(0);
    Text.Format(StrUnknownFileOperation, (unsigned)result);
    text.Assign(Text.GetText() != NULL ? Text.GetText() : u"");
}
