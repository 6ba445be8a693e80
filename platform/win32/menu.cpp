// Menus: records of this process, each a list of items (a text or a
// separator, a command or a submenu, and its MF_* state), and the popup
// menu a person chooses from (the test's player choosing for him).
#include "answerscript.h"
#include "dialogint.h"

#include "nt/nttest.h"

#include <map>

namespace {
// Keeps menus in a table from handle value to item list and serves the Win32 menu calls from it. A
// submenu is an item with MF_POPUP whose Id is the key of another table entry, so Find and Locate
// follow a tree from entry to entry. The exported calls look an item up under MenuLock and read or
// change it in place, while the inner helpers expect the lock to be held already. TrackPopupMenuEx
// draws nothing: it records a text description of the menu, gets a path of item texts from the
// player and turns that path into a command with Choose.
struct MenuItem {
    std::u16string Text;
    UINT_PTR Id = 0;    // the command, or the submenu's handle
    UINT Flags = 0;     // MF_POPUP, MF_SEPARATOR, MF_CHECKED, MF_GRAYED, MF_DISABLED, MF_DEFAULT, ...
    HBITMAP Bitmap = nullptr;
    ULONG_PTR Data = 0;
};

struct Menu {
    bool Popup = false;
    std::vector<MenuItem> Items;
    // cbSize is filled in and the other members start at zero; ApplyInfo later changes only the
    // members that a caller's mask names.
    MENUINFO Info = {sizeof(MENUINFO)};
};

// A plain std::mutex, so a helper running under it must not call an exported menu function, which
// would lock it a second time on the same thread.
std::mutex MenuLock;
// std::map leaves the other entries where they are when one is added or erased, so a Menu* or
// MenuItem* into one menu survives the destruction of another.
std::map<ULONG_PTR, Menu> Menus;
// Counts up and does not go back when a menu is destroyed, so a stale handle finds nothing instead
// of a newer menu, until ResetMenus starts the count again.
ULONG_PTR NextMenu = 0x100;
std::vector<std::string> Shown;

void ResetMenus()
{
    std::lock_guard<std::mutex> Guard(MenuLock);
    Menus.clear();
    NextMenu = 0x100;
    Shown.clear();
}
// The comma expression registers ResetMenus while this constant is initialised; the value itself
// has no use.
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetMenus), true);

constexpr UINT StateBits = MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_DEFAULT | MF_HILITE;

// Under MenuLock.
Menu* Find(HMENU Handle)
{
    auto It = Menus.find((ULONG_PTR)Handle);
    return It != Menus.end() ? &It->second : nullptr;
}

// Under MenuLock: the item named by position or command (searched into
// submenus), with the menu holding it.
MenuItem* Locate(HMENU Handle, UINT Position, UINT Flags, Menu** Holder = nullptr, size_t* Index = nullptr)
{
    Menu* M = Find(Handle);
    if (M == nullptr)
        return nullptr;
    // A position counts in this one menu only, while a command is searched through the whole tree
    // below it.
    if (Flags & MF_BYPOSITION) {
        if (Position >= M->Items.size())
            return nullptr;
        if (Holder != nullptr)
            *Holder = M;
        if (Index != nullptr)
            *Index = Position;
        return &M->Items[Position];
    }
    for (size_t i = 0; i < M->Items.size(); i++) {
        MenuItem& I = M->Items[i];
        // The Id of a submenu item is a handle and is not compared with the command, so a search
        // by command can find items inside a submenu but not the item that opens it. With Exit (2)
        // after a submenu holding 10 and 11, searching for 11 gives the submenu as Holder and 1 as
        // Index.
        if (I.Flags & MF_POPUP) {
            if (MenuItem* Inner = Locate((HMENU)I.Id, Position, Flags, Holder, Index))
                return Inner;
        } else if (!(I.Flags & MF_SEPARATOR) && I.Id == Position) {
            if (Holder != nullptr)
                *Holder = M;
            if (Index != nullptr)
                *Index = i;
            // The pointer leads into the Items vector, so it is good only while MenuLock is held
            // and until that vector gains or loses an item.
            return &I;
        }
    }
    return nullptr;
}

