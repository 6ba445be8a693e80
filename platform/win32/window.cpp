// Window classes, windows, their longs and properties, and the searches of
// FindWindowW/FindWindowExW. The records live in this process; a handle of
// another process is answered through its window socket (winremote.cpp).
#include "windowint.h"

#include "gdi/gdiint.h"

#include "nt/ntrtl.h"
#include "nt/nttest.h"
#include "win32/networkstate.h"

#include <cstdio>
#include <unistd.h>

// Keeps the window classes and windows of this process and answers the calls that create, find,
// describe, change and destroy them. A class record supplies the procedure and extra bytes of a
// new window, whose record then sits in two maps, by handle value and by creation order, until its
// destruction. WinLock guards the maps and records; it is not recursive, so code here releases it
// before running a window procedure, which may call straight back in. Handles carry their process
// id, so lookups first decide whether a value is local and otherwise ask the owning process for a
// description or a search.
std::mutex WinLock;

namespace {
// Class atoms run from 0xC000 up to 0xFFFF. The counter is 16 bits wide, so it wraps to 0 after
// the last one, and 0 is the sign that no atom is left.
constexpr ATOM FirstAtom = 0xC000;

std::map<std::u16string, std::shared_ptr<WinClass>> Classes;    // by folded name
// The same records as in WindowsInOrder, keyed by handle value. Both maps must change together: a
// record in one alone could be found but not searched, or the reverse.
std::unordered_map<DWORD, std::shared_ptr<WinWindow>> Windows;
// Keyed by creation order, which gives searches a stable sequence and lets them resume after a
// given window.
std::map<ULONGLONG, std::shared_ptr<WinWindow>> WindowsInOrder;
ULONGLONG NextOrder = 1;
ATOM NextAtom = FirstAtom;
DWORD NextSlot = 1;

// Bits of a handle below the process id: what the largest process id leaves
// of 32, read once (every process of the machine reads the same).
DWORD SlotBits()
{
    // A static local is initialised once even when several threads arrive together. The split must
    // not change while handles exist, since it decides which bits are the process id.
    static const DWORD Bits = [] {
        unsigned long PidMax = 4194304;
        if (FILE* F = fopen("/proc/sys/kernel/pid_max", "r")) {
            if (fscanf(F, "%lu", &PidMax) != 1)
                PidMax = 4194304;
            fclose(F);
        }
        // Finds the smallest number of bits that holds each id below the limit. With 4194304 (2 to
        // the 22nd) it stops at 22 and leaves 10 slot bits; with 32768 it stops at 15 and leaves
        // 17.
        DWORD PidBits = 1;
        while (PidBits < 32 && (1UL << PidBits) < PidMax)
            PidBits++;
        return 32 - PidBits;
    }();
    return Bits;
}

// Values a handle must not take: NULL, HWND_BOTTOM, HWND_BROADCAST and the
// low halves of HWND_MESSAGE, HWND_NOTOPMOST and HWND_TOPMOST.
bool Reserved(DWORD Value)
{
    // An ordinary combination can land on one of these values: with 10 slot bits, process 63 and
    // slot 1023 give 63 * 1024 + 1023 = 0xFFFF, which is the broadcast handle.
    return Value <= 1 || Value == 0xFFFF || Value >= 0xFFFFFFFD;
}

void ResetWindows()
{
    // The old records are swapped into these locals and released at the end of the function, after
    // WinLock is free, so that destructors run without the lock.
    std::unordered_map<DWORD, std::shared_ptr<WinWindow>> OldWindows;
    std::map<std::u16string, std::shared_ptr<WinClass>> OldClasses;
    {
        std::lock_guard<std::mutex> Guard(WinLock);
        OldWindows.swap(Windows);
        OldClasses.swap(Classes);
        WindowsInOrder.clear();
        NextAtom = FirstAtom;
        NextSlot = 1;
    }
}
// The comma expression registers the reset while static objects are initialised; the variable
// exists just to carry that call.
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetWindows), true);

// A pointer below 0x10000 is an atom, as MAKEINTATOM makes it. NULL passes this test too, so
// callers check for NULL first where it has a meaning of its own.
bool IsAtom(LPCWSTR Name) { return ((ULONG_PTR)Name >> 16) == 0; }

// Under WinLock: the class a name or atom names.
std::shared_ptr<WinClass> FindClass(LPCWSTR Name)
{
    // A name that is not in the map may still be a system class. Its record is made on the first
    // lookup by name and takes the next atom then, so an atom finds a system class after such a
    // lookup, not before.
    if (Name == nullptr)
        return nullptr;
    if (IsAtom(Name)) {
        for (auto& [Key, Class] : Classes)
            if (Class->Atom == (ATOM)(ULONG_PTR)Name)
                return Class;
        return nullptr;
    }
    std::u16string Key = Win_FoldName(Name);
    auto It = Classes.find(Key);
    if (It != Classes.end())
        return It->second;
    const WinSystemClass* System = Win_SystemClass(Key);
    if (System == nullptr || NextAtom == 0)
        return nullptr;
    auto Class = std::make_shared<WinClass>();
    Class->Name = System->Name;
    Class->Proc = System->Proc;
    Class->WndExtra = System->WndExtra;
    Class->Atom = NextAtom++;
    Classes.emplace(Key, Class);
    return Class;
}

