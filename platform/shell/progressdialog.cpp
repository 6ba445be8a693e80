// The progress dialog object (progressdialog.h) and the cancels of the
// person a test plays.
#include "progressdialog.h"

#include "com/comint.h"
#include "win32/answerscript.h"
#include "win32/win32int.h"
#include "win32/win32comctl.h"
#include "win32/win32player.h"

#include "nt/nttest.h"

#include <deque>
#include <mutex>

// Implements IProgressDialog as a modeless dialog and records the course of each one, so that a
// test can read it back or have it cancelled. Starting takes the first waiting cancel that fits
// the title, adds a record to Shown and makes the window. The setters for title, lines and
// progress update the object's fields, then the window if there is one, then the record. A cancel
// only raises a flag that the program must poll through HasUserCancelled; the window stays until
// it is stopped or the object dies. ProgressLock guards the shared lists, not the members of a
// dialog.
const CLSID CLSID_ProgressDialog = {0xF8383852, 0xFCD3, 0x11D1, {0xA6, 0xB9, 0x00, 0x60, 0x97, 0xDF, 0x5B, 0xD4}};
const IID IID_IProgressDialog = {0xEBBC7C04, 0x315E, 0x11D2, {0xB6, 0x2F, 0x00, 0x60, 0x97, 0xDF, 0x5B, 0xD4}};

namespace {
// One planned press of Cancel, used up by the first dialog started whose title fits. AfterUpdates
// counts progress calls; an empty TitleContains fits any title.
struct Cancel {
    UINT AfterUpdates;
    std::u16string TitleContains;
};

// Not recursive, so it must not be held over window calls: those can run DialogProc, which reaches
// Record, and Record takes it.
std::mutex ProgressLock;
std::deque<Cancel> Cancels;
bool ScriptRead = false;
// One entry per started dialog, in the order of starting. Dialogs keep an index into it, not a
// pointer, since growth may move the entries.
std::vector<SHELLTEST_PROGRESS> Shown;

void ResetProgress()
{
    std::lock_guard<std::mutex> Guard(ProgressLock);
    Cancels.clear();
    Shown.clear();
    // Lets the next dialog that starts read the script afresh.
    ScriptRead = false;
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetProgress), true);

const char ScriptVariable[] = "PLV_PROGRESS_SCRIPT";

// Under ProgressLock: a program's script joins the cancels once.
void ReadScript()
{
    if (ScriptRead)
        return;
    ScriptRead = true;
    for (const std::string& Line : Win32_AnswerScriptLines(ScriptVariable)) {
        // A line reads "CANCEL 3 Copying": press after the third update of a dialog whose title
        // contains "Copying". Lines that begin otherwise are passed over.
        if (Line.rfind("CANCEL ", 0) != 0)
            continue;
        std::string Rest = Line.substr(7);
        size_t Space = Rest.find(' ');
        std::string Number = Rest.substr(0, Space);
        char* End = nullptr;
        unsigned long Count = strtoul(Number.c_str(), &End, 10);
        // The number must be whole, so "3x" skips the line, as does a second space after CANCEL,
        // which leaves the number empty.
        if (Number.empty() || *End != 0)
            continue;
        Cancels.push_back(
            {(UINT)Count, Space == std::string::npos ? std::u16string() : Win32_Widen(Rest.substr(Space + 1))});
    }
}

// Line widths in characters: 250 dialog units of 4 each.
constexpr size_t LineChars = 62;