MenuItem MakeItem(UINT Flags, UINT_PTR Id, LPCWSTR Text)
{
    MenuItem I;
    // MF_BYPOSITION tells how the caller named a place and is no property of the item, so it is
    // not stored.
    I.Flags = Flags & ~(UINT)MF_BYPOSITION;
    I.Id = Id;
    // For separators and owner-drawn items the text argument need not be a string, so it is not
    // read.
    if (!(Flags & (MF_SEPARATOR | MF_OWNERDRAW)) && Text != nullptr)
        I.Text = Text;
    return I;
}

// Under MenuLock: a menu and its submenus go.
void Destroy(ULONG_PTR Handle)
{
    auto It = Menus.find(Handle);
    if (It == Menus.end())
        return;
    // The submenu handles are copied out first because erasing the entry frees the items that hold
    // them. Erasing before the recursion also means that a menu reached a second time is no longer
    // found and ends the walk there.
    std::vector<ULONG_PTR> Subs;
    for (auto& I : It->second.Items)
        if (I.Flags & MF_POPUP)
            Subs.push_back(I.Id);
    Menus.erase(It);
    for (ULONG_PTR Sub : Subs)
        Destroy(Sub);
}

HMENU Create(bool Popup)
{
    std::lock_guard<std::mutex> Guard(MenuLock);
    ULONG_PTR Handle = NextMenu++;
    Menus[Handle].Popup = Popup;
    return (HMENU)Handle;
}

// Gives the text as a path must spell it: a '&' is dropped and the character after it kept, and a
// tab ends the text, which cuts off the shortcut. "R&&D\tF5" becomes "R&D". A '&' at the very end
// has nothing to mark and stays.
std::u16string WithoutMnemonic(const std::u16string& Text)
{
    std::u16string Out;
    for (size_t i = 0; i < Text.size(); i++) {
        if (Text[i] == u'&' && i + 1 < Text.size())
            i++;
        else if (Text[i] == u'\t')
            break;
        Out += Text[i];
    }
    return Out;
}

// Under MenuLock: the command of the item a path of texts names, 0 when
// there is none that a person could choose.
UINT_PTR Choose(HMENU Handle, const std::u16string& Path, std::string& Why)
{
    Menu* M = Find(Handle);
    if (M == nullptr)
        return 0;
    // The part before the first backslash is matched in this menu and the rest in the submenu it
    // names. Without a backslash Split is npos, and substr(0, npos) takes the whole path.
    size_t Split = Path.find(u'\\');
    std::u16string Head = Win_FoldName(Path.substr(0, Split));
    for (MenuItem& I : M->Items) {
        // Both sides go through Win_FoldName before the comparison. The first item that matches
        // decides, even if a later one has the same text.
        if ((I.Flags & MF_SEPARATOR) || Win_FoldName(WithoutMnemonic(I.Text)) != Head)
            continue;
        // Only this case fills Why, so the caller can tell a disabled item from one that was not
        // found. A disabled submenu stops the path here too.
        if (I.Flags & (MF_GRAYED | MF_DISABLED)) {
            Why = "menu item \"" + Win32_Narrow(I.Text) + "\" is disabled";
            return 0;
        }
        // A path has to end on a command: one that stops at a submenu gives 0, and so does one
        // that goes on after a command.
        if (I.Flags & MF_POPUP)
            return Split == std::u16string::npos ? 0 : Choose((HMENU)I.Id, Path.substr(Split + 1), Why);
        return Split == std::u16string::npos ? I.Id : 0;
    }
    return 0;
}

