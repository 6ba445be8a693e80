// The pages' list view operations (listview.h).
#include "prefs/listview.h"

// Wraps four list view messages so that callers pass plain handles, indexes and strings instead of
// filling in an LVITEMW themselves.
int ListView_AddItem(HWND List, const WCHAR* Text)
{
    LVITEMW Item = {};
    Item.mask = LVIF_TEXT;
    // An index beyond the last item makes the control append the row.
    Item.iItem = 0x7FFFFFFF;
    Item.pszText = (LPWSTR)Text;
    return (int)SendMessageW(List, LVM_INSERTITEMW, 0, (LPARAM)&Item);
}

void ListView_SetText(HWND List, int Item, int Column, const WCHAR* Text)
{
    LVITEMW Sub = {};
    Sub.iSubItem = Column;
    Sub.pszText = (LPWSTR)Text;
    SendMessageW(List, LVM_SETITEMTEXTW, (WPARAM)Item, (LPARAM)&Sub);
}

WString ListView_Text(HWND List, int Item, int Column)
{
    // Cell text is cut to 1023 characters plus the NUL; the zeroed buffer gives an empty string
    // when nothing is copied.
    WCHAR Text[1024] = {};
    LVITEMW Sub = {};
    Sub.iSubItem = Column;
    Sub.pszText = Text;
    Sub.cchTextMax = 1024;
    SendMessageW(List, LVM_GETITEMTEXTW, (WPARAM)Item, (LPARAM)&Sub);
    return WString(Text);
}

int ListView_Next(HWND List, int Item, UINT Flags)
{
    return (int)SendMessageW(List, LVM_GETNEXTITEM, (WPARAM)Item, MAKELPARAM(Flags, 0));
}
