// The few list view operations the pages' lists share.
#pragma once

#include "support/wstring.h"
#include "win32/win32.h"

// A new item with its first column (at the end, or where the sorted list
// puts it); its index, -1 when it cannot be added.
int ListView_AddItem(HWND List, const WCHAR* Text);
void ListView_SetText(HWND List, int Item, int Column, const WCHAR* Text);
WString ListView_Text(HWND List, int Item, int Column);
// The first item after Item (-1: from the start) with the state flags.
int ListView_Next(HWND List, int Item, UINT Flags);