// Needs MenuLock. Writes one line per item, such as "&Paste" 7 disabled, and puts a submenu's
// lines below its item, indented by two more spaces. The text keeps its '&' marks, unlike the
// texts in a path. An unknown handle gives an empty string.
std::string Describe(HMENU Handle, const std::string& Indent)
{
    std::string Out;
    Menu* M = Find(Handle);
    if (M == nullptr)
        return Out;
    for (MenuItem& I : M->Items) {
        if (I.Flags & MF_SEPARATOR) {
            Out += Indent + "----\n";
            continue;
        }
        Out += Indent + "\"" + Win32_Narrow(I.Text) + "\"";
        if (!(I.Flags & MF_POPUP))
            Out += " " + std::to_string(I.Id);
        if (I.Flags & (MF_GRAYED | MF_DISABLED))
            Out += " disabled";
        if (I.Flags & MF_CHECKED)
            Out += (I.Flags & MFT_RADIOCHECK) ? " radio" : " checked";
        if (I.Bitmap != nullptr)
            Out += " bitmap";
        Out += "\n";
        if (I.Flags & MF_POPUP)
            Out += Describe((HMENU)I.Id, Indent + "  ");
    }
    return Out;
}
}

HMENU CreateMenu() { return Create(false); }

HMENU CreatePopupMenu() { return Create(true); }

BOOL DestroyMenu(HMENU hMenu)
{
    std::lock_guard<std::mutex> Guard(MenuLock);
    if (Find(hMenu) == nullptr)
        return Win32_Fail(ERROR_INVALID_MENU_HANDLE);
    Destroy((ULONG_PTR)hMenu);
    return TRUE;
}

BOOL IsMenu(HMENU hMenu)
{
    std::lock_guard<std::mutex> Guard(MenuLock);
    return Find(hMenu) != nullptr;
}

BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem)
{
    // No position reaches (UINT)-1, so InsertMenuW falls through to the end of the list. The lock
    // is left to InsertMenuW, as it cannot be taken twice.
    return InsertMenuW(hMenu, (UINT)-1, uFlags | MF_BYPOSITION, uIDNewItem, lpNewItem);
}

BOOL InsertMenuW(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem)
{
    std::lock_guard<std::mutex> Guard(MenuLock);
    Menu* Holder = Find(hMenu);
    if (Holder == nullptr)
        return Win32_Fail(ERROR_INVALID_MENU_HANDLE);
    // The submenu must exist before it is attached, because its handle becomes the item's Id.
    if ((uFlags & MF_POPUP) && Find((HMENU)uIDNewItem) == nullptr)
        return Win32_Fail(ERROR_INVALID_MENU_HANDLE);
    size_t At = Holder->Items.size();
    if (!(uFlags & MF_BYPOSITION)) {
        // By command, the new item goes in front of the one found, in the menu that holds it,
        // which may be a submenu of hMenu. By position, a place past the end means append.
        Menu* Found = nullptr;
        size_t Index = 0;
        if (Locate(hMenu, uPosition, uFlags, &Found, &Index) == nullptr)
            return Win32_Fail(ERROR_MENU_ITEM_NOT_FOUND);
        Holder = Found;
        At = Index;
    } else if (uPosition < Holder->Items.size()) {
        At = uPosition;
    }
    Holder->Items.insert(Holder->Items.begin() + At, MakeItem(uFlags, uIDNewItem, lpNewItem));
    return TRUE;
}

BOOL ModifyMenuW(HMENU hMnu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem)
{
    std::lock_guard<std::mutex> Guard(MenuLock);
    MenuItem* I = Locate(hMnu, uPosition, uFlags);
    if (I == nullptr)
        return Win32_Fail(Find(hMnu) == nullptr ? ERROR_INVALID_MENU_HANDLE : ERROR_MENU_ITEM_NOT_FOUND);
    if ((I->Flags & MF_POPUP) && (!(uFlags & MF_POPUP) || (UINT_PTR)I->Id != uIDNewItem))
        Destroy(I->Id);
    *I = MakeItem(uFlags, uIDNewItem, lpNewItem);
    return TRUE;
}