// Under WinLock: a free handle value of this process.
DWORD NewValue()
{
    // With 10 slot bits, process 1234 and slot 5 give 1234 * 1024 + 5 = 1263621. Slots run from 1
    // to 1023 and then start over, so a freed value is not handed out again until the counter
    // comes round. 0 means that no slot is free.
    const DWORD Bits = SlotBits();
    const DWORD Slots = Bits >= 32 ? 0xFFFFFFFF : ((1U << Bits) - 1);
    const DWORD Base = GetCurrentProcessId() << Bits;
    for (DWORD Tries = 0; Tries < Slots; Tries++) {
        DWORD Slot = NextSlot;
        NextSlot = NextSlot >= Slots ? 1 : NextSlot + 1;
        DWORD Value = Base | Slot;
        if (!Reserved(Value) && Windows.find(Value) == Windows.end())
            return Value;
    }
    return 0;
}

// An atom becomes '#' followed by one character holding its number, so atoms and folded names
// share one map. Name must not be NULL, which would count as atom 0.
std::u16string PropKey(LPCWSTR Name)
{
    if (IsAtom(Name))
        return u"#" + std::u16string(1, (char16_t)(ULONG_PTR)Name);
    return Win_FoldName(Name);
}

bool Matches(const WinWindow& W, const WinSearch& Search)
{
    switch (Search.Kind) {
    case WinSearchKind::TopLevel:
        // Message-only windows have no parent either, so the parent alone does not tell them from
        // top-level ones. An owned window has Parent 0 and its owner in another field, and
        // therefore counts as top-level.
        if (W.MessageOnly || W.Parent != 0)
            return false;
        break;
    case WinSearchKind::MessageOnly:
        if (!W.MessageOnly)
            return false;
        break;
    case WinSearchKind::Children:
        if (W.Parent != Search.Parent)
            return false;
        break;
    }
    // A window in destruction keeps its record until its WM_NCDESTROY has run, but searches must
    // already pass over it.
    if (W.Destroying)
        return false;
    if (!Search.AnyClass && Win_FoldName(W.Class->Name) != Win_FoldName(Search.Class))
        return false;
    return Search.AnyTitle || Win_FoldName(W.Title) == Win_FoldName(Search.Title);
}

// Fills a search from the caller's arguments; false for a class atom that
// names no class here (it matches nothing).
bool SearchOf(HWND Parent, HWND After, LPCWSTR Class, LPCWSTR Title, WinSearch& Search)
{
    if (Parent == nullptr) {
        Search.Kind = WinSearchKind::TopLevel;
    } else if (Parent == HWND_MESSAGE) {
        Search.Kind = WinSearchKind::MessageOnly;
    } else {
        Search.Kind = WinSearchKind::Children;
        Search.Parent = Win_ValueOf(Parent);
    }
    Search.After = Win_ValueOf(After);
    Search.AnyTitle = Title == nullptr;
    if (Title != nullptr)
        Search.Title = Title;
    Search.AnyClass = Class == nullptr;
    // An atom is a number of this process alone, so it is turned into the class name here; the
    // search can then be compared in another process as well.
    if (Class != nullptr && IsAtom(Class)) {
        std::lock_guard<std::mutex> Guard(WinLock);
        auto Found = FindClass(Class);
        if (Found == nullptr)
            return false;
        Search.Class = Found->Name;
    } else if (Class != nullptr) {
        Search.Class = Class;
    }
    return true;
}

int CopyOut(const std::u16string& Text, LPWSTR Buffer, int Room)
{
    // Room counts the NUL: a text of 8 characters in a buffer of 5 is cut to 4 characters and a
    // NUL, and 4 is returned. Without a buffer or room nothing is written.
    if (Buffer == nullptr || Room <= 0)
        return 0;
    int Count = (int)std::min<size_t>(Text.size(), (size_t)Room - 1);
    memcpy(Buffer, Text.data(), Count * sizeof(WCHAR));
    Buffer[Count] = 0;
    return Count;
}

// Under WinLock: the window records of a destruction, the window first and
// its descendants after it.
void CollectTree(const std::shared_ptr<WinWindow>& Root, std::vector<std::shared_ptr<WinWindow>>& Out)
{
    // Goes depth first, a parent ahead of its children, and DestroyWindow relies on that order in
    // both directions. Children are matched by Parent, so windows that are merely owned by the
    // root are not collected.
    Out.push_back(Root);
    for (auto& [Order, W] : WindowsInOrder)
        if (W->Parent == Root->Value && !W->Destroying)
            CollectTree(W, Out);
}

// Under WinLock: the record goes; the class counts one window less.
void Forget(WinWindow& W)
{
    // The caller must hold its own shared_ptr to the record. The two erases drop the references of
    // the maps, and W is still read after them.
    Win_ForgetWindowMessages(W);
    Windows.erase(W.Value);
    WindowsInOrder.erase(W.Order);
    W.Class->Windows--;
}

