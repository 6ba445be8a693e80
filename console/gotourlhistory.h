// The go-to-URL dialog's history of addresses under Preferences\GotoUrl:
// "URL-<n>" values counted by Count, the object titles under NameMaps
// named by their address. A combo box shows each entry as "'title' @address"
// when a title is known, else as the bare address.
#pragma once

#include "win32/win32.h"

#include <string>

class GotoUrlHistory {
public:
    // The history into the combo box's list, the first entry also into its
    // edit field, item 0 selected; the number of entries added.
    static int Load(HWND Combo);
    // The typed address first, then the list's entries in list order, each
    // address once, no more than MaxCount (20 below 1) in all; the new
    // Count, 0 with nothing written when the list cannot be counted.
    static DWORD Add(HWND Combo);
    // Count 0: the values stay but are no longer read.
    static void Clear();
};

// 1 when Text holds "://": Text then becomes the address alone (after a
// first "@", blanks trimmed, cut at its query) and Title, when asked for,
// the text before the "@" without blanks and single quotes around it.
int ParseGotoUrlEntry(std::u16string& Text, std::u16string* Title);

// The window's text, at most 511 characters.
void GetWindowTextString(HWND Window, std::u16string& Out);

// History value N's name, "URL-<n>".
std::u16string GotoUrlValueName(DWORD N);
// History value N cut at its query; empty when missing.
std::u16string GotoUrlAddress(DWORD N);
// The title kept for the address; empty when there is none.
std::u16string GotoUrlTitle(const std::u16string& Address);
std::u16string GotoUrlCutAtQuery(std::u16string Address);
