// Menus from a module's menu templates, built on the menu objects.
#include "win32int.h"

namespace {
// Appends a template level to a menu; on failure what this call made is
// destroyed with the menu that holds it, and the menu calls' error stays.
bool AppendItems(HMENU Menu, const WIN32_MENU_ITEM* Items, UINT Count)
{
    for (UINT i = 0; i < Count; i++) {
        const WIN32_MENU_ITEM& Item = Items[i];
        // The default item is the menu's, not a flag AppendMenuW takes.
        UINT Flags = Item.Type | (Item.State & ~(UINT)MFS_DEFAULT);
        bool Done;
        if (Item.Popup) {
            HMENU Popup = CreatePopupMenu();
            if (Popup == NULL)
                return false;
            Done = AppendItems(Popup, Item.Items, Item.ItemCount) &&
                   AppendMenuW(Menu, Flags | MF_POPUP, (UINT_PTR)Popup, Item.Text);
            if (!Done) {
                DWORD Error = GetLastError();
                DestroyMenu(Popup);
                SetLastError(Error);
            }
        } else if (Item.Type & MFT_SEPARATOR) {
            Done = AppendMenuW(Menu, MF_SEPARATOR, 0, NULL);
        } else {
            Done = AppendMenuW(Menu, Flags | MF_STRING, Item.Id, Item.Text);
        }
        if (!Done || ((Item.State & MFS_DEFAULT) && !SetMenuDefaultItem(Menu, i, TRUE)))
            return false;
    }
    return true;
}
}

HMENU LoadMenuW(HINSTANCE hInstance, LPCWSTR lpMenuName)
{
    const WIN32_MENU_TEMPLATE* Template = Win32_FindMenuTemplate(hInstance, lpMenuName);
    if (Template == NULL)
        return NULL;
    HMENU Menu = CreateMenu();
    if (Menu == NULL)
        return NULL;
    if (!AppendItems(Menu, Template->Items, Template->ItemCount)) {
        DWORD Error = GetLastError();
        DestroyMenu(Menu);
        SetLastError(Error);
        return NULL;
    }
    return Menu;
}