// The window a handle of this process names, checked for the calling thread.
std::shared_ptr<WinWindow> OwnWindow(HWND Hwnd, DWORD& Error)
{
    // The lock covers the lookup and ends on return. The shared_ptr keeps the record alive, but
    // callers take WinLock again before they touch its fields. Error is written on failure only: a
    // handle of another process gives ERROR_ACCESS_DENIED, NULL or a stale local one
    // ERROR_INVALID_WINDOW_HANDLE.
    std::lock_guard<std::mutex> Guard(WinLock);
    auto W = Win_Find(Hwnd);
    if (W == nullptr)
        Error = Win_IsLocalValue(Win_ValueOf(Hwnd)) || Hwnd == nullptr ? ERROR_INVALID_WINDOW_HANDLE
                                                                        : ERROR_ACCESS_DENIED;
    return W;
}

// Under WinLock: reads (and with New, replaces) a value of the window's
// extra bytes; false with ERROR_INVALID_INDEX outside them.
template <typename T> bool ExtraSlot(WinWindow& W, int Index, T& Old, const T* New)
{
    // The whole value must fit: with 8 extra bytes, index 4 works for a 4-byte LONG (4 + 4 = 8)
    // but fails for an 8-byte LONG_PTR (4 + 8 = 12). Negative indexes that no caller has handled
    // by name end here too.
    if (Index < 0 || (size_t)Index + sizeof(T) > W.Extra.size()) {
        Win32_Fail(ERROR_INVALID_INDEX);
        return false;
    }
    // Copied as bytes because the index need not be aligned for T. The old value is read before
    // the new one overwrites it.
    memcpy(&Old, W.Extra.data() + Index, sizeof Old);
    if (New != nullptr)
        memcpy(W.Extra.data() + Index, New, sizeof *New);
    return true;
}

// What a window of this or a reachable process shows; false with the last
// error set.
bool Describe(HWND Hwnd, WinDescription& D)
{
    // This error stands when a local handle names no window, as the remote lookup is then skipped.
    // Win_DescribeLocal takes WinLock itself, so the caller must not hold it.
    DWORD Error = ERROR_INVALID_WINDOW_HANDLE;
    if (Win_DescribeLocal(Win_ValueOf(Hwnd), D))
        return true;
    if (!Win_IsLocalValue(Win_ValueOf(Hwnd)) && WinRemote_Describe(Win_ValueOf(Hwnd), D, Error))
        return true;
    Win32_Fail(Error);
    return false;
}
}

std::u16string Win_FoldName(const std::u16string& Name)
{
    // Folds one UTF-16 unit at a time, so the length stays the same. Class keys, property keys and
    // title comparisons go through this function, which is what makes them ignore case alike.
    std::u16string Folded(Name);
    for (char16_t& C : Folded)
        C = RtlUpcaseUnicodeChar(C);
    return Folded;
}

// Undoes the packing of NewValue: with 10 slot bits, 1263621 >> 10 is 1234.
DWORD Win_ProcessOfValue(DWORD Value) { return Value >> SlotBits(); }

// Tells where a handle belongs, not whether its window exists; a destroyed window's value still
// counts as local.
bool Win_IsLocalValue(DWORD Value) { return !Reserved(Value) && Win_ProcessOfValue(Value) == GetCurrentProcessId(); }

// The caller must hold WinLock for the lookup. The map has records of this process alone, so a
// handle of another process comes back as nullptr.
std::shared_ptr<WinWindow> Win_Find(HWND Hwnd)
{
    auto It = Windows.find(Win_ValueOf(Hwnd));
    return It == Windows.end() ? nullptr : It->second;
}

// This is the live map, not a copy: hold WinLock for as long as you iterate, or a window created
// or destroyed on another thread changes it underneath.
const std::map<ULONGLONG, std::shared_ptr<WinWindow>>& Win_AllWindows() { return WindowsInOrder; }

// Does nothing when the window is gone. The previous extension is let go while WinLock is held, so
// its destructor must not take that lock.
void Win_SetExtension(HWND Hwnd, std::shared_ptr<WinExtension> Ext)
{
    std::lock_guard<std::mutex> Guard(WinLock);
    if (auto W = Win_Find(Hwnd))
        W->Ext = std::move(Ext);
}

DWORD Win_SearchLocal(const WinSearch& Search)
{
    std::lock_guard<std::mutex> Guard(WinLock);
    auto It = WindowsInOrder.begin();
    // Resumes at the first window created after the given one: with orders 3, 5 and 9, a search
    // after 5 starts at 9. If that window no longer exists its place is unknown, and the local
    // search finds nothing.
    if (Search.After != 0) {
        auto After = Windows.find(Search.After);
        if (After == Windows.end())
            return 0;
        It = WindowsInOrder.upper_bound(After->second->Order);
    }
    for (; It != WindowsInOrder.end(); ++It)
        if (Matches(*It->second, Search))
            return It->second->Value;
    return 0;
}