namespace {
// Shared by RemoveMenu, which leaves a submenu alive so that it can be attached again, and
// DeleteMenu, which destroys it.
BOOL Remove(HMENU Handle, UINT Position, UINT Flags, bool DestroySub)
{
    std::lock_guard<std::mutex> Guard(MenuLock);
    Menu* Holder = nullptr;
    size_t Index = 0;
    MenuItem* I = Locate(Handle, Position, Flags, &Holder, &Index);
    if (I == nullptr)
        return Win32_Fail(Find(Handle) == nullptr ? ERROR_INVALID_MENU_HANDLE : ERROR_MENU_ITEM_NOT_FOUND);
    ULONG_PTR Sub = (I->Flags & MF_POPUP) ? I->Id : 0;
    Holder->Items.erase(Holder->Items.begin() + Index);
    if (DestroySub && Sub != 0)
        Destroy(Sub);
    return TRUE;
}
}

BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags) { return Remove(hMenu, uPosition, uFlags, false); }

BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags) { return Remove(hMenu, uPosition, uFlags, true); }

HMENU GetSubMenu(HMENU hMenu, int nPos)
{
    std::lock_guard<std::mutex> Guard(MenuLock);
    MenuItem* I = nPos >= 0 ? Locate(hMenu, (UINT)nPos, MF_BYPOSITION) : nullptr;
    // A bad position, an unknown menu and an item that is no submenu all give null, and no error
    // is set here.
    return I != nullptr && (I->Flags & MF_POPUP) ? (HMENU)I->Id : nullptr;
}

int GetMenuItemCount(HMENU hMenu)
{
    std::lock_guard<std::mutex> Guard(MenuLock);
    Menu* M = Find(hMenu);
    if (M == nullptr) {
        Win32_Fail(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    return (int)M->Items.size();
}

UINT GetMenuItemID(HMENU hMenu, int nPos)
{
    std::lock_guard<std::mutex> Guard(MenuLock);
    MenuItem* I = nPos >= 0 ? Locate(hMenu, (UINT)nPos, MF_BYPOSITION) : nullptr;
    // A submenu has no command, so it gives -1 like a missing item; a separator gives 0.
    if (I == nullptr || (I->Flags & MF_POPUP))
        return (UINT)-1;
    return (I->Flags & MF_SEPARATOR) ? 0 : (UINT)I->Id;
}

int GetMenuStringW(HMENU hMenu, UINT uIDItem, LPWSTR lpString, int cchMax, UINT flags)
{
    std::lock_guard<std::mutex> Guard(MenuLock);
    MenuItem* I = Locate(hMenu, uIDItem, flags);
    // The buffer is emptied before the lookup result is checked, so a caller that ignores the
    // return value reads an empty string.
    if (lpString != nullptr && cchMax > 0)
        lpString[0] = 0;
    if (I == nullptr)
        return 0;
    // Without a buffer the answer is the length needed, not counting the terminator.
    if (lpString == nullptr || cchMax <= 0)
        return (int)I->Text.size();
    // cchMax counts the terminator: "Paste" with cchMax 4 copies "Pas" and returns 3.
    int Count = (int)std::min<size_t>(I->Text.size(), (size_t)cchMax - 1);
    memcpy(lpString, I->Text.data(), Count * sizeof(WCHAR));
    lpString[Count] = 0;
    return Count;
}

UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags)
{
    std::lock_guard<std::mutex> Guard(MenuLock);
    MenuItem* I = Locate(hMenu, uId, uFlags);
    if (I == nullptr)
        return (UINT)-1;
    UINT State = I->Flags & (StateBits | MF_SEPARATOR | MF_POPUP | MF_MENUBREAK | MF_MENUBARBREAK);
    if (I->Flags & MF_POPUP) {
        Menu* Sub = Find((HMENU)I->Id);
        // For a submenu the second byte carries its number of items, so a submenu of 3 items with
        // no other state gives 0x310, where 0x10 is MF_POPUP.
        State |= (UINT)((Sub != nullptr ? Sub->Items.size() : 0) & 0xFF) << 8;
    }
    return State;
}

DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck)
{
    std::lock_guard<std::mutex> Guard(MenuLock);
    // uCheck serves twice, first for how the item is named (MF_BYPOSITION or not) and then for the
    // new check state.
    MenuItem* I = Locate(hMenu, uIDCheckItem, uCheck);
    if (I == nullptr)
        return (DWORD)-1;
    DWORD Old = I->Flags & MF_CHECKED;
    I->Flags = (I->Flags & ~(UINT)MF_CHECKED) | (uCheck & MF_CHECKED);
    return Old;
}

BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable)
{
    std::lock_guard<std::mutex> Guard(MenuLock);
    MenuItem* I = Locate(hMenu, uIDEnableItem, uEnable);
    if (I == nullptr)
        return -1;
    BOOL Old = (BOOL)(I->Flags & (MF_GRAYED | MF_DISABLED));
    // MF_ENABLED is 0, so passing it clears both bits; the old pair is what the caller gets back.
    I->Flags = (I->Flags & ~(UINT)(MF_GRAYED | MF_DISABLED)) | (uEnable & (MF_GRAYED | MF_DISABLED));
    return Old;
}

BOOL SetMenuDefaultItem(HMENU hMenu, UINT uItem, UINT fByPos)
{
    std::lock_guard<std::mutex> Guard(MenuLock);
    Menu* M = Find(hMenu);
    if (M == nullptr)
        return Win32_Fail(ERROR_INVALID_MENU_HANDLE);
    for (MenuItem& I : M->Items)
        I.Flags &= ~(UINT)MF_DEFAULT;
    // Taking the default away is done by now, because this menu's items were cleared above before
    // a new one is looked for.
    if (uItem == (UINT)-1)
        return TRUE;
    MenuItem* I = Locate(hMenu, uItem, fByPos ? MF_BYPOSITION : MF_BYCOMMAND);
    if (I == nullptr)
        return Win32_Fail(ERROR_MENU_ITEM_NOT_FOUND);
    I->Flags |= MF_DEFAULT;
    return TRUE;
}

namespace {
constexpr UINT ItemInfoMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING | MIIM_DATA | MIIM_FTYPE | MIIM_BITMAP;
constexpr UINT ItemStates = MFS_GRAYED | MFS_CHECKED | MFS_DEFAULT | MF_HILITE;
}

