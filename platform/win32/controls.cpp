// The standard controls that hold a text: static texts and icons, buttons
// (push, check, three-state, radio) and edits. Each keeps its state beside
// its window record and tells its parent what a person did with
// WM_COMMAND and the notification code, as Windows' controls do.
#include "dialogint.h"

#include "gdi/gdi.h"

namespace {
// Three window procedures share one scheme: WM_NCCREATE attaches a state record to the window,
// later messages fetch it again, and a message that finds no record goes straight to
// DefWindowProcW. The text is not in the record; it is the window's title, read by TextOf and, for
// edits, written by StoreText. Clicks and typing run through Click, Type and Replace, which change
// the state first and tell the parent last. Those notifications are sent, not posted, so the
// parent's handler runs inside the control's own message and already sees the new state.
struct StaticState : WinExtension {
    HICON Icon = nullptr;
    HBITMAP Bitmap = nullptr;
    bool OwnBitmap = false;    // loaded from the template's resource, freed with the window
};

struct ButtonState : WinExtension {
    // Click counts through the values 0, 1 and 2 of the BST_ constants, and BM_GETSTATE ors them
    // with its other bits.
    UINT Check = BST_UNCHECKED;
    // Only BM_SETSTATE changes this; a click leaves it as it is.
    bool Pushed = false;
    bool Shield = false;
};

struct EditState : WinExtension {
    // Positions count UTF-16 units, and equal ones are a caret. They may lie past the end of the
    // text; Replace cuts them to it.
    DWORD SelStart = 0;
    DWORD SelEnd = 0;
    // Tested in Replace only, so a text set with WM_SETTEXT may be longer.
    DWORD Limit = 0x7FFFFFFE;
    bool Modified = false;
    WCHAR PasswordChar = 0x25CF;
};

// Only WM_NCCREATE makes a record; with another message this is a plain lookup that may give null.
// The shared pointer the caller holds keeps the record alive even if the parent destroys the
// window while handling a notification.
template <typename T> std::shared_ptr<T> StateOf(HWND Hwnd, UINT Msg)
{
    if (Msg == WM_NCCREATE && Win_ExtensionOf<T>(Hwnd) == nullptr)
        Win_SetExtension(Hwnd, std::make_shared<T>());
    return Win_ExtensionOf<T>(Hwnd);
}

DWORD StyleOf(HWND Hwnd) { return (DWORD)GetWindowLongW(Hwnd, GWL_STYLE); }

std::u16string TextOf(HWND Hwnd)
{
    int Length = GetWindowTextLengthW(Hwnd);
    // One unit more than the length, for the terminator GetWindowTextW writes; the resize then
    // cuts the string to what was really copied.
    std::u16string Text(Length + 1, u'\0');
    Text.resize(GetWindowTextW(Hwnd, Text.data(), Length + 1));
    return Text;
}

// Sets the title without passing through the control's own WM_SETTEXT.
void StoreText(HWND Hwnd, const std::u16string& Text) { DefWindowProcW(Hwnd, WM_SETTEXT, 0, (LPARAM)Text.c_str()); }

// The types that carry a check mark. For the others BM_SETCHECK does nothing and BM_GETCHECK
// answers unchecked.
bool IsCheckType(DWORD Type)
{
    return Type == BS_CHECKBOX || Type == BS_AUTOCHECKBOX || Type == BS_3STATE || Type == BS_AUTO3STATE ||
           Type == BS_RADIOBUTTON || Type == BS_AUTORADIOBUTTON;
}

// An automatic radio button that is clicked clears the others of its group.
void CheckInGroup(HWND Button)
{
    // Only automatic radio buttons are cleared; a plain BS_RADIOBUTTON in the group is left to the
    // program. The others go first, so two are not checked at the same time.
    for (HWND Other : Dlg_GroupOf(Button))
        if (Other != Button && Ctl_ClassOf(Other) == u"BUTTON" &&
            (StyleOf(Other) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
            SendMessageW(Other, BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageW(Button, BM_SETCHECK, BST_CHECKED, 0);
}

// The new check is in place before BN_CLICKED is sent, so a parent that asks with BM_GETCHECK gets
// it. Types without a case, such as push buttons and the non-automatic checks, only notify.
void Click(HWND Hwnd, ButtonState& State)
{
    switch (StyleOf(Hwnd) & BS_TYPEMASK) {
    case BS_AUTOCHECKBOX:
        State.Check = State.Check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        break;
    case BS_AUTO3STATE:
        // Unchecked 0, checked 1, indeterminate 2, then (2 + 1) % 3 is unchecked again.
        State.Check = (State.Check + 1) % 3;
        break;
    case BS_AUTORADIOBUTTON:
        CheckInGroup(Hwnd);
        break;
    }
    Ctl_Command(Hwnd, BN_CLICKED);
}

// Edits: replaces the selection with Insert, as typing or EM_REPLACESEL
// does; false when the limit leaves no room.
bool Replace(HWND Hwnd, EditState& State, const std::u16string& Insert)
{
    std::u16string Text = TextOf(Hwnd);
    // Both ends are cut to the text, and End is kept from falling before Start. Delete at the end
    // of "abc" comes with 3 and 4; End becomes 3 and the removed length 0.
    DWORD Start = std::min<DWORD>(State.SelStart, (DWORD)Text.size());
    DWORD End = std::min<DWORD>(std::max(State.SelEnd, Start), (DWORD)Text.size());
    // The limit applies to the resulting text: 10 units less 4 selected plus 6 inserted make 12,
    // which a limit of 12 still takes. What does not fit is refused whole, with text and selection
    // unchanged.
    if (Text.size() - (End - Start) + Insert.size() > State.Limit) {
        Ctl_Command(Hwnd, EN_MAXTEXT);
        return false;
    }
    Text.replace(Start, End - Start, Insert);
    // The control's own WM_SETTEXT would reset the selection and Modified and send the
    // notifications a second time.
    StoreText(Hwnd, Text);
    State.SelStart = State.SelEnd = Start + (DWORD)Insert.size();
    State.Modified = true;
    // The parent may change the text or the selection while it handles these, so nothing after
    // them may rely on the values above.
    Ctl_Command(Hwnd, EN_UPDATE);
    Ctl_Command(Hwnd, EN_CHANGE);
    return true;
}

void Type(HWND Hwnd, EditState& State, WCHAR Char)
{
    DWORD Style = StyleOf(Hwnd);
    if (Style & ES_READONLY)
        return;
    // WM_CHAR delivers Backspace as the character 8, which is VK_BACK. It must be handled before
    // the test for control characters below.
    if (Char == VK_BACK) {
        // A caret first selects the unit before it: 5..5 becomes 4..5, which Replace removes. At
        // position 0 nothing happens.
        if (State.SelStart == State.SelEnd && State.SelStart > 0)
            State.SelStart--;
        if (State.SelStart != State.SelEnd)
            Replace(Hwnd, State, u"");
        return;
    }
    // Either character is stored as the pair CR LF; a single-line edit drops it.
    if (Char == u'\r' || Char == u'\n') {
        if (Style & ES_MULTILINE)
            Replace(Hwnd, State, u"\r\n");
        return;
    }
    if (Char < 0x20)
        return;
    // This holds for typing alone; EM_REPLACESEL and WM_SETTEXT do not pass here and can put in
    // other characters.
    if ((Style & ES_NUMBER) && (Char < u'0' || Char > u'9'))
        return;
    if (Style & ES_UPPERCASE)
        Char = (WCHAR)towupper(Char);
    else if (Style & ES_LOWERCASE)
        Char = (WCHAR)towlower(Char);
    Replace(Hwnd, State, std::u16string(1, Char));
}
}

std::u16string Ctl_ClassOf(HWND Control)
{
    WCHAR Name[64];
    int Length = GetClassNameW(Control, Name, 64);
    // CheckInGroup compares the folded name with "BUTTON", so the case in which the class was
    // registered does not matter.
    return Win_FoldName(std::u16string(Name, Length));
}

// The low word carries the control's id and the high word the code: id 0x3E9 with EN_CHANGE,
// 0x0300, gives 0x030003E9. A control without a parent tells no one.
void Ctl_Command(HWND Control, WORD Code)
{
    HWND Parent = GetParent(Control);
    if (Parent != nullptr)
        SendMessageW(Parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(Control), Code), (LPARAM)Control);
}

// Fills in the sender, so the caller sets only the code and its own data. Header must be the first
// member of a larger notification, since the parent gets its address for the whole. The answer is
// the parent's, or 0 without one.
LRESULT Ctl_Notify(HWND Control, NMHDR* Header)
{
    HWND Parent = GetParent(Control);
    Header->hwndFrom = Control;
    Header->idFrom = (UINT_PTR)GetDlgCtrlID(Control);
    return Parent != nullptr ? SendMessageW(Parent, WM_NOTIFY, Header->idFrom, (LPARAM)Header) : 0;
}

namespace {
void FitToIcon(HWND Hwnd, HICON Icon)
{
    ICONINFO Info = {};
    if (Icon == nullptr || !GetIconInfo(Icon, &Info))
        return;
    BITMAP Mask = {};
    GetObjectW(Info.hbmMask, sizeof Mask, &Mask);
    // GetIconInfo hands out copies of both bitmaps that the caller has to delete; the size has
    // been read by now.
    DeleteObject(Info.hbmMask);
    // Without a colour bitmap the mask holds two images one above the other, so a mask of 32 by 64
    // belongs to an icon of 32 by 32.
    if (Info.hbmColor != nullptr)
        DeleteObject(Info.hbmColor);
    else
        Mask.bmHeight /= 2;
    SetWindowPos(Hwnd, nullptr, 0, 0, Mask.bmWidth, Mask.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void FitToBitmap(HWND Hwnd, HBITMAP Bitmap)
{
    BITMAP Size = {};
    if (Bitmap == nullptr || !GetObjectW(Bitmap, sizeof Size, &Size))
        return;
    SetWindowPos(Hwnd, nullptr, 0, 0, Size.bmWidth, Size.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}
}

LRESULT Ctl_StaticProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    auto State = StateOf<StaticState>(Hwnd, Msg);
    if (State == nullptr)
        return DefWindowProcW(Hwnd, Msg, WParam, LParam);
    switch (Msg) {
    case WM_NCCREATE: {
        // An icon control names its icon in place of a text: the module's,
        // shared, or none when the module does not hold it; a bitmap control
        // its bitmap, which is its own. Without a module it is the
        // program's, where its dialog's template was found.
        auto* Create = (const CREATESTRUCTW*)LParam;
        // Only an ordinal is taken for a resource; a name given as a string goes on to
        // DefWindowProcW.
        if (Create->lpszName != nullptr && IS_INTRESOURCE(Create->lpszName)) {
            HINSTANCE Module = Create->hInstance != nullptr ? Create->hInstance : GetModuleHandleW(nullptr);
            if ((Create->style & SS_TYPEMASK) == SS_BITMAP) {
                State->Bitmap = (HBITMAP)LoadImageW(Module, Create->lpszName, IMAGE_BITMAP, 0, 0, 0);
                State->OwnBitmap = State->Bitmap != nullptr;
                // TRUE even when nothing was loaded, as FALSE would stop the window's creation.
                // DefWindowProcW is left out because the ordinal is no pointer to a text.
                return TRUE;
            }
            State->Icon = (Create->style & SS_TYPEMASK) == SS_ICON ? LoadIconW(Module, Create->lpszName)
                                                                    : (HICON)Create->lpszName;
            return TRUE;
        }
        return DefWindowProcW(Hwnd, Msg, WParam, LParam);
    }
    case WM_CREATE:
        // An icon control takes its icon's size, unless it centres the icon in its own.
        if (!(StyleOf(Hwnd) & (SS_CENTERIMAGE | SS_REALSIZECONTROL))) {
            // WM_NCCREATE came earlier and has loaded the image. One set later with STM_SETICON or
            // STM_SETIMAGE does not change the size.
            if ((StyleOf(Hwnd) & SS_TYPEMASK) == SS_ICON)
                FitToIcon(Hwnd, State->Icon);
            else if ((StyleOf(Hwnd) & SS_TYPEMASK) == SS_BITMAP)
                FitToBitmap(Hwnd, State->Bitmap);
        }
        return DefWindowProcW(Hwnd, Msg, WParam, LParam);
    case STM_SETICON: {
        HICON Old = State->Icon;
        State->Icon = (HICON)WParam;
        return (LRESULT)Old;
    }
    case STM_GETICON:
        return (LRESULT)State->Icon;
    case STM_SETIMAGE: {
        if (WParam != IMAGE_BITMAP)
            return 0;
        // The control's own bitmap is deleted here, so its handle must not be returned and the
        // caller gets null. A bitmap the caller set before is handed back undeleted.
        HBITMAP Old = State->OwnBitmap ? nullptr : State->Bitmap;
        if (State->OwnBitmap)
            DeleteObject(State->Bitmap);
        State->Bitmap = (HBITMAP)LParam;
        State->OwnBitmap = false;
        return (LRESULT)Old;
    }
    case STM_GETIMAGE:
        return WParam == IMAGE_BITMAP ? (LRESULT)State->Bitmap : 0;
    case WM_NCDESTROY:
        if (State->OwnBitmap)
            DeleteObject(State->Bitmap);
        // Cleared so that a later message finds no deleted handle.
        State->Bitmap = nullptr;
        State->OwnBitmap = false;
        break;
    case WM_LBUTTONUP:
        if (StyleOf(Hwnd) & SS_NOTIFY)
            Ctl_Command(Hwnd, STN_CLICKED);
        return 0;
    case WM_PAINT:
        if ((StyleOf(Hwnd) & SS_TYPEMASK) == SS_OWNERDRAW) {
            PAINTSTRUCT Paint;
            DRAWITEMSTRUCT Item = {};
            Item.CtlType = ODT_STATIC;
            Item.CtlID = (UINT)GetDlgCtrlID(Hwnd);
            Item.itemAction = ODA_DRAWENTIRE;
            Item.hwndItem = Hwnd;
            // BeginPaint also marks the area as painted, so the pair is needed even when no parent
            // draws; otherwise WM_PAINT would keep coming.
            Item.hDC = BeginPaint(Hwnd, &Paint);
            GetClientRect(Hwnd, &Item.rcItem);
            if (HWND Parent = GetParent(Hwnd))
                SendMessageW(Parent, WM_DRAWITEM, Item.CtlID, (LPARAM)&Item);
            EndPaint(Hwnd, &Paint);
            return 0;
        }
        break;
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}

LRESULT Ctl_ButtonProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    auto State = StateOf<ButtonState>(Hwnd, Msg);
    if (State == nullptr)
        return DefWindowProcW(Hwnd, Msg, WParam, LParam);
    // Read anew for each message, because BM_SETSTYLE can change the type of a living button.
    DWORD Type = StyleOf(Hwnd) & BS_TYPEMASK;
    switch (Msg) {
    case BM_GETCHECK:
        return IsCheckType(Type) ? State->Check : BST_UNCHECKED;
    case BM_SETCHECK:
        // A two-state button takes each nonzero value as checked, so BST_INDETERMINATE becomes
        // BST_CHECKED there.
        if (IsCheckType(Type))
            State->Check = (WParam == BST_INDETERMINATE && (Type == BS_3STATE || Type == BS_AUTO3STATE))
                               ? BST_INDETERMINATE
                               : (WParam != BST_UNCHECKED ? BST_CHECKED : BST_UNCHECKED);
        return 0;
    case BM_GETSTATE:
        return (IsCheckType(Type) ? State->Check : 0) | (State->Pushed ? BST_PUSHED : 0) |
               (GetFocus() == Hwnd ? BST_FOCUS : 0);
    case BM_SETSTATE:
        State->Pushed = WParam != 0;
        return 0;
    case BM_SETSTYLE:
        // Replaces the low 16 bits, where the button styles are, and keeps the window styles
        // above: 0x50010003 with 1 becomes 0x50010001.
        SetWindowLongW(Hwnd, GWL_STYLE, (LONG)((StyleOf(Hwnd) & ~0xFFFFUL) | (WParam & 0xFFFF)));
        return 0;
    case BCM_SETSHIELD:
        if (Type != BS_PUSHBUTTON && Type != BS_DEFPUSHBUTTON)
            return 0;
        State->Shield = LParam != 0;
        return 1;
    case BM_CLICK:
    case WM_LBUTTONUP:
        if (IsWindowEnabled(Hwnd) && Type != BS_GROUPBOX)
            Click(Hwnd, *State);
        return 0;
    case WM_KEYDOWN:
        if (WParam == VK_SPACE && IsWindowEnabled(Hwnd) && Type != BS_GROUPBOX)
            Click(Hwnd, *State);
        return 0;
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}

bool Ctl_ButtonShowsShield(HWND Button)
{
    // Message 0 is not WM_NCCREATE, so asking about a window never gives it a record.
    auto State = StateOf<ButtonState>(Button, 0);
    return State != nullptr && State->Shield;
}

LRESULT Ctl_EditProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    auto State = StateOf<EditState>(Hwnd, Msg);
    if (State == nullptr)
        return DefWindowProcW(Hwnd, Msg, WParam, LParam);
    switch (Msg) {
    case WM_SETTEXT: {
        LRESULT Done = DefWindowProcW(Hwnd, Msg, WParam, LParam);
        // The old positions belonged to the former text.
        State->SelStart = State->SelEnd = 0;
        State->Modified = false;
        Ctl_Command(Hwnd, EN_UPDATE);
        Ctl_Command(Hwnd, EN_CHANGE);
        return Done;
    }
    case WM_CHAR:
        Type(Hwnd, *State, (WCHAR)WParam);
        return 0;
    case WM_KEYDOWN:
        // Delete arrives as a key and not as a character, so the read-only test in Type does not
        // cover it.
        if (WParam == VK_DELETE && !(StyleOf(Hwnd) & ES_READONLY)) {
            if (State->SelStart == State->SelEnd)
                State->SelEnd++;
            Replace(Hwnd, *State, u"");
        }
        return 0;
    case WM_SETFOCUS:
        Ctl_Command(Hwnd, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        Ctl_Command(Hwnd, EN_KILLFOCUS);
        return 0;
    case EM_SETSEL: {
        DWORD Length = (DWORD)GetWindowTextLengthW(Hwnd);
        // A start of -1 drops the selection and leaves the caret at its end.
        if ((int)WParam == -1) {
            State->SelStart = State->SelEnd;
            return 0;
        }
        DWORD Start = std::min<DWORD>((DWORD)WParam, Length);
        // A negative end means the end of the text, so 0 and -1 select everything. The ends may
        // come reversed: 5 and 2 are stored as 2 and 5.
        DWORD End = (int)LParam < 0 ? Length : std::min<DWORD>((DWORD)LParam, Length);
        State->SelStart = std::min(Start, End);
        State->SelEnd = std::max(Start, End);
        return 0;
    }
    case EM_GETSEL:
        if (WParam != 0)
            *(DWORD*)WParam = State->SelStart;
        if (LParam != 0)
            *(DWORD*)LParam = State->SelEnd;
        // The result has 16 bits for each position, so 70000 comes back as 65535 here; the
        // pointers get the full value.
        return MAKELONG(std::min<DWORD>(State->SelStart, 0xFFFF), std::min<DWORD>(State->SelEnd, 0xFFFF));
    case EM_REPLACESEL:
        Replace(Hwnd, *State, LParam != 0 ? std::u16string((LPCWSTR)LParam) : std::u16string());
        return 0;
    case EM_LIMITTEXT:
        // Zero brings back the initial limit. Text already longer than the new limit is not cut.
        State->Limit = WParam == 0 ? 0x7FFFFFFE : (DWORD)WParam;
        return 0;
    case EM_GETLIMITTEXT:
        return State->Limit;
    case EM_SETPASSWORDCHAR:
        State->PasswordChar = (WCHAR)WParam;
        SetWindowLongW(Hwnd, GWL_STYLE,
                       (LONG)(WParam != 0 ? StyleOf(Hwnd) | ES_PASSWORD : StyleOf(Hwnd) & ~(DWORD)ES_PASSWORD));
        return 0;
    case EM_GETPASSWORDCHAR:
        return (StyleOf(Hwnd) & ES_PASSWORD) ? State->PasswordChar : 0;
    case EM_SETREADONLY:
        SetWindowLongW(Hwnd, GWL_STYLE,
                       (LONG)(WParam ? StyleOf(Hwnd) | ES_READONLY : StyleOf(Hwnd) & ~(DWORD)ES_READONLY));
        return TRUE;
    case EM_GETMODIFY:
        return State->Modified;
    case EM_SETMODIFY:
        State->Modified = WParam != 0;
        return 0;
    case EM_GETLINECOUNT: {
        if (!(StyleOf(Hwnd) & ES_MULTILINE))
            return 1;
        std::u16string Text = TextOf(Hwnd);
        // Each line feed starts another line: "a\r\nb" counts 2 and an empty text 1.
        return 1 + std::count(Text.begin(), Text.end(), u'\n');
    }
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}