bool Win_DescribeLocal(DWORD Value, WinDescription& Description)
{
    std::lock_guard<std::mutex> Guard(WinLock);
    auto It = Windows.find(Value);
    if (It == Windows.end())
        return false;
    // The class name and title are copied while the lock is held, so the caller can use the
    // description even after the window is destroyed.
    const WinWindow& W = *It->second;
    Description.ThreadId = W.Queue->ThreadId;
    Description.Parent = W.Parent;
    Description.MessageOnly = W.MessageOnly;
    Description.Class = W.Class->Name;
    Description.Title = W.Title;
    return true;
}

ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx)
{
    // The class must have a real string as its name, since its atom is handed out below. Class and
    // window extra bytes are each limited to 40 * 1024 = 40960.
    if (lpwcx == nullptr || lpwcx->cbSize != sizeof(WNDCLASSEXW) || lpwcx->lpszClassName == nullptr ||
        IsAtom(lpwcx->lpszClassName) || lpwcx->lpszClassName[0] == 0 || lpwcx->lpfnWndProc == nullptr ||
        lpwcx->cbClsExtra < 0 || lpwcx->cbWndExtra < 0 || lpwcx->cbClsExtra > 40 * 1024 ||
        lpwcx->cbWndExtra > 40 * 1024) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto Class = std::make_shared<WinClass>();
    Class->Name = lpwcx->lpszClassName;
    Class->Style = lpwcx->style;
    Class->Proc = lpwcx->lpfnWndProc;
    Class->WndExtra = lpwcx->cbWndExtra;
    Class->Instance = lpwcx->hInstance;
    Class->Icon = lpwcx->hIcon;
    Class->IconSmall = lpwcx->hIconSm;
    Class->Cursor = lpwcx->hCursor;
    Class->Background = lpwcx->hbrBackground;
    Class->Extra.assign(lpwcx->cbClsExtra, 0);
    // A menu name given as a string is copied, and MenuName points into that copy, so the caller's
    // buffer may go away. MenuText must therefore stay unchanged afterwards. A resource number or
    // NULL is kept as it is.
    if (lpwcx->lpszMenuName != nullptr && !IsAtom(lpwcx->lpszMenuName)) {
        Class->MenuText = lpwcx->lpszMenuName;
        Class->MenuName = Class->MenuText.c_str();
    } else {
        Class->MenuName = lpwcx->lpszMenuName;
    }
    std::lock_guard<std::mutex> Guard(WinLock);
    std::u16string Key = Win_FoldName(Class->Name);
    // Checked under the same lock as the insertion, so two threads that register one name cannot
    // both succeed.
    if (Classes.count(Key) != 0) {
        Win32_Fail(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    if (NextAtom == 0) {
        Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    Class->Atom = NextAtom++;
    Classes.emplace(Key, Class);
    return Class->Atom;
}

ATOM RegisterClassW(const WNDCLASSW* lpWndClass)
{
    if (lpWndClass == nullptr) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Zeroing leaves hIconSm NULL, the one handle that the older structure lacks. The field checks
    // are left to RegisterClassExW.
    WNDCLASSEXW Ex = {};
    Ex.cbSize = sizeof Ex;
    Ex.style = lpWndClass->style;
    Ex.lpfnWndProc = lpWndClass->lpfnWndProc;
    Ex.cbClsExtra = lpWndClass->cbClsExtra;
    Ex.cbWndExtra = lpWndClass->cbWndExtra;
    Ex.hInstance = lpWndClass->hInstance;
    Ex.hIcon = lpWndClass->hIcon;
    Ex.hCursor = lpWndClass->hCursor;
    Ex.hbrBackground = lpWndClass->hbrBackground;
    Ex.lpszMenuName = lpWndClass->lpszMenuName;
    Ex.lpszClassName = lpWndClass->lpszClassName;
    return RegisterClassExW(&Ex);
}

BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE)
{
    std::lock_guard<std::mutex> Guard(WinLock);
    auto Class = FindClass(lpClassName);
    if (Class == nullptr)
        return Win32_Fail(ERROR_CLASS_DOES_NOT_EXIST);
    // The count goes up in CreateWindowExW and down in Forget, so a window in the middle of its
    // destruction still blocks this call.
    if (Class->Windows != 0)
        return Win32_Fail(ERROR_CLASS_HAS_WINDOWS);
    // The key comes from the stored name because the caller may have passed an atom.
    Classes.erase(Win_FoldName(Class->Name));
    return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx)
{
    if (lpwcx == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> Guard(WinLock);
    auto Class = FindClass(lpszClass);
    if (Class == nullptr)
        return Win32_Fail(ERROR_CLASS_DOES_NOT_EXIST);
    // The name pointers handed out here point into the class record, not to copies, so they must
    // not be used once the class is unregistered. Looking up a system class by name creates its
    // record if needed.
    lpwcx->style = Class->Style;
    lpwcx->lpfnWndProc = Class->Proc;
    lpwcx->cbClsExtra = (int)Class->Extra.size();
    lpwcx->cbWndExtra = Class->WndExtra;
    lpwcx->hInstance = Class->Instance;
    lpwcx->hIcon = Class->Icon;
    lpwcx->hCursor = Class->Cursor;
    lpwcx->hbrBackground = Class->Background;
    lpwcx->lpszMenuName = Class->MenuName;
    lpwcx->lpszClassName = Class->Name.c_str();
    lpwcx->hIconSm = Class->IconSmall;
    return Class->Atom;
}

int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount)
{
    WinDescription D;
    return Describe(hWnd, D) ? CopyOut(D.Class, lpClassName, nMaxCount) : 0;
}

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam)
{
    // The queue ties the window to the calling thread; DestroyWindow later compares its thread id
    // to decide who may destroy the window.
    std::shared_ptr<WinQueue> Queue = Win_CurrentQueue();
    auto W = std::make_shared<WinWindow>();
    {
        std::lock_guard<std::mutex> Guard(WinLock);
        W->Class = FindClass(lpClassName);
        if (W->Class == nullptr) {
            Win32_Fail(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // The desktop as the owner of a top-level window leaves it unowned.
        if (hWndParent == GetDesktopWindow() && (dwStyle & WS_CHILD) == 0)
            hWndParent = nullptr;
        if (hWndParent == HWND_MESSAGE) {
            W->MessageOnly = true;
        } else if (hWndParent != nullptr) {
            auto Parent = Win_Find(hWndParent);
            if (Parent == nullptr || Parent->Destroying) {
                Win32_Fail(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            // An owned top-level window keeps its owner; a child its parent.
            if (dwStyle & WS_CHILD)
                W->Parent = Parent->Value;
            else
                W->Owner = Parent->Value;
        } else if (dwStyle & WS_CHILD) {
            Win32_Fail(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        // The checks that can refuse the window come before the class count and the maps are
        // touched, so the early returns have nothing to undo.
        W->Value = NewValue();
        if (W->Value == 0) {
            Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        W->Order = NextOrder++;
        // WS_VISIBLE is held back so that the ShowWindow call at the end sees a change from hidden
        // to shown and sends WM_SHOWWINDOW.
        W->Style = dwStyle & ~(DWORD)WS_VISIBLE;
        W->ExStyle = dwExStyle;
        W->Queue = Queue;
        W->Proc = W->Class->Proc;
        W->Instance = hInstance;
        // For a child window the menu argument is the control id; other windows get id 0.
        W->Id = (dwStyle & WS_CHILD) ? (LONG_PTR)hMenu : 0;
        W->Extra.assign(W->Class->WndExtra, 0);
        // CW_USEDEFAULT counts as 0 for position and size. X 10 with width 200 gives left 10 and
        // right 210; a default X with the same width gives 0 and 200. The structure passed to the
        // procedure below keeps the caller's raw values.
        W->Rect = {X == CW_USEDEFAULT ? 0 : X, Y == CW_USEDEFAULT ? 0 : Y,
                   (X == CW_USEDEFAULT ? 0 : X) + (nWidth == CW_USEDEFAULT ? 0 : nWidth),
                   (Y == CW_USEDEFAULT ? 0 : Y) + (nHeight == CW_USEDEFAULT ? 0 : nHeight)};
        W->Class->Windows++;
        Windows.emplace(W->Value, W);
        WindowsInOrder.emplace(W->Order, W);
    }
    WinRemote_StartServer();
    HWND Hwnd = Win_HandleOf(W->Value);
    CREATESTRUCTW Create = {};
    Create.lpCreateParams = lpParam;
    Create.hInstance = hInstance;
    Create.hMenu = hMenu;
    Create.hwndParent = hWndParent;
    Create.cx = nWidth;
    Create.cy = nHeight;
    Create.x = X;
    Create.y = Y;
    Create.style = (LONG)dwStyle;
    Create.lpszName = lpWindowName;
    Create.lpszClass = lpClassName;
    Create.dwExStyle = dwExStyle;
    // WinLock is free by now, and it has to be: DefWindowProcW takes it to store the title. A
    // procedure that does not pass WM_NCCREATE on leaves the title empty at this point.
    if (!Win_CallProc(Hwnd, WM_NCCREATE, 0, (LPARAM)&Create)) {
        DestroyWindow(Hwnd);
        // A window refused by its own procedure gives NULL with last error 0, whatever
        // DestroyWindow left behind.
        SetLastError(ERROR_SUCCESS);
        return nullptr;
    }
    if (Win_CallProc(Hwnd, WM_CREATE, 0, (LPARAM)&Create) == -1) {
        DestroyWindow(Hwnd);
        SetLastError(ERROR_SUCCESS);
        return nullptr;
    }
    if (dwStyle & WS_VISIBLE)
        ShowWindow(Hwnd, SW_SHOW);
    return Hwnd;
}

BOOL DestroyWindow(HWND hWnd)
{
    std::vector<std::shared_ptr<WinWindow>> Tree;
    {
        std::lock_guard<std::mutex> Guard(WinLock);
        auto W = Win_Find(hWnd);
        if (W == nullptr || W->Destroying)
            return Win32_Fail(Win_IsLocalValue(Win_ValueOf(hWnd)) ? ERROR_INVALID_WINDOW_HANDLE
                                                                   : ERROR_ACCESS_DENIED);
        if (W->Queue->ThreadId != Win32_CurrentThreadId())
            return Win32_Fail(ERROR_ACCESS_DENIED);
        // The whole tree is marked before the first message goes out. From then on a nested
        // DestroyWindow on one of these windows fails, searches skip them, and CreateWindowExW
        // refuses them as parents.
        CollectTree(W, Tree);
        for (auto& Each : Tree)
            Each->Destroying = true;
    }
    // For a window A with child B and grandchild C, WM_DESTROY goes to A, B, C and WM_NCDESTROY to
    // C, B, A.
    for (auto& Each : Tree)
        Win_CallProc(Win_HandleOf(Each->Value), WM_DESTROY, 0, 0);
    for (auto It = Tree.rbegin(); It != Tree.rend(); ++It) {
        // The record is still in the maps during this message, so the procedure can read its
        // window longs and properties one last time. Forget comes after it.
        Win_CallProc(Win_HandleOf((*It)->Value), WM_NCDESTROY, 0, 0);
        {
            // The inner block releases WinLock before the GDI lock is taken, so this code does not
            // hold both at once and sets no order between them.
            std::lock_guard<std::mutex> Guard(WinLock);
            Forget(**It);
        }
        std::lock_guard<std::mutex> Guard(Gdi_Lock());
        Gdi_ForgetWindow(Win_HandleOf((*It)->Value));
    }
    return TRUE;
}

// A thread that ends takes its windows: their records go without messages,
// as their procedures may belong to what the thread has already torn down.
void Win_ForgetThreadWindows(WinQueue* Queue)
{
    // Takes no lock itself, so the caller must hold WinLock. The windows are gathered first
    // because Forget erases from the map that the loop walks.
    std::vector<std::shared_ptr<WinWindow>> Gone;
    for (auto& [Order, W] : WindowsInOrder)
        if (W->Queue.get() == Queue)
            Gone.push_back(W);
    for (auto& W : Gone)
        Forget(*W);
}

BOOL IsWindow(HWND hWnd)
{
    // Describe sets the last error for a window that does not exist. Here that is an ordinary
    // answer and not a failure, so the caller's value is put back.
    DWORD Saved = GetLastError();
    WinDescription D;
    BOOL Exists = Describe(hWnd, D);
    SetLastError(Saved);
    return Exists;
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    switch (Msg) {
    case WM_NCCREATE: {
        auto* Create = (const CREATESTRUCTW*)lParam;
        // The title may be an atom-sized number instead of a pointer; it must not be read as a
        // string then, and the title stays as it was.
        if (Create != nullptr && Create->lpszName != nullptr && !IsAtom(Create->lpszName)) {
            std::lock_guard<std::mutex> Guard(WinLock);
            if (auto W = Win_Find(hWnd))
                W->Title = Create->lpszName;
        }
        return TRUE;
    }
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_PAINT:
        // Marks the window as painted, since on Windows an area left invalid would bring WM_PAINT
        // back again and again.
        ValidateRect(hWnd, nullptr);
        return 0;
    case WM_SETTEXT: {
        std::lock_guard<std::mutex> Guard(WinLock);
        auto W = Win_Find(hWnd);
        if (W == nullptr)
            return FALSE;
        W->Title = lParam != 0 ? std::u16string((LPCWSTR)lParam) : std::u16string();
        return TRUE;
    }
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
        std::u16string Title;
        {
            std::lock_guard<std::mutex> Guard(WinLock);
            auto W = Win_Find(hWnd);
            if (W == nullptr)
                return 0;
            Title = W->Title;
        }
        if (Msg == WM_GETTEXTLENGTH)
            return (LRESULT)Title.size();
        // The copy runs on a snapshot of the title, outside the lock. The size is capped first
        // because CopyOut takes an int, and a larger wParam could turn negative in the conversion.
        return CopyOut(Title, (LPWSTR)lParam, (int)std::min<WPARAM>(wParam, 0x7FFFFFFF));
    }
    case WM_SETICON:
    case WM_GETICON: {
        std::lock_guard<std::mutex> Guard(WinLock);
        auto W = Win_Find(hWnd);
        // ICON_SMALL2 can be asked for but not set; it reads the same slot as ICON_SMALL. Both
        // messages return the icon held before the call, and the window keeps just the handle.
        if (W == nullptr || wParam > ICON_SMALL2 || (Msg == WM_SETICON && wParam == ICON_SMALL2))
            return 0;
        HICON& Kept = W->Icons[wParam == ICON_BIG ? 1 : 0];
        HICON Old = Kept;
        if (Msg == WM_SETICON)
            Kept = (HICON)lParam;
        return (LRESULT)Old;
    }
    case WM_SYSCOMMAND:
        // The low four bits are masked off, so 0xF063 counts as SC_CLOSE like 0xF060. WM_CLOSE is
        // sent, not handled here, so that the window's own procedure can refuse to close.
        if ((wParam & 0xFFF0) == SC_CLOSE)
            SendMessageW(hWnd, WM_CLOSE, 0, 0);
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    default:
        // For WM_CREATE this 0 lets the creation go on, as only -1 stops it.
        return 0;
    }
}

LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (lpPrevWndFunc == nullptr)
        return 0;
    return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex)
{
    DWORD Error = 0;
    auto W = OwnWindow(hWnd, Error);
    if (W == nullptr) {
        Win32_Fail(Error);
        return 0;
    }
    // A result of 0 may be the value itself or a failure. This call does not clear the last error,
    // so a caller that must tell the two apart sets it to 0 beforehand.
    std::lock_guard<std::mutex> Guard(WinLock);
    switch (nIndex) {
    case GWLP_WNDPROC:
        return (LONG_PTR)W->Proc;
    case GWLP_HINSTANCE:
        return (LONG_PTR)W->Instance;
    case GWLP_HWNDPARENT:
        // Falls back to the owner for a window without a parent, whereas GetParent gives NULL
        // there.
        return (LONG_PTR)(W->Parent != 0 ? W->Parent : W->Owner);
    case GWLP_ID:
        return W->Id;
    case GWL_STYLE:
        // The cast through LONG extends the sign: a style with WS_POPUP (0x80000000) comes back as
        // a negative 64-bit value.
        return (LONG_PTR)(LONG)W->Style;
    case GWL_EXSTYLE:
        return (LONG_PTR)(LONG)W->ExStyle;
    case GWLP_USERDATA:
        return W->UserData;
    }
    LONG_PTR Value = 0;
    return ExtraSlot<LONG_PTR>(*W, nIndex, Value, nullptr) ? Value : 0;
}

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    DWORD Error = 0;
    auto W = OwnWindow(hWnd, Error);
    if (W == nullptr) {
        Win32_Fail(Error);
        return 0;
    }
    std::lock_guard<std::mutex> Guard(WinLock);
    LONG_PTR Old = 0;
    // Cleared once the window is known, so that a return of 0 with last error 0 means the previous
    // value was 0.
    SetLastError(ERROR_SUCCESS);
    switch (nIndex) {
    case GWLP_WNDPROC:
        // Refused because the next message to the window would call a null procedure.
        if (dwNewLong == 0) {
            Win32_Fail(ERROR_INVALID_PARAMETER);
            return 0;
        }
        Old = (LONG_PTR)W->Proc;
        W->Proc = (WNDPROC)dwNewLong;
        return Old;
    case GWLP_HINSTANCE:
        Old = (LONG_PTR)W->Instance;
        W->Instance = (HINSTANCE)dwNewLong;
        return Old;
    case GWLP_ID:
        Old = W->Id;
        W->Id = dwNewLong;
        return Old;
    case GWL_STYLE:
        Old = (LONG_PTR)(LONG)W->Style;
        // Stores the low 32 bits and nothing more: changing WS_VISIBLE this way sends no
        // WM_SHOWWINDOW, unlike ShowWindow.
        W->Style = (DWORD)dwNewLong;
        return Old;
    case GWL_EXSTYLE:
        Old = (LONG_PTR)(LONG)W->ExStyle;
        W->ExStyle = (DWORD)dwNewLong;
        return Old;
    case GWLP_USERDATA:
        Old = W->UserData;
        W->UserData = dwNewLong;
        return Old;
    case GWLP_HWNDPARENT:
        Win32_Fail(ERROR_INVALID_INDEX);
        return 0;
    }
    return ExtraSlot<LONG_PTR>(*W, nIndex, Old, &dwNewLong) ? Old : 0;
}

// Extra bytes are read as 32-bit values; the named indexes as GetWindowLongPtrW has them.
LONG GetWindowLongW(HWND hWnd, int nIndex)
{
    // The named indexes are all negative, so they go to the wider call and its result is cut to 32
    // bits. From 0 upwards the index is a byte offset, read here as 4 bytes rather than 8, so the
    // last 4 extra bytes can be reached.
    if (nIndex < 0)
        return (LONG)GetWindowLongPtrW(hWnd, nIndex);
    DWORD Error = 0;
    auto W = OwnWindow(hWnd, Error);
    if (W == nullptr) {
        Win32_Fail(Error);
        return 0;
    }
    std::lock_guard<std::mutex> Guard(WinLock);
    LONG Value = 0;
    return ExtraSlot<LONG>(*W, nIndex, Value, nullptr) ? Value : 0;
}

LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong)
{
    if (nIndex < 0)
        return (LONG)SetWindowLongPtrW(hWnd, nIndex, dwNewLong);
    DWORD Error = 0;
    auto W = OwnWindow(hWnd, Error);
    if (W == nullptr) {
        Win32_Fail(Error);
        return 0;
    }
    std::lock_guard<std::mutex> Guard(WinLock);
    LONG Old = 0;
    SetLastError(ERROR_SUCCESS);
    return ExtraSlot<LONG>(*W, nIndex, Old, &dwNewLong) ? Old : 0;
}

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString)
{
    DWORD Error = 0;
    // Checked before sending because the message carries a pointer, which means nothing in another
    // process. The text itself travels as WM_SETTEXT so that the window's own procedure can handle
    // it.
    if (OwnWindow(hWnd, Error) == nullptr)
        return Win32_Fail(Error);
    return SendMessageW(hWnd, WM_SETTEXT, 0, (LPARAM)lpString) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount)
{
    // Emptied first so that a caller who ignores the result reads an empty string after a failure.
    if (lpString != nullptr && nMaxCount > 0)
        lpString[0] = 0;
    if (Win_IsLocalValue(Win_ValueOf(hWnd))) {
        DWORD Error = 0;
        if (OwnWindow(hWnd, Error) == nullptr) {
            Win32_Fail(Error);
            return 0;
        }
        if (nMaxCount <= 0)
            return 0;
        return (int)SendMessageW(hWnd, WM_GETTEXT, (WPARAM)nMaxCount, (LPARAM)lpString);
    }
    WinDescription D;
    return Describe(hWnd, D) ? CopyOut(D.Title, lpString, nMaxCount) : 0;
}

int GetWindowTextLengthW(HWND hWnd)
{
    if (Win_IsLocalValue(Win_ValueOf(hWnd))) {
        DWORD Error = 0;
        if (OwnWindow(hWnd, Error) == nullptr) {
            Win32_Fail(Error);
            return 0;
        }
        return (int)SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0);
    }
    WinDescription D;
    return Describe(hWnd, D) ? (int)D.Title.size() : 0;
}

BOOL SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData)
{
    if (lpString == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    DWORD Error = 0;
    auto W = OwnWindow(hWnd, Error);
    if (W == nullptr)
        return Win32_Fail(Error);
    std::lock_guard<std::mutex> Guard(WinLock);
    // Setting a name again replaces its value. The key ignores case, so "Data" and "DATA" are one
    // property.
    W->Props[PropKey(lpString)] = hData;
    return TRUE;
}

namespace {
// A property's value, taken off the window when Remove is set.
HANDLE FindProp(HWND Hwnd, LPCWSTR Name, bool Remove)
{
    if (Name == nullptr)
        return nullptr;
    DWORD Error = 0;
    auto W = OwnWindow(Hwnd, Error);
    if (W == nullptr) {
        Win32_Fail(Error);
        return nullptr;
    }
    std::lock_guard<std::mutex> Guard(WinLock);
    auto It = W->Props.find(PropKey(Name));
    // A property that is not there gives NULL without touching the last error, so it looks the
    // same as one stored with a NULL value.
    if (It == W->Props.end())
        return nullptr;
    HANDLE Data = It->second;
    if (Remove)
        W->Props.erase(It);
    return Data;
}
}

HANDLE GetPropW(HWND hWnd, LPCWSTR lpString) { return FindProp(hWnd, lpString, false); }

HANDLE RemovePropW(HWND hWnd, LPCWSTR lpString) { return FindProp(hWnd, lpString, true); }

HWND GetParent(HWND hWnd)
{
    WinDescription D;
    if (!Describe(hWnd, D))
        return nullptr;
    return D.Parent == 0 ? nullptr : Win_HandleOf(D.Parent);
}

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId)
{
    WinDescription D;
    if (!Describe(hWnd, D))
        return 0;
    // The process id is read out of the handle itself and written only after the window is known
    // to exist; on failure the caller's variable keeps its value.
    if (lpdwProcessId != nullptr)
        *lpdwProcessId = Win_ProcessOfValue(Win_ValueOf(hWnd));
    return D.ThreadId;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    DWORD Error = 0;
    auto W = OwnWindow(hWnd, Error);
    if (W == nullptr)
        return Win32_Fail(Error);
    // Every command but SW_HIDE makes the window visible, the minimising ones included. SW_SHOW
    // leaves WS_MINIMIZE alone, so a minimised window stays minimised.
    bool Show = nCmdShow != SW_HIDE;
    bool Minimize = nCmdShow == SW_MINIMIZE || nCmdShow == SW_SHOWMINIMIZED || nCmdShow == SW_SHOWMINNOACTIVE;
    bool Restore = nCmdShow == SW_RESTORE || nCmdShow == SW_SHOWNORMAL || nCmdShow == SW_SHOWMAXIMIZED;
    bool Was;
    {
        std::lock_guard<std::mutex> Guard(WinLock);
        Was = (W->Style & WS_VISIBLE) != 0;
        if (Show)
            W->Style |= WS_VISIBLE;
        else
            W->Style &= ~(DWORD)WS_VISIBLE;
        if (Minimize)
            W->Style |= WS_MINIMIZE;
        else if (Restore)
            W->Style &= ~(DWORD)WS_MINIMIZE;
    }
    // Sent after the lock is released, as the procedure may call back in, and only on a real
    // change. The return value is the earlier visibility, so FALSE does not have to mean failure.
    if (Was != Show)
        SendMessageW(hWnd, WM_SHOWWINDOW, Show ? TRUE : FALSE, 0);
    return Was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hWnd)
{
    std::lock_guard<std::mutex> Guard(WinLock);
    auto W = Win_Find(hWnd);
    // Looks at the window's own flag and not at its parents', so a shown child of a hidden window
    // counts as visible. A handle of another process gives FALSE.
    return W != nullptr && (W->Style & WS_VISIBLE) != 0;
}

BOOL IsIconic(HWND hWnd)
{
    std::lock_guard<std::mutex> Guard(WinLock);
    auto W = Win_Find(hWnd);
    return W != nullptr && (W->Style & WS_MINIMIZE) != 0;
}

HWND FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow)
{
    WinSearch Search;
    SetLastError(ERROR_SUCCESS);
    if (!SearchOf(hWndParent, hWndChildAfter, lpszClass, lpszWindow, Search))
        return nullptr;
    // This process's windows first, then the others'; a search that goes on
    // after another process's window starts there.
    DWORD Found = 0;
    if (Search.After == 0 || Win_IsLocalValue(Search.After)) {
        Found = Win_SearchLocal(Search);
        // The starting window belonged to this process, so the other processes are searched from
        // their first window.
        Search.After = 0;
    }
    // CreateWindowExW accepts only parents found in its own process, so the children of a local
    // window cannot be elsewhere and the remote search is skipped for them.
    if (Found == 0 && !(Search.Kind == WinSearchKind::Children && Win_IsLocalValue(Search.Parent)))
        Found = WinRemote_Search(Search);
    return Win_HandleOf(Found);
}

HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName)
{
    return FindWindowExW(nullptr, nullptr, lpClassName, lpWindowName);
}

int GetSystemMetrics(int nIndex)
{
    switch (nIndex) {
    case SM_NETWORK:
        return DialState_NetworkPresent() ? 1 : 0;    // bit 0: a network is present
    case SM_CXSCREEN:
    // The virtual screen has the size of the single screen, as for one monitor.
    case SM_CXVIRTUALSCREEN:
        return 1920;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
        return 1080;
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    }
    return 0;
}