// "C:\first\...\last" within the line, as much of the end as fits.
std::u16string Compacted(const std::u16string& Path)
{
    if (Path.size() <= LineChars)
        return Path;
    size_t Last = Path.rfind(u'\\');
    // For a share the search starts behind the server's name, so "\\server\share\a\b.txt" keeps
    // "\\server\share\" as its head; for a drive path the head is "C:\".
    size_t First = Path.find(u'\\', Path.rfind(u"\\\\", 0) == 0 ? Path.find(u'\\', 2) + 1 : 0);
    // With no folder between two backslashes to leave out, the end is cut instead: 59 characters
    // and the three dots make 62.
    if (Last == std::u16string::npos || First == std::u16string::npos || First >= Last)
        return Path.substr(0, LineChars - 3) + u"...";
    std::u16string Head = Path.substr(0, First + 1) + u"...";
    std::u16string Tail = Path.substr(Last);
    // Head and last name do not fit together, so the head goes and at most the last 59 characters
    // of the tail follow the dots.
    if (Head.size() + Tail.size() > LineChars)
        return u"..." + Tail.substr(Tail.size() - std::min(Tail.size(), LineChars - 3));
    // Put back as many of the last components as the line holds.
    for (size_t Cut = Last; Cut > First;) {
        // Each round tries one more component to the left. The head "C:\..." takes 6 characters,
        // so the tail may grow to 56. Stopping at First keeps the head's own part from appearing
        // twice.
        size_t Before = Path.rfind(u'\\', Cut - 1);
        if (Before == std::u16string::npos || Before <= First || Head.size() + (Path.size() - Before) > LineChars)
            break;
        Tail = Path.substr(Before);
        Cut = Before;
    }
    return Head + Tail;
}

class ProgressDialog final : public Com_Object<ProgressDialog, IProgressDialog, IID_IProgressDialog> {
public:
    ~ProgressDialog()
    {
        // DialogProc reaches this object through a plain pointer in the window, so the window must
        // not outlive it.
        if (m_dialog != NULL)
            StopProgressDialog();
    }

    HRESULT StartProgressDialog(HWND hwndParent, IUnknown*, DWORD dwFlags, LPCVOID) override
    {
        // An object starts once only: the flag is never cleared, so a second start fails even
        // after a stop.
        if (m_started)
            return E_UNEXPECTED;
        // Set before the window is made, so a start that fails there uses up the object too, and
        // its record stays in the list.
        m_started = true;
        {
            // The inner block ends the lock before the log and the window creation below.
            std::lock_guard<std::mutex> Guard(ProgressLock);
            ReadScript();
            for (auto It = Cancels.begin(); It != Cancels.end(); ++It) {
                // Compared with the title set before the start; a later SetTitle does not pick up
                // a cancel.
                if (It->TitleContains.empty() || m_title.find(It->TitleContains) != std::u16string::npos) {
                    m_cancelAt = It->AfterUpdates;
                    // Erasing invalidates the iterator, so the loop must end here; it also means
                    // one cancel per dialog.
                    Cancels.erase(It);
                    break;
                }
            }
            // The index of the entry pushed next: with two dialogs recorded before, this is 2.
            m_record = Shown.size();
            Shown.push_back({m_title, {m_lines[0], m_lines[1], m_lines[2]}, dwFlags, 0, 0, 0, FALSE, FALSE});
        }
        Win32_LogToAnswerScript(ScriptVariable, "START " + Win32_Narrow(m_title));
        m_dialog = MakeDialog(hwndParent);
        return m_dialog != NULL ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    }

    HRESULT StopProgressDialog() override
    {
        // Nothing is open, so a second stop, or one without a start, succeeds and records nothing.
        if (m_dialog == NULL)
            return S_OK;
        DestroyWindow(m_dialog);
        m_dialog = NULL;
        Record([](SHELLTEST_PROGRESS& R) { R.Stopped = TRUE; });
        Win32_LogToAnswerScript(ScriptVariable, "STOP " + Win32_Narrow(m_title) + "\t" + std::to_string(m_completed) +
                                                    "\t" + std::to_string(m_total));
        return S_OK;
    }

    HRESULT SetTitle(LPCWSTR pwzTitle) override
    {
        m_title = pwzTitle != NULL ? pwzTitle : u"";
        if (m_dialog != NULL)
            SetWindowTextW(m_dialog, m_title.c_str());
        Record([this](SHELLTEST_PROGRESS& R) { R.Title = m_title; });
        return S_OK;
    }

    HRESULT SetAnimation(HINSTANCE, UINT) override { return S_OK; }

    BOOL HasUserCancelled() override { return m_cancelled; }

