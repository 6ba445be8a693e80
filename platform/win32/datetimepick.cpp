// Date and time pickers (win32datectl.h). The fields' order, padding and
// separators are the locale's, read once from the text of a probe time; a
// picker of the century format shows the year with four digits.
#include "dialogint.h"
#include "win32nls.h"

#include <cstdio>

namespace {

// One numeric field of the shown text: which part of the time it is and
// how many digits it takes at least.
struct Field {
    char Part;    // 'y', 'm', 'd' for dates; 'h', 'n', 's' for times
    // The least width, filled up with zeros; a longer number is not cut.
    int Digits;
};

struct Layout {
    Field Fields[3];
    std::u16string Separators[4];    // before, between and after the fields
};

// Value keeps the last accepted time while None is set, so switching None off brings it back.
// Typed gathers characters without touching Value until TakeTyped accepts them as a whole.
struct Picker : WinExtension {
    SYSTEMTIME Value = {};
    bool None = false;
    SYSTEMTIME Range[2] = {};
    DWORD RangeFlags = 0;
    std::u16string Typed;
};

// The mask leaves out the bit of DTS_SHOWNONE, 0x2, so a time picker that can be empty, 0xB, still
// counts as one.
bool IsTimePicker(HWND Hwnd) { return (GetWindowLongW(Hwnd, GWL_STYLE) & 0xD) == DTS_TIMEFORMAT; }

// The locale's fields, found in the text of 2033-01-02 03:04:05, whose
// numbers tell the parts apart.
Layout LayoutOf(bool Time, bool Century)
{
    // The layout to fall back on when the locale's text cannot be made or does not hold exactly
    // three known numbers.
    Layout L = {{{'y', 4}, {'m', 2}, {'d', 2}}, {u"", u"-", u"-", u""}};
    if (Time)
        L = {{{'h', 2}, {'n', 2}, {'s', 2}}, {u"", u":", u":", u""}};
    // The parts all differ, and neither 2033 nor its short form 33 equals another of them, so a
    // number alone tells which part it is.
    SYSTEMTIME Probe = {2033, 1, 0, 2, 3, 4, 5, 0};
    WCHAR Text[80] = {};
    int Made = Time ? GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT, &Probe, NULL, Text, 80)
                    : GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &Probe, NULL, Text, 80);
    if (Made == 0)
        return L;
    Layout Found = {};
    int Count = 0;
    std::u16string Between;
    for (const WCHAR* P = Text; *P != 0;) {
        // Everything between two numbers is collected and becomes the separator before the next
        // field.
        if (*P < u'0' || *P > u'9') {
            Between += *P++;
            continue;
        }
        const WCHAR* Start = P;
        int Number = 0;
        while (*P >= u'0' && *P <= u'9')
            Number = Number * 10 + (*P++ - u'0');
        if (Count == 3)
            return L;
        char Part = Number == 2033 || Number == 33 ? 'y' : Number == 1 ? 'm' : Number == 2 ? 'd'
                    : Number == 3 ? 'h' : Number == 4 ? 'n' : Number == 5 ? 's' : 0;
        if (Part == 0)
            return L;
        Found.Separators[Count] = Between;
        Between.clear();
        // The width found is the padding: "02.01.33" gives two digits to each field, while
        // "1/2/33" gives month and day one and the year two. The century format always asks for
        // four.
        Found.Fields[Count++] = {Part, Part == 'y' && Century ? 4 : (int)(P - Start)};
    }
    if (Count != 3)
        return L;
    Found.Separators[3] = Between;
    return Found;
}

// Returns a reference, so the same function serves to read a part and to write it. A letter
// without a case means the seconds.
WORD& PartOf(SYSTEMTIME& T, char Part)
{
    switch (Part) {
    case 'y':
        return T.wYear;
    case 'm':
        return T.wMonth;
    case 'd':
        return T.wDay;
    case 'h':
        return T.wHour;
    case 'n':
        return T.wMinute;
    default:
        return T.wSecond;
    }
}

