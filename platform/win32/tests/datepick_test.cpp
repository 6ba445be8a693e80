// The date and time picker as a person uses it: fields typed in the
// locale's order, the "no value" box, the range, and what the parent hears.
#include "win32/win32.h"
#include "win32/win32nls.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include "testtemplate.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {
enum : WORD { IdDate = 201, IdTime = 202, IdPlain = 203 };

// Each DTN_DATETIMECHANGE: the picker, "none" or its time.
INT_PTR ListenProc(HWND Dialog, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    // The test's list arrives as the creation parameter and is kept in the window's user data.
    // Messages that come before this one find a null pointer below and are left unhandled.
    if (Msg == WM_INITDIALOG) {
        SetWindowLongPtrW(Dialog, GWLP_USERDATA, LParam);
        return TRUE;
    }
    auto* Heard = (std::vector<std::string>*)GetWindowLongPtrW(Dialog, GWLP_USERDATA);
    if (Heard == nullptr || Msg != WM_NOTIFY || ((NMHDR*)LParam)->code != (UINT)DTN_DATETIMECHANGE)
        return FALSE;
    auto* N = (NMDATETIMECHANGE*)LParam;
    char Line[96];
    // The time is formatted for GDT_NONE too, but then dropped for the id and "none". With IdDate
    // a line reads "201 none" or "201 2026-12-24 09:15:00".
    snprintf(Line, sizeof Line, "%d %04d-%02d-%02d %02d:%02d:%02d", (int)N->nmhdr.idFrom, N->st.wYear, N->st.wMonth,
             N->st.wDay, N->st.wHour, N->st.wMinute, N->st.wSecond);
    Heard->push_back(N->dwFlags == GDT_NONE ? std::to_string(N->nmhdr.idFrom) + " none" : Line);
    return TRUE;
}

class DatePickerTest : public PlvRootTest {
protected:
    // The dialog keeps the address of heard and writes to it with each notice, so the list must
    // outlive the window. The caller destroys the dialog.
    HWND Make(std::vector<std::string>& heard)
    {
        // IdPlain is the one picker without DTS_SHOWNONE, so that a test can see GDT_NONE refused
        // there.
        m_template.Add(DATETIMEPICK_CLASSW, nullptr, IdDate, DTS_SHORTDATECENTURYFORMAT | DTS_SHOWNONE, 5, 5, 80, 12)
            .Add(DATETIMEPICK_CLASSW, nullptr, IdTime, DTS_TIMEFORMAT | DTS_SHOWNONE, 90, 5, 60, 12)
            .Add(DATETIMEPICK_CLASSW, nullptr, IdPlain, DTS_SHORTDATEFORMAT, 5, 25, 80, 12);
        HWND Dialog = CreateDialogIndirectParamW(nullptr, m_template.Record(), nullptr, ListenProc, (LPARAM)&heard);
        // The first entry is the minimum and the second the maximum. The third member is the day
        // of the week, left at 0, so these are 1 January 1753 and 2 January 3000.
        SYSTEMTIME Range[2] = {{1753, 1, 0, 1, 0, 0, 0, 0}, {3000, 1, 0, 2, 0, 0, 0, 0}};
        for (int Id : {IdDate, IdTime, IdPlain})
            SendDlgItemMessageW(Dialog, Id, DTM_SETRANGE, GDTR_MIN | GDTR_MAX, (LPARAM)Range);
        // Thursday, 5 March 2026, 09:15:00, again with the weekday left at 0. Values set by the
        // program raise no notice, so heard is still empty when Make returns; the tests compare
        // the whole list and rely on that.
        SYSTEMTIME Start = {2026, 3, 0, 5, 9, 15, 0, 0};
        for (int Id : {IdDate, IdTime, IdPlain})
            SendDlgItemMessageW(Dialog, Id, DTM_SETSYSTEMTIME, GDT_VALID, (LPARAM)&Start);
        return Dialog;
    }
    // Gives the value in the same form as ListenProc's lines without the id, so one expected
    // string serves for both.
    static std::string Held(HWND Dialog, int Id)
    {
        SYSTEMTIME T = {};
        if (SendDlgItemMessageW(Dialog, Id, DTM_GETSYSTEMTIME, 0, (LPARAM)&T) == GDT_NONE)
            return "none";
        char Text[64];
        snprintf(Text, sizeof Text, "%04d-%02d-%02d %02d:%02d:%02d", T.wYear, T.wMonth, T.wDay, T.wHour, T.wMinute,
                 T.wSecond);
        return Text;
    }
    TestTemplate m_template{400, u"Pickers", 160, 45};
};