    HRESULT SetProgress(DWORD dwCompleted, DWORD dwTotal) override { return SetProgress64(dwCompleted, dwTotal); }

    HRESULT SetProgress64(ULONGLONG ullCompleted, ULONGLONG ullTotal) override
    {
        m_completed = ullCompleted;
        m_total = ullTotal;
        // Calls made before the start count as well, though no cancel can be pressed until there
        // is a window.
        m_updates++;
        // The completed amount is capped at the total: 50 of 200 sets 250, 300 of 200 sets 1000,
        // and a total of 0 leaves the bar empty.
        if (m_dialog != NULL) {
            // The bar counts in thousandths, whatever the totals' size.
            int Position = ullTotal == 0 ? 0 : (int)(std::min(ullCompleted, ullTotal) * 1000 / ullTotal);
            SendDlgItemMessageW(m_dialog, PROGDLG_IDC_BAR, PBM_SETPOS, Position, 0);
        }
        Record([this](SHELLTEST_PROGRESS& R) {
            R.Completed = m_completed;
            R.Total = m_total;
            R.Updates = m_updates;
        });
        // Equality makes a cancel after 3 fall in the third call and in no later one. An
        // AfterUpdates of 0 never presses, and the press is missed if no window is open at that
        // update.
        if (m_dialog != NULL && m_cancelAt != 0 && m_updates == m_cancelAt && !m_cancelled) {
            Win32TestDialog Person(m_dialog);
            Person.Press(IDCANCEL);
        }
        return S_OK;
    }

    HRESULT SetLine(DWORD dwLineNum, LPCWSTR pwzString, BOOL fCompactPath, LPCVOID) override
    {
        if (dwLineNum < 1 || dwLineNum > 3)
            return E_INVALIDARG;
        std::u16string Text = pwzString != NULL ? pwzString : u"";
        if (fCompactPath)
            Text = Compacted(Text);
        ShowLine(dwLineNum - 1, Text);
        return S_OK;
    }

    HRESULT SetCancelMsg(LPCWSTR pwzCancelMsg, LPCVOID) override
    {
        m_cancelMessage = pwzCancelMsg != NULL ? pwzCancelMsg : u"";
        // A message set after the cancel shows at once; one set earlier waits for Cancelled.
        if (m_cancelled)
            ShowCancelMessage();
        return S_OK;
    }

    HRESULT Timer(DWORD dwTimerAction, LPCVOID) override
    {
        // Only the action's range is checked; no time is kept.
        return dwTimerAction >= PDTIMER_RESET && dwTimerAction <= PDTIMER_RESUME ? S_OK : E_INVALIDARG;
    }

private:
    // Applies a change to this dialog's entry under the lock, so Change must not take ProgressLock
    // itself. Before the start m_record is still 0 and could name another dialog's entry, hence
    // the early return.
    template <class F>
    void Record(F Change)
    {
        if (!m_started)
            return;
        std::lock_guard<std::mutex> Guard(ProgressLock);
        // After a reset the index may lie past the end of the list; the change is then dropped.
        if (m_record < Shown.size())
            Change(Shown[m_record]);
    }

    void ShowLine(size_t Index, const std::u16string& Text)
    {
        m_lines[Index] = Text;
        // Relies on the ids of the three line controls following one another from
        // PROGDLG_IDC_LINE1.
        if (m_dialog != NULL)
            SetDlgItemTextW(m_dialog, PROGDLG_IDC_LINE1 + (int)Index, Text.c_str());
        Record([&](SHELLTEST_PROGRESS& R) { R.Lines[Index] = Text; });
    }

    void ShowCancelMessage()
    {
        // Without a message the program's own lines stay as they are.
        if (m_cancelMessage.empty())
            return;
        ShowLine(0, m_cancelMessage);
        ShowLine(1, u"");
        ShowLine(2, u"");
    }

    // DialogProc calls this only while the flag is unset, so the log and the record get one cancel
    // per dialog. The window is left open with its button disabled.
    void Cancelled()
    {
        m_cancelled = TRUE;
        if (m_dialog != NULL)
            EnableWindow(GetDlgItem(m_dialog, IDCANCEL), FALSE);
        Record([](SHELLTEST_PROGRESS& R) { R.Cancelled = TRUE; });
        Win32_LogToAnswerScript(ScriptVariable, "CANCEL " + Win32_Narrow(m_title));
        ShowCancelMessage();
    }

