// Shell_MergeMenus (shell.h), over the menu calls of the platform.
#include "shell/shell.h"

#include <algorithm>

namespace {
// Copies one menu's items into another at a given position, shifting command ids by an offset and
// leaving out those above a limit. Shell_MergeMenus walks the top level and tidies separators;
// CopyItem and CopySubmenu call each other to rebuild nested popups. One Merge goes by reference
// through the recursion, so its highest id covers the adjusted ids of nested levels too.
struct Merge {
    UINT Adjust;
    UINT Max;
    ULONG Flags;
    UINT Highest;    // one more than the highest id merged
};

bool IsSeparator(HMENU Menu, UINT Position)
{
    // A popup's item count can look like the separator bit: 8 items give 8 << 8 = 0x0800, which is
    // MF_SEPARATOR. Hence the MF_POPUP test.
    UINT State = GetMenuState(Menu, Position, MF_BYPOSITION);
    return State != (UINT)-1 && (State & MF_SEPARATOR) != 0 && (State & MF_POPUP) == 0;
}

HMENU CopySubmenu(HMENU Source, Merge& M, bool AdjustIds);

// The item just inserted at Position of Target shows Bitmap too; the
// bitmap stays its owner's, as an item's bitmap always does.
bool WithBitmap(HMENU Target, UINT Position, BOOL Inserted, HBITMAP Bitmap)
{
    if (!Inserted || Bitmap == NULL)
        return Inserted != FALSE;
    MENUITEMINFOW Info = {};
    Info.cbSize = sizeof Info;
    Info.fMask = MIIM_BITMAP;
    Info.hbmpItem = Bitmap;
    // CopySubmenu appends with position -1, which is brought down here to the last item, the one
    // just added.
    SetMenuItemInfoW(Target, std::min(Position, (UINT)GetMenuItemCount(Target) - 1), TRUE, &Info);
    return true;
}

// Inserts Source's item at Position of Target; false when it is left out.
bool CopyItem(HMENU Source, int Item, HMENU Target, UINT Position, Merge& M, bool AdjustIds)
{
    if (IsSeparator(Source, (UINT)Item))
        return InsertMenuW(Target, Position, MF_BYPOSITION | MF_SEPARATOR, 0, NULL) != FALSE;
    // A popup's state carries its item count above the low byte.
    UINT Flags = GetMenuState(Source, (UINT)Item, MF_BYPOSITION) &
                 (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_MENUBARBREAK | MF_MENUBREAK);
    // The first call only measures; the buffer needs one more character for the NUL.
    int Length = GetMenuStringW(Source, (UINT)Item, NULL, 0, MF_BYPOSITION);
    std::u16string Text((size_t)std::max(Length, 0) + 1, u'\0');
    GetMenuStringW(Source, (UINT)Item, Text.data(), (int)Text.size(), MF_BYPOSITION);
    Text.resize(wcslen(Text.c_str()));
    MENUITEMINFOW Info = {};
    Info.cbSize = sizeof Info;
    Info.fMask = MIIM_BITMAP;
    HBITMAP Bitmap = GetMenuItemInfoW(Source, (UINT)Item, TRUE, &Info) ? Info.hbmpItem : NULL;
    HMENU Sub = GetSubMenu(Source, Item);
    if (Sub != NULL) {
        // Ids inside a popup are shifted only if this level's are and the flag is set. Otherwise
        // they stay as they are and do not count towards Highest.
        HMENU Copy = CopySubmenu(Sub, M, AdjustIds && (M.Flags & MM_SUBMENUSHAVEIDS) != 0);
        if (Copy == NULL)
            return false;
        return WithBitmap(Target, Position,
                          InsertMenuW(Target, Position, MF_BYPOSITION | MF_POPUP | Flags, (UINT_PTR)Copy, Text.c_str()),
                          Bitmap);
    }
    UINT Id = GetMenuItemID(Source, Item);
    if (AdjustIds) {
        // With Adjust 100 and Max 200, id 100 becomes 200 and Highest 201, while id 101 is left
        // out.
        if (Id + M.Adjust > M.Max)
            return false;
        Id += M.Adjust;
        M.Highest = std::max(M.Highest, Id + 1);
    }
    return WithBitmap(Target, Position, InsertMenuW(Target, Position, MF_BYPOSITION | MF_STRING | Flags, Id, Text.c_str()),
                      Bitmap);
}

HMENU CopySubmenu(HMENU Source, Merge& M, bool AdjustIds)
{
    HMENU Copy = CreatePopupMenu();
    if (Copy == NULL)
        return NULL;
    // An item that is left out does not stop the copy, so a popup can end up with fewer items, or
    // none.
    for (int I = 0, N = GetMenuItemCount(Source); I < N; I++)
        CopyItem(Source, I, Copy, (UINT)-1, M, AdjustIds);
    return Copy;
}
}

UINT Shell_MergeMenus(HMENU hmDst, HMENU hmSrc, UINT uInsert, UINT uIDAdjust, UINT uIDAdjustMax, ULONG uFlags)
{
    Merge M = {uIDAdjust, uIDAdjustMax, uFlags, uIDAdjust};
    if (!IsMenu(hmDst) || !IsMenu(hmSrc))
        return M.Highest;
    UINT Count = (UINT)GetMenuItemCount(hmDst);
    // A position past the end, such as -1, appends.
    UINT At = std::min(uInsert, Count);
    UINT First = At;
    for (int I = 0, N = GetMenuItemCount(hmSrc); I < N; I++) {
        // At moves only when an item goes in, so At == First means nothing has been merged yet,
        // and At - 1 is read only after that test fails.
        bool Separator = IsSeparator(hmSrc, (UINT)I);
        // A separator at the start, after another, or (below) at the end goes.
        if (Separator && (uFlags & MM_DONTREMOVESEPS) == 0 && (At == First || IsSeparator(hmDst, At - 1)))
            continue;
        if (CopyItem(hmSrc, I, hmDst, At, M, true))
            At++;
    }
    if ((uFlags & MM_DONTREMOVESEPS) == 0 && At > First && IsSeparator(hmDst, At - 1))
        RemoveMenu(hmDst, --At, MF_BYPOSITION);
    // The separator goes above the merged block if the target has items there; for a block at the
    // very top it goes below, provided something follows.
    if ((uFlags & MM_ADDSEPARATOR) != 0 && At > First) {
        if (First > 0 && !IsSeparator(hmDst, First - 1))
            InsertMenuW(hmDst, First, MF_BYPOSITION | MF_SEPARATOR, 0, NULL);
        else if (First == 0 && At < (UINT)GetMenuItemCount(hmDst) && !IsSeparator(hmDst, At))
            InsertMenuW(hmDst, At, MF_BYPOSITION | MF_SEPARATOR, 0, NULL);
    }
    return M.Highest;
}