Layout LayoutOf(HWND Hwnd)
{
    DWORD Style = (DWORD)GetWindowLongW(Hwnd, GWL_STYLE);
    // The century style has several bits and shares one with DTS_LONGDATE, so the test is for all
    // of them. The layout is worked out anew at each call and follows a changed default locale.
    return LayoutOf(IsTimePicker(Hwnd), (Style & DTS_SHORTDATECENTURYFORMAT) == DTS_SHORTDATECENTURYFORMAT);
}

std::u16string TextOf(HWND Hwnd, const SYSTEMTIME& Value)
{
    Layout L = LayoutOf(Hwnd);
    std::u16string Text = L.Separators[0];
    for (int i = 0; i < 3; i++) {
        SYSTEMTIME Copy = Value;
        int Number = PartOf(Copy, L.Fields[i].Part);
        // A short year shows its last two digits: 2007 becomes 7, and the padding makes it "07".
        if (L.Fields[i].Part == 'y' && L.Fields[i].Digits < 4)
            Number %= 100;
        char Digits[16];
        snprintf(Digits, sizeof Digits, "%0*d", L.Fields[i].Digits, Number);
        for (const char* D = Digits; *D != 0; D++)
            Text += (char16_t)*D;
        Text += L.Separators[i + 1];
    }
    return Text;
}

ULONGLONG Ticks(const FILETIME& File) { return ((ULONGLONG)File.dwHighDateTime << 32) | File.dwLowDateTime; }

// A time that exists and lies within the picker's range (its day of the
// week set).
bool Acceptable(const Picker& P, SYSTEMTIME& Time)
{
    FILETIME File, Low, High;
    // The first conversion refuses dates such as 30 February; the one back fills in the day of the
    // week, which changes the caller's Time.
    if (!SystemTimeToFileTime(&Time, &File) || !FileTimeToSystemTime(&File, &Time))
        return false;
    // A limit that is not a valid time itself is passed over and does not refuse the value.
    if ((P.RangeFlags & GDTR_MIN) && SystemTimeToFileTime(&P.Range[0], &Low) && Ticks(File) < Ticks(Low))
        return false;
    if ((P.RangeFlags & GDTR_MAX) && SystemTimeToFileTime(&P.Range[1], &High) && Ticks(File) > Ticks(High))
        return false;
    return true;
}

void Show(HWND Hwnd, const Picker& P)
{
    std::u16string Text = TextOf(Hwnd, P.Value);
    DefWindowProcW(Hwnd, WM_SETTEXT, 0, (LPARAM)Text.c_str());
}

// Sent for what a person does; DTM_SETSYSTEMTIME changes the value without it. N.st carries the
// value even with GDT_NONE, so the flags have to be looked at first.
void TellParent(HWND Hwnd, const Picker& P)
{
    NMDATETIMECHANGE N = {};
    N.nmhdr.code = (UINT)DTN_DATETIMECHANGE;
    N.dwFlags = P.None ? GDT_NONE : GDT_VALID;
    N.st = P.Value;
    Ctl_Notify(Hwnd, &N.nmhdr);
}

// The typed fields, once all are there and the last is whole (or closed by
// a separator), into the value.
void TakeTyped(HWND Hwnd, Picker& P, bool Closed)
{
    Layout L = LayoutOf(Hwnd);
    std::vector<std::u16string> Runs;
    bool Open = false;
    for (char16_t C : P.Typed) {
        bool Digit = C >= u'0' && C <= u'9';
        // A digit after anything else starts a new run, so any separator will do: "1/2/33" and
        // "1-2-33" both give 1, 2 and 33.
        if (Digit && !Open)
            Runs.emplace_back();
        if (Digit)
            Runs.back() += C;
        Open = Digit;
    }
    Closed = Closed || !Open;
    // Until the last field has its digits the text stays in Typed and waits for more. "1/2/3"
    // could still become "1/2/33", but a separator after it or the loss of the focus closes it.
    if (Runs.size() != 3 || (!Closed && (int)Runs[2].size() < std::max(L.Fields[2].Digits, 2)))
        return;
    // Starting from the present value keeps the parts the picker does not show, such as the hours
    // of a date picker.
    SYSTEMTIME Next = P.Value;
    for (int i = 0; i < 3; i++) {
        int Number = 0;
        for (char16_t C : Runs[i])
            Number = Number * 10 + (C - u'0');
        // One or two digits mean a year from 2000 on: 33 becomes 2033.
        if (L.Fields[i].Part == 'y' && Runs[i].size() <= 2)
            Number += 2000;
        PartOf(Next, L.Fields[i].Part) = (WORD)Number;
    }
    Next.wMilliseconds = 0;
    // Cleared before the check, so a refused entry is forgotten and the next key starts afresh.
    P.Typed.clear();
    if (!Acceptable(P, Next))
        return;
    P.Value = Next;
    P.None = false;
    Show(Hwnd, P);
    TellParent(Hwnd, P);
}

