// Dialog templates as a module holds them: records that the resource
// compiler (tools/rc) writes from DIALOG and DIALOGEX statements and that
// the dialog manager reads, rather than the packed binary layout. Included
// by win32.h.
#pragma once

// A resource named by number in place of a name.
#define MAKEINTRESOURCEW(i) ((LPWSTR)(ULONG_PTR)((WORD)(i)))
#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)((WORD)(i)))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)

// One control; coordinates in dialog units from the top left corner of
// the dialog's client area.
typedef struct _WIN32_DIALOG_ITEM {
    // A class name: "Button", "Edit", "Static", "ListBox", "ScrollBar",
    // "ComboBox" for the statements and predefined classes (compare
    // ignoring case), or the name a CONTROL statement gives.
    LPCWSTR Class;
    // NULL for none, or MAKEINTRESOURCEW of a resource (an ICON's icon id).
    LPCWSTR Text;
    WORD Id;          // 0xFFFF for -1
    DWORD Style;      // WS_CHILD | WS_VISIBLE, the statement's defaults and the script's STYLE
    DWORD ExStyle;
    DWORD HelpId;     // DIALOGEX only
    short X, Y, Cx, Cy;
} WIN32_DIALOG_ITEM;

typedef struct _WIN32_DIALOG_TEMPLATE {
    WORD Id;          // resource id (0 for a template made in code)
    LANGID Language;
    BOOL Extended;    // DIALOGEX
    DWORD Style;      // DS_* | WS_*: DS_SETFONT with a FONT, WS_CAPTION with a CAPTION
    DWORD ExStyle;
    DWORD HelpId;
    short X, Y, Cx, Cy;  // the client area, in dialog units
    LPCWSTR Caption;  // NULL for none
    LPCWSTR Menu;     // MAKEINTRESOURCEW of a menu id, a menu name, or NULL
    LPCWSTR Class;    // a window class of the dialog itself, NULL for the dialog class
    LPCWSTR FontName; // NULL: no FONT statement (the system font)
    WORD FontSize;    // points
    WORD FontWeight;  // DIALOGEX; 0 otherwise
    BYTE FontItalic;
    BYTE FontCharSet;
    const WIN32_DIALOG_ITEM* Items;
    UINT ItemCount;
} WIN32_DIALOG_TEMPLATE;

// The dialog template of a module (NULL: the program) by id
// (MAKEINTRESOURCEW) or name; NULL with ERROR_RESOURCE_NAME_NOT_FOUND. A
// template the module holds in several languages gives the first written.
const WIN32_DIALOG_TEMPLATE* Win32_FindDialogTemplate(HMODULE Module, LPCWSTR Name);

// Dialog base units in pixels at 96 dpi. Horizontal: 3/4 of the font's
// point size, vertical: 5/3 of it, each rounded (8 points: 6 x 13, 9
// points: 7 x 15); without a font the system font's 8 x 16.
void Win32_DialogBaseUnits(const WIN32_DIALOG_TEMPLATE* Template, int* CxChar, int* CyChar);
// Dialog units to pixels as MapDialogRect converts them: left and right
// times CxChar / 4, top and bottom times CyChar / 8, rounded half away
// from zero.
void Win32_DialogUnitsToPixels(const WIN32_DIALOG_TEMPLATE* Template, RECT* Rect);
