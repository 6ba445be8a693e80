/*
 * Builds one popup menu out of the shell extensions it is given, then lists it, looks items up by
 * text and passes choices back to the extension they came from. Build fills m_loaded with the
 * handlers that answered, each with its range of command ids, and m_ownerOfPosition with the
 * handler behind each top-level position. Find, OwnerOfCommand and the invoking methods read those
 * tables, so they describe the menu until the next Clear or Build. Threads that commands leave
 * behind are collected in LeftRunning, shared by all menus, until AwaitCommandThreads has seen
 * them end.
 */
#include "menu.h"

#include "record.h"

#include "win32/win32player.h"
#include "win32/win32test.h"

namespace {
// The threads commands started and left running.
std::vector<HANDLE> LeftRunning;

std::u16string Stripped(const std::u16string& Text)
{
    std::u16string Out;
    for (size_t I = 0; I < Text.size(); I++)
        if (Text[I] != u'&' || (I + 1 < Text.size() && Text[I + 1] == u'&' && ++I))
            Out.push_back(Text[I]);
    return Out;
}

std::u16string TextOf(HMENU Menu, int Position)
{
    WCHAR Text[256];
    // The limit of 256 includes the terminator, so longer texts are cut to 255 characters. A
    // length of 0, for an item without text or a failed call, gives an empty string.
    int Length = GetMenuStringW(Menu, (UINT)Position, Text, 256, MF_BYPOSITION);
    return Stripped(std::u16string(Text, Length > 0 ? Length : 0));
}

std::string StateText(UINT State)
{
    return FlagWords(State,
                     {{MF_POPUP, "popup"},
                      {MF_SEPARATOR, "separator"},
                      {MF_DEFAULT, "default"},
                      {MF_GRAYED, "grayed"},
                      {MF_CHECKED, "checked"},
                      {MF_OWNERDRAW, "ownerdraw"}},
                     "-");
}

// The shift key as the menu was opened with it.
void HoldShift(bool Down)
{
    // SetKeyboardState replaces the thread's whole key table, so every other key counts as up. The
    // bit 0x80 is what GetKeyState reports as down to handlers running on this thread.
    BYTE Keys[256] = {};
    Keys[VK_SHIFT] = Down ? 0x80 : 0;
    SetKeyboardState(Keys);
}
}

// Can be called repeatedly, and on a menu never built: Build starts with it and the destructor
// ends with it. It gives up the references Build stored in m_loaded, and the Shift key goes up
// again.
void ContextMenu::Clear()
{
    for (Loaded& L : m_loaded)
        L.Menu->Release();
    m_loaded.clear();
    m_ownerOfPosition.clear();
    if (m_menu != NULL)
        DestroyMenu(m_menu);
    m_menu = NULL;
    HoldShift(false);
}