    static INT_PTR DialogProc(HWND Dialog, UINT Msg, WPARAM WParam, LPARAM LParam)
    {
        if (Msg == WM_INITDIALOG) {
            // The creation parameter is the object itself. Messages that come before this one find
            // NULL here and are left to the default handling.
            SetWindowLongPtrW(Dialog, DWLP_USER, LParam);
            return TRUE;
        }
        auto* Self = (ProgressDialog*)GetWindowLongPtrW(Dialog, DWLP_USER);
        if (Self != NULL && Msg == WM_COMMAND && LOWORD(WParam) == IDCANCEL) {
            // Closing from the title bar cancels as the button does.
            if (!Self->m_cancelled)
                Self->Cancelled();
            return TRUE;
        }
        return FALSE;
    }

    HWND MakeDialog(HWND Parent)
    {
        WIN32_DIALOG_ITEM Items[] = {
            {u"Static", m_lines[0].c_str(), PROGDLG_IDC_LINE1, WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 7, 7, 250, 10},
            {u"Static", m_lines[1].c_str(), PROGDLG_IDC_LINE2, WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 7, 19, 250, 10},
            {u"Static", m_lines[2].c_str(), PROGDLG_IDC_LINE3, WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 7, 31, 250, 10},
            {PROGRESS_CLASSW, u"", PROGDLG_IDC_BAR, WS_CHILD | WS_VISIBLE, 0, 0, 7, 45, 250, 10},
            {u"Button", u"Cancel", IDCANCEL, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 207, 62, 50, 14},
        };
        WIN32_DIALOG_TEMPLATE Template = {};
        Template.Style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
        // Room for the items with a margin of 7: 7 + 250 + 7 is 264 across, and the button's end
        // at 62 + 14, plus 7, is 83 down.
        Template.Cx = 264;
        Template.Cy = 83;
        Template.Caption = m_title.c_str();
        Template.FontName = u"MS Shell Dlg";
        Template.FontSize = 8;
        Template.Items = Items;
        Template.ItemCount = sizeof Items / sizeof Items[0];
        HWND Dialog = CreateDialogIndirectParamW(NULL, &Template, Parent, DialogProc, (LPARAM)this);
        // The range must match the thousandths that SetProgress64 sends.
        if (Dialog != NULL)
            SendDlgItemMessageW(Dialog, PROGDLG_IDC_BAR, PBM_SETRANGE32, 0, 1000);
        return Dialog;
    }

    HWND m_dialog = NULL;
    bool m_started = false;
    std::u16string m_title;
    std::u16string m_lines[3];
    std::u16string m_cancelMessage;
    ULONGLONG m_completed = 0, m_total = 0;
    UINT m_updates = 0;
    UINT m_cancelAt = 0;
    BOOL m_cancelled = FALSE;
    size_t m_record = 0;
};
}  // namespace

HRESULT ProgressDialog_Create(REFIID riid, void** ppv)
{
    if (ppv == NULL)
        return E_POINTER;
    auto* Dialog = new (std::nothrow) ProgressDialog;
    if (Dialog == NULL)
        return E_OUTOFMEMORY;
    return Com_HandOver(Dialog, riid, ppv);
}

// Must come before the dialog starts, as that is when cancels are matched. Cancels queued before
// the first start stand ahead of the script's lines and are tried first.
void ShellTest_CancelProgress(UINT AfterUpdates, LPCWSTR TitleContains)
{
    std::lock_guard<std::mutex> Guard(ProgressLock);
    Cancels.push_back({AfterUpdates, TitleContains != nullptr ? TitleContains : u""});
}

std::vector<SHELLTEST_PROGRESS> ShellTest_ProgressDialogs()
{
    std::lock_guard<std::mutex> Guard(ProgressLock);
    // A copy, so updates made after the call do not show in it.
    return Shown;
}