TEST_F(DatePickerTest, FieldsAreTypedInTheLocalesOrderAndOnlyRealTimesInRangeAreTaken)
{
    // A typed date keeps the time of 09:15:00, and a typed time keeps the date. The year 27 is
    // taken as 2027. 30 February, the year 1700 and hour 25 are refused, and the picker shows its
    // start value again.
    const struct {
        LCID Locale;
        int Id;
        std::u16string Typed;
        std::string Held;    // after typing; the start when refused
        std::u16string Shown;
    } Cases[] = {
        {0x0409, IdDate, u"12/24/2026", "2026-12-24 09:15:00", u"12/24/2026"},
        {0x0407, IdDate, u"24.12.2026", "2026-12-24 09:15:00", u"24.12.2026"},
        {0x0407, IdDate, u"7.1.2027", "2027-01-07 09:15:00", u"07.01.2027"},
        {0x0409, IdPlain, u"1/7/27", "2027-01-07 09:15:00", u"1/7/27"},
        {0x0409, IdDate, u"2/30/2026", "2026-03-05 09:15:00", u"3/5/2026"},
        {0x0409, IdDate, u"1/1/1700", "2026-03-05 09:15:00", u"3/5/2026"},
        {0x0409, IdTime, u"14:30:05", "2026-03-05 14:30:05", u"14:30:05"},
        {0x0409, IdTime, u"25:00:00", "2026-03-05 09:15:00", u"9:15:00"},
    };
    for (const auto& C : Cases) {
        Win32Test_SetUserLocale(C.Locale);
        // Copying character by character is enough because the typed texts are plain ASCII; the
        // result only labels failures.
        std::string Typed(C.Typed.begin(), C.Typed.end());
        std::vector<std::string> Heard;
        HWND Dialog = Make(Heard);
        Win32TestDialog D(Dialog);
        D.Type(C.Id, C.Typed);
        EXPECT_EQ(Held(Dialog, C.Id), C.Held) << Typed;
        EXPECT_EQ(D.Text(C.Id), C.Shown) << Typed;
        bool Taken = C.Held != "2026-03-05 09:15:00";
        // A whole typed value gives exactly one notice, not one for each field or key, and a
        // refused one gives none.
        EXPECT_EQ(Heard, Taken ? std::vector<std::string>{std::to_string(C.Id) + " " + C.Held}
                               : std::vector<std::string>{})
            << Typed;
        DestroyWindow(Dialog);
    }
}

TEST_F(DatePickerTest, TheNoValueBoxClearsAndRestoresTheValueAndIsTold)
{
    std::vector<std::string> Heard;
    HWND Dialog = Make(Heard);
    Win32TestDialog D(Dialog);
    EXPECT_EQ(D.Checked(IdDate), (UINT)BST_CHECKED);
    D.Check(IdDate, BST_UNCHECKED);
    EXPECT_EQ(Held(Dialog, IdDate), "none");
    D.Check(IdDate, BST_CHECKED);
    EXPECT_EQ(Held(Dialog, IdDate), "2026-03-05 09:15:00") << "the value it held comes back";
    EXPECT_EQ(Heard, (std::vector<std::string>{"201 none", "201 2026-03-05 09:15:00"}));
    // Set by the program: nothing is told; without the box there is no "none".
    EXPECT_TRUE(SendDlgItemMessageW(Dialog, IdDate, DTM_SETSYSTEMTIME, GDT_NONE, 0));
    EXPECT_EQ(D.Checked(IdDate), (UINT)BST_UNCHECKED);
    EXPECT_FALSE(SendDlgItemMessageW(Dialog, IdPlain, DTM_SETSYSTEMTIME, GDT_NONE, 0));
    // The year 1700 lies before the minimum of 1753 that Make has set, so the picker must refuse
    // it and keep its value.
    SYSTEMTIME Early = {1700, 1, 0, 1, 0, 0, 0, 0};
    EXPECT_FALSE(SendDlgItemMessageW(Dialog, IdPlain, DTM_SETSYSTEMTIME, GDT_VALID, (LPARAM)&Early));
    EXPECT_EQ(Held(Dialog, IdPlain), "2026-03-05 09:15:00");
    // Still the two notices from the clicks: neither the value set by the program nor the refused
    // ones added another.
    EXPECT_EQ(Heard.size(), 2u);
    DestroyWindow(Dialog);
}

}  // namespace
