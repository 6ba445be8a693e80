// A module's resources beside its strings: dialog templates, menus and
// the binary resources (icons, cursors, accelerator tables), as records of
// a compiled resource script (tools/rc) or of a test. Included by win32.h.
#pragma once

#include "dlgtemplate.h"

// One item of a menu template. Type and State are the MF_* bits that
// AppendMenuW takes, which are the MFT_* and MFS_* values of a MENUEX:
// MENU's GRAYED is MF_GRAYED, INACTIVE MF_DISABLED, CHECKED MF_CHECKED,
// MENUBREAK, MENUBARBREAK and HELP (MFT_RIGHTJUSTIFY) go to Type.
typedef struct _WIN32_MENU_ITEM {
    LPCWSTR Text;     // NULL for a separator
    UINT Id;          // a MENU's popup has none
    UINT Type;        // MFT_*; MFT_SEPARATOR for a separator
    UINT State;       // MFS_*
    DWORD HelpId;     // a MENUEX popup's
    BOOL Popup;
    const struct _WIN32_MENU_ITEM* Items;  // a popup's items
    UINT ItemCount;
} WIN32_MENU_ITEM;

typedef struct _WIN32_MENU_TEMPLATE {
    WORD Id;
    LANGID Language;
    BOOL Extended;    // MENUEX
    const WIN32_MENU_ITEM* Items;
    UINT ItemCount;
} WIN32_MENU_TEMPLATE;

// A resource in the layout Windows gives it: an ICON statement is one
// RT_ICON per image of its file (a DIB with its AND mask, or a PNG) and an
// RT_GROUP_ICON under the statement's id, the file's directory with each
// image's id in place of its offset; a CURSOR statement likewise RT_CURSOR
// (the hot spot before the image) and RT_GROUP_CURSOR; an ACCELERATORS
// statement an RT_ACCELERATOR of 8-byte entries, the last flagged 0x80; a
// BITMAP statement an RT_BITMAP, its .bmp file from the info header on.
#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_ACCELERATOR MAKEINTRESOURCEW(9)
#define RT_GROUP_CURSOR MAKEINTRESOURCEW(12)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
typedef struct _WIN32_RESOURCE_DATA {
    WORD Type;    // RT_*
    WORD Id;
    LANGID Language;
    const BYTE* Data;
    DWORD Size;
} WIN32_RESOURCE_DATA;

// Everything a compiled script gives a module; a table may be empty.
typedef struct _WIN32_MODULE_RESOURCES {
    const WIN32_STRING_RESOURCE* Strings;
    UINT StringCount;
    const WIN32_DIALOG_TEMPLATE* Dialogs;
    UINT DialogCount;
    const WIN32_MENU_TEMPLATE* Menus;
    UINT MenuCount;
    const WIN32_RESOURCE_DATA* Data;
    UINT DataCount;
} WIN32_MODULE_RESOURCES;

// Makes a test's tables known under a module handle, as
// Win32_SetStringTable does for strings alone (that call keeps the other
// tables, this one replaces all; NULL removes them). The tables must stay
// valid while registered; a test reset drops them.
void Win32_SetModuleResources(HMODULE Module, const WIN32_MODULE_RESOURCES* Resources);

// The resources of a compiled resource script: one static object in the
// module registers them under the module's own handle for as long as the
// module is mapped, so that the loading calls find them in a program, in a
// library it links and in a module loaded by LoadLibraryW alike.
class Win32ModuleResources {
public:
    explicit Win32ModuleResources(const WIN32_MODULE_RESOURCES& Tables);
    ~Win32ModuleResources();
    Win32ModuleResources(const Win32ModuleResources&) = delete;
    Win32ModuleResources& operator=(const Win32ModuleResources&) = delete;

    HMODULE Module;    // NULL when the module could not be told
    WIN32_MODULE_RESOURCES Tables;
};

// The menu template of a module (NULL: the program) by id or name; NULL
// with ERROR_RESOURCE_NAME_NOT_FOUND.
const WIN32_MENU_TEMPLATE* Win32_FindMenuTemplate(HMODULE Module, LPCWSTR Name);
// A new menu bar holding the template's items, popups as popup menus of
// their own (a MENUEX popup's id and help id are not kept), the default
// item set; the caller destroys it. NULL with the last error of the
// template lookup or of the menu calls, leaving nothing behind.
HMENU LoadMenuW(HINSTANCE hInstance, LPCWSTR lpMenuName);

// The binary resource of a type (RT_*) and id or "#id" of a module (NULL:
// the program), the first language written; NULL with
// ERROR_RESOURCE_NAME_NOT_FOUND. The data stays while the module is mapped.
const WIN32_RESOURCE_DATA* Win32_FindResourceData(HMODULE Module, LPCWSTR Type, LPCWSTR Name);
// The id of a module's binary resource of a type by its position among
// those ids in ascending order, as Windows counts them; 0 past the last.
WORD Win32_ResourceIdAt(HMODULE Module, LPCWSTR Type, UINT Index);

// hInstance NULL: the system's icons and cursors, whose handle is their id
// and which have no pixels; a module's: LoadImageW at the system's size
// with LR_SHARED, so one handle per icon for the life of the process, the
// same on every call. NULL with ERROR_RESOURCE_NAME_NOT_FOUND for an id the
// module does not hold (a cursor is not found as an icon, nor the
// reverse), ERROR_INVALID_DATA for a resource that does not decode.
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
#define IDI_ERROR MAKEINTRESOURCEW(32513)
#define IDI_QUESTION MAKEINTRESOURCEW(32514)
#define IDI_WARNING MAKEINTRESOURCEW(32515)
#define IDI_INFORMATION MAKEINTRESOURCEW(32516)
#define IDI_WINLOGO MAKEINTRESOURCEW(32517)
#define IDI_SHIELD MAKEINTRESOURCEW(32518)
#define IDI_HAND IDI_ERROR
#define IDI_EXCLAMATION IDI_WARNING
#define IDI_ASTERISK IDI_INFORMATION
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_CROSS MAKEINTRESOURCEW(32515)
#define IDC_UPARROW MAKEINTRESOURCEW(32516)
#define IDC_SIZEALL MAKEINTRESOURCEW(32646)
#define IDC_NO MAKEINTRESOURCEW(32648)
#define IDC_HAND MAKEINTRESOURCEW(32649)
#define IDC_APPSTARTING MAKEINTRESOURCEW(32650)
#define IDC_HELP MAKEINTRESOURCEW(32651)
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);
// What an icon or cursor handle stands for: its id and module (NULL for
// the system's); 0 for a handle that no load gave.
WORD Win32_IconId(HICON Icon, HMODULE* Module);
// The resource an icon was made from, for every icon a module's resource
// gave (LoadIconW, LoadImageW, ExtractIconExW) and the copies made of it
// (CopyIcon, CopyImage): its id and module; 0 for any other icon.
WORD Win32_IconSource(HICON Icon, HMODULE* Module);