BOOL SetMenuItemInfoW(HMENU hmenu, UINT item, BOOL fByPositon, LPCMENUITEMINFOW lpmii)
{
    // MIIM_SUBMENU is accepted when reading but refused here, so a submenu cannot be exchanged
    // through this call. A mask bit outside the list fails the whole call before anything has
    // changed.
    if (lpmii == nullptr || lpmii->cbSize != sizeof(MENUITEMINFOW) ||
        (lpmii->fMask & ~(ItemInfoMask & ~(UINT)MIIM_SUBMENU)) != 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> Guard(MenuLock);
    MenuItem* I = Locate(hmenu, item, fByPositon ? MF_BYPOSITION : MF_BYCOMMAND);
    if (I == nullptr)
        return Win32_Fail(Find(hmenu) == nullptr ? ERROR_INVALID_MENU_HANDLE : ERROR_MENU_ITEM_NOT_FOUND);
    if (lpmii->fMask & MIIM_FTYPE)
        I->Flags = (I->Flags & ~(UINT)MF_SEPARATOR) | (lpmii->fType & MF_SEPARATOR);
    if (lpmii->fMask & MIIM_STATE)
        I->Flags = (I->Flags & ~ItemStates) | (lpmii->fState & ItemStates);
    // For a submenu item Id is the key of its menu; overwriting it would cut the submenu off, so
    // the new id is ignored.
    if ((lpmii->fMask & MIIM_ID) && !(I->Flags & MF_POPUP))
        I->Id = lpmii->wID;
    if (lpmii->fMask & MIIM_STRING)
        I->Text = lpmii->dwTypeData != nullptr ? lpmii->dwTypeData : u"";
    if (lpmii->fMask & MIIM_DATA)
        I->Data = lpmii->dwItemData;
    if (lpmii->fMask & MIIM_BITMAP)
        I->Bitmap = lpmii->hbmpItem;
    return TRUE;
}

BOOL GetMenuItemInfoW(HMENU hmenu, UINT item, BOOL fByPosition, LPMENUITEMINFOW lpmii)
{
    if (lpmii == nullptr || lpmii->cbSize != sizeof(MENUITEMINFOW) || (lpmii->fMask & ~ItemInfoMask) != 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> Guard(MenuLock);
    MenuItem* I = Locate(hmenu, item, fByPosition ? MF_BYPOSITION : MF_BYCOMMAND);
    if (I == nullptr)
        return Win32_Fail(Find(hmenu) == nullptr ? ERROR_INVALID_MENU_HANDLE : ERROR_MENU_ITEM_NOT_FOUND);
    if (lpmii->fMask & MIIM_FTYPE)
        lpmii->fType = I->Flags & MF_SEPARATOR;
    if (lpmii->fMask & MIIM_STATE)
        lpmii->fState = I->Flags & ItemStates;
    if (lpmii->fMask & MIIM_ID)
        lpmii->wID = (I->Flags & MF_POPUP) ? 0 : (UINT)I->Id;
    if (lpmii->fMask & MIIM_SUBMENU)
        lpmii->hSubMenu = (I->Flags & MF_POPUP) ? (HMENU)I->Id : nullptr;
    if (lpmii->fMask & MIIM_DATA)
        lpmii->dwItemData = I->Data;
    if (lpmii->fMask & MIIM_BITMAP)
        lpmii->hbmpItem = I->Bitmap;
    if (lpmii->fMask & MIIM_STRING) {
        // On entry cch is the room in the buffer with the terminator, on return the full text
        // length, even if the copy was cut. A caller can thus ask with a null dwTypeData first and
        // call again with cch + 1, as ItemsOf does for the snapshot.
        if (lpmii->dwTypeData != nullptr && lpmii->cch > 0) {
            size_t Count = std::min<size_t>(I->Text.size(), lpmii->cch - 1);
            memcpy(lpmii->dwTypeData, I->Text.data(), Count * sizeof(WCHAR));
            lpmii->dwTypeData[Count] = 0;
        }
        lpmii->cch = (UINT)I->Text.size();
    }
    return TRUE;
}

namespace {
// Under MenuLock.
void ApplyInfo(Menu& M, const MENUINFO& Given)
{
    if (Given.fMask & MIM_MAXHEIGHT)
        M.Info.cyMax = Given.cyMax;
    if (Given.fMask & MIM_BACKGROUND)
        M.Info.hbrBack = Given.hbrBack;
    if (Given.fMask & MIM_HELPID)
        M.Info.dwContextHelpID = Given.dwContextHelpID;
    if (Given.fMask & MIM_MENUDATA)
        M.Info.dwMenuData = Given.dwMenuData;
    if (Given.fMask & MIM_STYLE)
        M.Info.dwStyle = Given.dwStyle;
    if (!(Given.fMask & MIM_APPLYTOSUBMENUS))
        return;
    // Given is passed on unchanged, so MIM_APPLYTOSUBMENUS takes the same members down the whole
    // tree. A submenu that no longer exists is passed over.
    for (MenuItem& I : M.Items)
        if (I.Flags & MF_POPUP)
            if (Menu* Sub = Find((HMENU)I.Id))
                ApplyInfo(*Sub, Given);
}
}

BOOL SetMenuInfo(HMENU hmenu, LPCMENUINFO lpmi)
{
    if (lpmi == nullptr || lpmi->cbSize != sizeof(MENUINFO))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> Guard(MenuLock);
    Menu* M = Find(hmenu);
    if (M == nullptr)
        return Win32_Fail(ERROR_INVALID_MENU_HANDLE);
    ApplyInfo(*M, *lpmi);
    return TRUE;
}

BOOL GetMenuInfo(HMENU hmenu, LPMENUINFO lpmi)
{
    if (lpmi == nullptr || lpmi->cbSize != sizeof(MENUINFO))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> Guard(MenuLock);
    Menu* M = Find(hmenu);
    if (M == nullptr)
        return Win32_Fail(ERROR_INVALID_MENU_HANDLE);
    // Only the members asked for are written; the others keep what the caller had in them.
    DWORD Mask = lpmi->fMask;
    if (Mask & MIM_MAXHEIGHT)
        lpmi->cyMax = M->Info.cyMax;
    if (Mask & MIM_BACKGROUND)
        lpmi->hbrBack = M->Info.hbrBack;
    if (Mask & MIM_HELPID)
        lpmi->dwContextHelpID = M->Info.dwContextHelpID;
    if (Mask & MIM_MENUDATA)
        lpmi->dwMenuData = M->Info.dwMenuData;
    if (Mask & MIM_STYLE)
        lpmi->dwStyle = M->Info.dwStyle;
    return TRUE;
}

BOOL TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int, int, HWND hWnd, LPTPMPARAMS)
{
    std::u16string Path;
    UINT_PTR Command = 0;
    std::string Why;
    {
        std::lock_guard<std::mutex> Guard(MenuLock);
        if (Find(hMenu) == nullptr)
            return Win32_Fail(ERROR_INVALID_MENU_HANDLE);
        // Recorded before the player is asked, so a menu that gets no answer is listed by
        // Win32Test_MenusShown as well. The lock is released at the end of this block, and the
        // player is asked without it.
        Shown.push_back(Describe(hMenu, ""));
    }
    // No answer prepared counts as a failure of the test, while an empty path is a valid answer
    // that closes the menu without a choice.
    if (!Player_TakeMenuChoice(Path)) {
        std::lock_guard<std::mutex> Guard(MenuLock);
        Win32_RecordUiFailure("popup menu not answered:\n" + Describe(hMenu, "  "));
        return 0;
    }
    {
        std::lock_guard<std::mutex> Guard(MenuLock);
        std::string Items = Describe(hMenu, "  ");
        // Describe ends its last line with a newline, which is dropped for the log entry.
        if (!Items.empty())
            Items.pop_back();
        Win32_LogToAnswerScript(Win32_MenuScriptVariable, "MENU " + Win32_Narrow(Path) + "\n" + Items);
    }
    if (!Path.empty()) {
        std::lock_guard<std::mutex> Guard(MenuLock);
        Command = Choose(hMenu, Path, Why);
        if (Command == 0)
            Win32_RecordUiFailure("popup menu: cannot choose \"" + Win32_Narrow(Path) + "\"" +
                                  (Why.empty() ? "" : ": " + Why) + " in\n" + Describe(hMenu, "  "));
    }
    // With TPM_RETURNCMD the command is the result and nothing is posted; 0 then means that
    // nothing was chosen.
    if (uFlags & TPM_RETURNCMD)
        return (BOOL)Command;
    // Posted rather than sent, so the window gets WM_COMMAND when its thread next takes messages
    // and not inside this call. The zero high word is what marks a menu choice.
    if (Command != 0 && hWnd != nullptr && !(uFlags & TPM_NONOTIFY))
        PostMessageW(hWnd, WM_COMMAND, MAKEWPARAM(Command, 0), 0);
    return TRUE;
}

std::vector<std::string> Win32Test_MenusShown()
{
    std::lock_guard<std::mutex> Guard(MenuLock);
    return Shown;
}

BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int, HWND hWnd, const RECT*)
{
    return TrackPopupMenuEx(hMenu, uFlags, x, y, hWnd, nullptr);
}