void ContextMenu::Build(HWND Owner, const std::u16string& Kind, const std::vector<Handler>& Handlers,
                        LPCITEMIDLIST Folder, IDataObject* Data, const std::u16string& ClassKey, UINT Flags)
{
    Clear();
    m_owner = Owner;
    m_flags = Flags;
    m_menu = CreatePopupMenu();
    HoldShift((Flags & CMF_EXTENDEDVERBS) != 0);
    // The path is only for the record; the handlers get the item id list itself.
    WCHAR FolderPath[MAX_PATH] = {};
    SHGetPathFromIDListW(Folder, FolderPath);
    // If the class has no key, Key stays NULL and the handlers are still initialised, with a NULL
    // key.
    HKEY Key = NULL;
    RegOpenKeyExW(HKEY_CLASSES_ROOT, ClassKey.c_str(), 0, KEY_READ, &Key);
    // Next is the first id free for the coming handler. If the first handler uses 3 ids it owns 1
    // to 3, and the second starts at 4.
    UINT Next = PLVEXPLORER_FIRST_COMMAND;
    for (const Handler& H : Handlers) {
        std::string Name = GuidText(H.Class);
        IShellExtInit* Init = NULL;
        HRESULT Hr = CoCreateInstance(H.Class, NULL, CLSCTX_INPROC_SERVER, IID_IShellExtInit, (void**)&Init);
        Record({"load", Utf8(Kind), Name, Utf8(H.Key), HrText(Hr)});
        // A handler that fails at this or a later step is recorded and left out, and the loop goes
        // on with the others.
        if (FAILED(Hr))
            continue;
        Hr = Init->Initialize(Folder, Data, Key);
        Record({"Initialize", Name, Utf8(FolderPath), Utf8(ClassKey), HrText(Hr)});
        IContextMenu* Menu = NULL;
        if (SUCCEEDED(Hr))
            Hr = Init->QueryInterface(IID_IContextMenu, (void**)&Menu);
        // Menu holds its own reference by now, so Init can go whether or not QueryInterface
        // succeeded.
        Init->Release();
        if (FAILED(Hr))
            continue;
        // The count serves as the insert position, so each handler's items are asked for after
        // those already in the menu.
        int Before = GetMenuItemCount(m_menu);
        Hr = Menu->QueryContextMenu(m_menu, (UINT)Before, Next, PLVEXPLORER_LAST_COMMAND, Flags);
        char FlagText[16];
        snprintf(FlagText, sizeof FlagText, "0x%X", Flags);
        Record({"QueryContextMenu", Name, std::to_string(Before), std::to_string(Next), FlagText, HrText(Hr)});
        if (FAILED(Hr)) {
            Menu->Release();
            continue;
        }
        // On success the code part of the result is the highest id offset used plus one. It is the
        // number of ids to reserve, which can differ from the number of items inserted.
        UINT Count = HRESULT_CODE(Hr);
        m_loaded.push_back({Menu, Name, Next, Count});
        Next += Count;
        int After = GetMenuItemCount(m_menu);
        // New places start as -1, so positions that no successful handler accounts for have no
        // owner. The loop then assigns the places from Before up to After to the handler just
        // pushed.
        m_ownerOfPosition.resize((size_t)After, -1);
        for (int P = Before; P < After; P++)
            m_ownerOfPosition[(size_t)P] = (int)m_loaded.size() - 1;
    }
    if (Key != NULL)
        RegCloseKey(Key);
}

// The ranges are half open: with First 4 and Count 2, ids 4 and 5 match and 6 does not. A handler
// with Count 0 owns no id.
int ContextMenu::OwnerOfCommand(UINT Id) const
{
    for (size_t I = 0; I < m_loaded.size(); I++)
        if (Id >= m_loaded[I].First && Id < m_loaded[I].First + m_loaded[I].Count)
            return (int)I;
    return -1;
}

// Walks depth first: a submenu's line comes before its items, which carry the parent's text and a
// backslash as prefix. Submenus are listed as they stand, without WM_INITMENUPOPUP being sent, so
// items a handler adds on opening show up only in a listing made after OpenPopup.
void ContextMenu::ListMenu(HMENU Menu, const std::u16string& Prefix, int Owner) const
{
    for (int P = 0; P < GetMenuItemCount(Menu); P++) {
        UINT State = GetMenuState(Menu, (UINT)P, MF_BYPOSITION);
        std::u16string Text = Prefix + TextOf(Menu, P);
        HMENU Sub = GetSubMenu(Menu, P);
        int ItemOwner = Prefix.empty() && (size_t)P < m_ownerOfPosition.size() ? m_ownerOfPosition[(size_t)P] : Owner;
        if (Sub != NULL) {
            Record({"item", "-", Utf8(Text), StateText(State)});
            ListMenu(Sub, Text + u"\\", ItemOwner);
            continue;
        }
        UINT Id = GetMenuItemID(Menu, P);
        if (State & MF_SEPARATOR) {
            Record({"item", "-", "", StateText(State)});
            continue;
        }
        std::string Verb, Help;
        int Handler = OwnerOfCommand(Id);
        if (Handler >= 0) {
            const Loaded& L = m_loaded[(size_t)Handler];
            WCHAR Buffer[256];
            // The handler is asked by offset within its own range, not by menu id. The W types
            // make it write wide characters through the CHAR pointer, and 256 counts characters,
            // not bytes.
            for (UINT Type : {GCS_VERBW, GCS_HELPTEXTW}) {
                Buffer[0] = 0;
                HRESULT Hr = L.Menu->GetCommandString(Id - L.First, Type, NULL, (CHAR*)Buffer, 256);
                // Ends the text even if the handler filled the whole buffer. With Buffer[0]
                // cleared before the call, a handler that succeeds without writing gives an empty
                // text.
                Buffer[255] = 0;
                (Type == GCS_VERBW ? Verb : Help) = SUCCEEDED(Hr) ? Utf8(Buffer) : "(" + HrText(Hr) + ")";
            }
        }
        Record({"item", std::to_string(Id), Utf8(Text), StateText(State), Verb, Help});
    }
}