void SwitchNone(HWND Hwnd, Picker& P)
{
    if (!(GetWindowLongW(Hwnd, GWL_STYLE) & DTS_SHOWNONE))
        return;
    P.None = !P.None;
    TellParent(Hwnd, P);
}

}  // namespace

LRESULT Ctl_DatePickerProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (Msg == WM_NCCREATE && Win_ExtensionOf<Picker>(Hwnd) == nullptr) {
        auto Made = std::make_shared<Picker>();
        GetLocalTime(&Made->Value);
        Made->Value.wMilliseconds = 0;
        Win_SetExtension(Hwnd, Made);
    }
    auto P = Win_ExtensionOf<Picker>(Hwnd);
    if (P == nullptr)
        return DefWindowProcW(Hwnd, Msg, WParam, LParam);
    switch (Msg) {
    case WM_CREATE:
        Show(Hwnd, *P);
        return 0;
    case DTM_GETSYSTEMTIME:
        // Comes before the test of the pointer, so an empty picker answers GDT_NONE even to a null
        // one.
        if (P->None)
            return GDT_NONE;
        if (LParam == 0)
            return GDT_ERROR;
        *(SYSTEMTIME*)LParam = P->Value;
        return GDT_VALID;
    case DTM_SETSYSTEMTIME: {
        if (WParam == GDT_NONE) {
            if (!(GetWindowLongW(Hwnd, GWL_STYLE) & DTS_SHOWNONE))
                return FALSE;
            P->None = true;
            return TRUE;
        }
        if (WParam != GDT_VALID || LParam == 0)
            return FALSE;
        // A copy, because Acceptable sets the day of the week in the time it is given.
        SYSTEMTIME Next = *(const SYSTEMTIME*)LParam;
        if (!Acceptable(*P, Next))
            return FALSE;
        P->Value = Next;
        P->None = false;
        Show(Hwnd, *P);
        return TRUE;
    }
    case DTM_SETRANGE:
        // A new range does not move the present value; it is applied to the values that come
        // later.
        P->RangeFlags = (DWORD)WParam & (GDTR_MIN | GDTR_MAX);
        if (LParam != 0)
            memcpy(P->Range, (const SYSTEMTIME*)LParam, sizeof P->Range);
        return TRUE;
    case DTM_GETRANGE:
        if (LParam != 0)
            memcpy((SYSTEMTIME*)LParam, P->Range, sizeof P->Range);
        return P->RangeFlags;
    case WM_KEYDOWN:
        // Space switches here as a key; WM_CHAR leaves the blank it also produces out of Typed.
        if (WParam == VK_SPACE)
            SwitchNone(Hwnd, *P);
        return 0;
    case WM_CHAR:
        // Backspace drops everything typed so far, not just the last character.
        if (WParam == VK_BACK) {
            P->Typed.clear();
        } else if (WParam != u' ') {
            P->Typed += (char16_t)WParam;
            TakeTyped(Hwnd, *P, false);
        }
        return 0;
    case WM_KILLFOCUS:
        if (!P->Typed.empty())
            TakeTyped(Hwnd, *P, true);
        return 0;
    case WM_LBUTTONDOWN: {
        RECT Client;
        GetClientRect(Hwnd, &Client);
        SetFocus(Hwnd);
        // A square at the left edge, as wide as the control is high, acts as the check box: with a
        // height of 20, a click at x from 0 to 19.
        if ((short)LOWORD(LParam) < Client.bottom - Client.top)
            SwitchNone(Hwnd, *P);
        return 0;
    }
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}
