// Up-down controls (win32gridctl.h): a position in a range moved by the
// arrows, the parent asked first, the buddy showing the position and, with
// UDS_ALIGNRIGHT, making room for the arrows at its right end. Its range
// starts as 100 down to 0, so the up arrow counts down, as Windows has it.
#include "dialogint.h"

namespace {
struct UpDown : WinExtension {
    HWND Buddy = nullptr;
    int Low = 100;
    int High = 0;
    int Pos = 0;
};

void ShowInBuddy(HWND Hwnd, const UpDown& U)
{
    if (U.Buddy == nullptr || !(GetWindowLongW(Hwnd, GWL_STYLE) & UDS_SETBUDDYINT))
        return;
    std::u16string Text;
    for (char C : std::to_string(U.Pos))
        Text += (char16_t)C;
    SetWindowTextW(U.Buddy, Text.c_str());
}

// One step of the arrows: the parent may keep the position.
void Step(HWND Hwnd, UpDown& U, int Delta)
{
    NMUPDOWN N = {};
    N.hdr.code = (UINT)UDN_DELTAPOS;
    N.iPos = U.Pos;
    N.iDelta = Delta;
    if (Ctl_Notify(Hwnd, &N.hdr) != 0)
        return;
    auto Again = Win_ExtensionOf<UpDown>(Hwnd);
    if (Again == nullptr)
        return;
    int Lowest = std::min(Again->Low, Again->High), Highest = std::max(Again->Low, Again->High);
    int Next = Again->Pos + N.iDelta;
    if (Next < Lowest || Next > Highest)
        Next = (GetWindowLongW(Hwnd, GWL_STYLE) & UDS_WRAP) ? (Next < Lowest ? Highest : Lowest)
                                                             : std::clamp(Next, Lowest, Highest);
    Again->Pos = Next;
    ShowInBuddy(Hwnd, *Again);
}
}

LRESULT Ctl_UpDownProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (Msg == WM_NCCREATE && Win_ExtensionOf<UpDown>(Hwnd) == nullptr)
        Win_SetExtension(Hwnd, std::make_shared<UpDown>());
    auto U = Win_ExtensionOf<UpDown>(Hwnd);
    if (U == nullptr)
        return DefWindowProcW(Hwnd, Msg, WParam, LParam);
    switch (Msg) {
    case UDM_SETBUDDY: {
        HWND Old = U->Buddy;
        U->Buddy = (HWND)WParam;
        // Aligned right, the arrows take the buddy's right end, which
        // gives up their width.
        if (U->Buddy != nullptr && (GetWindowLongW(Hwnd, GWL_STYLE) & UDS_ALIGNRIGHT)) {
            RECT Buddy, Own;
            GetWindowRect(U->Buddy, &Buddy);
            GetWindowRect(Hwnd, &Own);
            POINT Corner = {Buddy.left, Buddy.top};
            ScreenToClient(GetParent(U->Buddy), &Corner);
            int Width = Own.right - Own.left, BuddyWidth = Buddy.right - Buddy.left - Width;
            int Height = Buddy.bottom - Buddy.top;
            MoveWindow(U->Buddy, Corner.x, Corner.y, BuddyWidth < 0 ? 0 : BuddyWidth, Height, TRUE);
            MoveWindow(Hwnd, Corner.x + (BuddyWidth < 0 ? 0 : BuddyWidth), Corner.y, Width, Height, TRUE);
        }
        return (LRESULT)Old;
    }
    case UDM_GETBUDDY:
        return (LRESULT)U->Buddy;
    case UDM_SETRANGE32:
        U->Low = (int)WParam;
        U->High = (int)LParam;
        return 0;
    case UDM_GETRANGE32:
        if (WParam != 0)
            *(int*)WParam = U->Low;
        if (LParam != 0)
            *(int*)LParam = U->High;
        return 0;
    case UDM_SETPOS32: {
        int Old = U->Pos;
        U->Pos = (int)LParam;
        ShowInBuddy(Hwnd, *U);
        return Old;
    }
    case UDM_GETPOS32:
        return U->Pos;
    case WM_LBUTTONDOWN: {
        RECT Client;
        GetClientRect(Hwnd, &Client);
        Step(Hwnd, *U, (short)HIWORD(LParam) < Client.bottom / 2 ? -1 : 1);
        return 0;
    }
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}