void ContextMenu::List() const
{
    if (m_menu != NULL)
        ListMenu(m_menu, u"", -1);
}

bool ContextMenu::Snapshot(const std::string& File) const
{
    return m_menu != NULL && Win32Test_MenuSnapshot(m_menu, File);
}

// Follows the path one menu level per turn: "New\Text" first finds "New", then "Text" in its
// submenu. The first item with an equal text wins, and case counts. It fails when a part is
// missing or when a part before the last has no submenu. Item is written only on success.
bool ContextMenu::Find(const std::u16string& Text, Found& Item) const
{
    HMENU Menu = m_menu;
    std::u16string Rest = Text;
    int Owner = -1;
    while (Menu != NULL) {
        size_t Slash = Rest.find(u'\\');
        std::u16string Part = Rest.substr(0, Slash);
        int P = 0;
        for (; P < GetMenuItemCount(Menu); P++)
            if (TextOf(Menu, P) == Part)
                break;
        if (P == GetMenuItemCount(Menu))
            return false;
        // Owners are known for top-level positions only, so the owner found there is kept for
        // everything below it.
        if (Menu == m_menu && (size_t)P < m_ownerOfPosition.size())
            Owner = m_ownerOfPosition[(size_t)P];
        if (Slash == std::u16string::npos) {
            Item = {Menu, P, Owner};
            return true;
        }
        Menu = GetSubMenu(Menu, P);
        Rest = Rest.substr(Slash + 1);
    }
    return false;
}

// Verb and VerbW must name the same command, either as strings or both as an offset in place of
// the pointer. CMIC_MASK_UNICODE tells the handler that the wide members are filled in.
HRESULT ContextMenu::Invoke(Loaded& Handler, LPCSTR Verb, LPCWSTR VerbW)
{
    CMINVOKECOMMANDINFOEX Info = {};
    Info.cbSize = sizeof Info;
    Info.fMask = CMIC_MASK_UNICODE | ((m_flags & CMF_EXTENDEDVERBS) ? CMIC_MASK_SHIFT_DOWN : 0);
    Info.hwnd = m_owner;
    Info.lpVerb = Verb;
    Info.lpVerbW = VerbW;
    Info.nShow = SW_SHOWNORMAL;
    // Handles from before this call are closed here, so that what is taken after InvokeCommand can
    // be put down to this command.
    for (HANDLE Earlier : Win32Test_TakeStartedThreads())
        CloseHandle(Earlier);
    HRESULT Hr = Handler.Menu->InvokeCommand((CMINVOKECOMMANDINFO*)&Info);
    for (HANDLE Started : Win32Test_TakeStartedThreads())
        LeftRunning.push_back(Started);
    return Hr;
}

bool AwaitCommandThreads(DWORD Milliseconds)
{
    if (LeftRunning.empty())
        return true;
    // One deadline covers all threads: with 240000 ms, if the first ends after 1000, the next wait
    // gets at most 239000.
    const ULONGLONG Until = GetTickCount64() + Milliseconds;
    bool Ended = true;
    while (!LeftRunning.empty()) {
        ULONGLONG Now = GetTickCount64();
        // The test against Until keeps the unsigned subtraction from wrapping once the time is up.
        DWORD Waited = Now < Until ? MsgWaitForMultipleObjects((DWORD)LeftRunning.size(), LeftRunning.data(), FALSE,
                                                               (DWORD)(Until - Now), QS_ALLINPUT)
                                   : WAIT_TIMEOUT;
        if (Waited < WAIT_OBJECT_0 + LeftRunning.size()) {
            // The index returned is the thread that ended. Its handle is closed and taken out, and
            // the loop waits again for the rest.
            CloseHandle(LeftRunning[Waited - WAIT_OBJECT_0]);
            LeftRunning.erase(LeftRunning.begin() + (Waited - WAIT_OBJECT_0));
        } else if (Waited == WAIT_OBJECT_0 + LeftRunning.size()) {
            // The commands' windows may be owned by the host's: it answers them meanwhile.
            MSG Msg;
            // The queue is emptied completely, because the wait wakes for new input only and would
            // sleep over messages already seen.
            while (PeekMessageW(&Msg, NULL, 0, 0, PM_REMOVE)) {
                TranslateMessage(&Msg);
                DispatchMessageW(&Msg);
            }
        } else {
            // Reached on timeout or a failed wait. The remaining handles stay in LeftRunning, so a
            // later call waits for them again.
            Ended = false;
            break;
        }
    }
    Record({"threads", Ended ? "ended" : std::to_string(LeftRunning.size()) + " still running"});
    return Ended;
}

bool ContextMenu::InvokeItem(const std::u16string& Text)
{
    Found Item;
    // An item that opens a submenu is no command and is refused like a missing one.
    if (!Find(Text, Item) || GetSubMenu(Item.Menu, Item.Position) != NULL) {
        Record({"InvokeCommand", "-", Utf8(Text), "no such command"});
        return false;
    }
    UINT Id = GetMenuItemID(Item.Menu, Item.Position);
    int Owner = OwnerOfCommand(Id);
    if (Owner < 0) {
        Record({"InvokeCommand", "-", Utf8(Text), "no handler"});
        return false;
    }
    Loaded& L = m_loaded[(size_t)Owner];
    // Handlers number their commands from 0: id 5 of a handler whose First is 4 becomes offset 1.
    UINT Offset = Id - L.First;
    HRESULT Hr = Invoke(L, (LPCSTR)(ULONG_PTR)Offset, (LPCWSTR)(ULONG_PTR)Offset);
    Record({"InvokeCommand", L.Name, "id", std::to_string(Offset), HrText(Hr)});
    return SUCCEEDED(Hr);
}

// Handlers are tried in load order, and each attempt is recorded, failures included. The first
// success stops the search, so later handlers never see the verb. Without handlers it returns
// false and records nothing.
bool ContextMenu::InvokeVerb(const std::string& Verb)
{
    std::u16string VerbW = Wide(Verb);
    for (Loaded& L : m_loaded) {
        HRESULT Hr = Invoke(L, Verb.c_str(), VerbW.c_str());
        Record({"InvokeCommand", L.Name, "verb", Verb, HrText(Hr)});
        if (SUCCEEDED(Hr))
            return true;
    }
    return false;
}

bool ContextMenu::OpenPopup(const std::u16string& Text)
{
    Found Item;
    HMENU Sub = NULL;
    // The order matters: Item is filled in only when Find succeeds, so its members may be read
    // only after that.
    if (!Find(Text, Item) || (Sub = GetSubMenu(Item.Menu, Item.Position)) == NULL || Item.Owner < 0) {
        Record({"HandleMenuMsg2", "-", Utf8(Text), "no such submenu"});
        return false;
    }
    Loaded& L = m_loaded[(size_t)Item.Owner];
    // The low word is the submenu's position in its parent; the high word FALSE says it is not a
    // window menu.
    LPARAM Where = MAKELPARAM(Item.Position, FALSE);
    IContextMenu3* Menu3 = NULL;
    // A handler with IContextMenu3 is asked through it alone: if HandleMenuMsg2 fails,
    // IContextMenu2 is not tried.
    if (SUCCEEDED(L.Menu->QueryInterface(IID_IContextMenu3, (void**)&Menu3))) {
        LRESULT Result = 0;
        HRESULT Hr = Menu3->HandleMenuMsg2(WM_INITMENUPOPUP, (WPARAM)Sub, Where, &Result);
        Menu3->Release();
        Record({"HandleMenuMsg2", L.Name, "WM_INITMENUPOPUP", Utf8(Text), HrText(Hr), std::to_string((long long)Result)});
        return SUCCEEDED(Hr);
    }
    IContextMenu2* Menu2 = NULL;
    if (FAILED(L.Menu->QueryInterface(IID_IContextMenu2, (void**)&Menu2))) {
        Record({"HandleMenuMsg", L.Name, "WM_INITMENUPOPUP", Utf8(Text), "no IContextMenu2"});
        return false;
    }
    HRESULT Hr = Menu2->HandleMenuMsg(WM_INITMENUPOPUP, (WPARAM)Sub, Where);
    Menu2->Release();
    Record({"HandleMenuMsg", L.Name, "WM_INITMENUPOPUP", Utf8(Text), HrText(Hr)});
    return SUCCEEDED(Hr);
}
