// GetOpenFileNameW and GetSaveFileNameW (commdlg.h) over the shell's file
// dialog box, and the modeless find dialog FindTextW.
#include "commdlg.h"

#include "filedialogbox.h"
#include "win32/win32dialog.h"

#include <initializer_list>

namespace {
// Kept per thread and cleared when a dialog call starts, so a caller that got FALSE can tell a
// cancelled dialog (0) from a failure.
thread_local DWORD LastError = 0;

// Returns FALSE so that Run can record the code and leave in one statement.
BOOL Failed(DWORD Code)
{
    LastError = Code;
    return FALSE;
}

// The OPENFILENAME flags in the file dialog's options.
FILEOPENDIALOGOPTIONS OptionsOf(DWORD Flags)
{
    FILEOPENDIALOGOPTIONS Options = 0;
    if (Flags & OFN_OVERWRITEPROMPT)
        Options |= FOS_OVERWRITEPROMPT;
    if (Flags & OFN_PATHMUSTEXIST)
        Options |= FOS_PATHMUSTEXIST;
    // A file that must exist needs its folder to exist as well, so this flag brings both options.
    if (Flags & OFN_FILEMUSTEXIST)
        Options |= FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST;
    if (Flags & OFN_NOCHANGEDIR)
        Options |= FOS_NOCHANGEDIR;
    return Options;
}

BOOL Run(LPOPENFILENAMEW Ofn, bool Save)
{
    LastError = 0;
    if (Ofn == NULL || Ofn->lStructSize != sizeof(OPENFILENAMEW))
        return Failed(CDERR_STRUCTSIZE);
    if (Ofn->lpstrFile == NULL || Ofn->nMaxFile == 0)
        return Failed(CDERR_INITIALIZATION);
    FileDialogState State;
    State.Save = Save;
    State.Title = Ofn->lpstrTitle != NULL ? Ofn->lpstrTitle : u"";
    // The filter is a run of label and pattern strings, each ended by a null, with an empty label
    // closing the list.
    for (LPCWSTR At = Ofn->lpstrFilter; At != NULL && *At != 0;) {
        std::u16string Label = At;
        At += Label.size() + 1;
        std::u16string Spec = At;
        // *At is read before At moves, so it is the pattern's first character. After "*.txt" At
        // moves 5 + 1, onto the next label. With a missing pattern it stays on the closing null,
        // which ends the loop instead of running past the list.
        At += Spec.size() + (*At != 0 ? 1 : 0);
        State.Types.emplace_back(Label, Spec);
    }
    // Filter indexes count from 1; 0 selects the first.
    State.TypeIndex = Ofn->nFilterIndex != 0 ? Ofn->nFilterIndex : 1;
    State.DefaultExtension = Ofn->lpstrDefExt != NULL ? Ofn->lpstrDefExt : u"";
    State.Options = OptionsOf(Ofn->Flags);
    // A path given as the name opens its folder.
    std::u16string Given(Ofn->lpstrFile, std::char_traits<char16_t>::length(Ofn->lpstrFile));
    size_t Slash = Given.rfind(u'\\');
    State.FileName = Slash == std::u16string::npos ? Given : Given.substr(Slash + 1);
    // A folder in the given name wins over lpstrInitialDir. The backslash stays on, so "C:\a.txt"
    // opens "C:\" and not the drive-relative "C:".
    if (Slash != std::u16string::npos)
        State.Folder = FileDialogBox_FullPath(u"", Given.substr(0, Slash + 1));
    else if (Ofn->lpstrInitialDir != NULL)
        State.Folder = FileDialogBox_FullPath(u"", Ofn->lpstrInitialDir);

    struct NoEvents : FileDialogEvents {
    } Events;
    // Leaves LastError at 0, which is how the caller knows that no error was recorded.
    if (FileDialogBox_Run(Ofn->hwndOwner, State, Events) != IDOK)
        return FALSE;
    const std::u16string& Chosen = State.Choice;
    // The length counts the terminator. On failure the needed length goes into the first WORD of
    // the caller's buffer, capped at 0xFFFF: a path of 20 characters with nMaxFile 16 stores 21.
    if (Chosen.size() + 1 > Ofn->nMaxFile) {
        if (Ofn->nMaxFile >= 2)
            *(WORD*)Ofn->lpstrFile = (WORD)std::min<size_t>(Chosen.size() + 1, 0xFFFF);
        return Failed(FNERR_BUFFERTOOSMALL);
    }
    memcpy(Ofn->lpstrFile, Chosen.c_str(), (Chosen.size() + 1) * sizeof(WCHAR));
    // Without a backslash rfind gives npos, and npos + 1 wraps to 0, the start of the name.
    size_t NameAt = Chosen.rfind(u'\\') + 1;
    size_t Dot = Chosen.rfind(u'.');
    Ofn->nFileOffset = (WORD)NameAt;
    // For "C:\Docs\a.txt" the name is at 8 and the extension at 10. A dot in a folder name lies
    // before NameAt and does not count; the offset is then that of the terminator.
    Ofn->nFileExtension = (WORD)(Dot != std::u16string::npos && Dot >= NameAt ? Dot + 1 : Chosen.size());
    Ofn->nFilterIndex = State.TypeIndex;
    if (Ofn->lpstrFileTitle != NULL && Ofn->nMaxFileTitle > 0) {
        std::u16string Name = Chosen.substr(NameAt);
        // A title too long for its buffer is cut without an error, leaving room for the
        // terminator.
        size_t Length = std::min<size_t>(Name.size(), Ofn->nMaxFileTitle - 1);
        memcpy(Ofn->lpstrFileTitle, Name.c_str(), Length * sizeof(WCHAR));
        Ofn->lpstrFileTitle[Length] = 0;
    }
    return TRUE;
}
}  // namespace

BOOL GetOpenFileNameW(LPOPENFILENAMEW lpofn) { return Run(lpofn, false); }

BOOL GetSaveFileNameW(LPOPENFILENAMEW lpofn) { return Run(lpofn, true); }

DWORD CommDlgExtendedError() { return LastError; }

// ---- The find dialog ----

namespace {
// In characters; FindTextW refuses a smaller lpstrFindWhat buffer.
constexpr WORD LeastFindLength = 80;

// NULL until WM_INITDIALOG has stored the pointer, so FindProc must allow for messages that come
// earlier.
FINDREPLACEW* FindDataOf(HWND Dialog) { return (FINDREPLACEW*)GetWindowLongPtrW(Dialog, DWLP_USER); }

// Sent, not posted: the owner has dealt with the notice before FindProc goes on, and reads text
// and flags straight from its own structure.
void Tell(HWND Dialog, FINDREPLACEW* Data)
{
    static const UINT Message = RegisterWindowMessageW(FINDMSGSTRINGW);
    SendMessageW(Data->hwndOwner, Message, 0, (LPARAM)Data);
}

// An empty search text cannot be submitted with the button; run at the start and on each change of
// the edit.
void EnableFindNext(HWND Dialog)
{
    EnableWindow(GetDlgItem(Dialog, IDOK), GetWindowTextLengthW(GetDlgItem(Dialog, FINDDLG_EDIT)) > 0);
}

void Prepare(HWND Dialog, FINDREPLACEW* Data)
{
    SetDlgItemTextW(Dialog, FINDDLG_EDIT, Data->lpstrFindWhat);
    CheckDlgButton(Dialog, FINDDLG_MATCHCASE, (Data->Flags & FR_MATCHCASE) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(Dialog, FINDDLG_WHOLEWORD, (Data->Flags & FR_WHOLEWORD) ? BST_CHECKED : BST_UNCHECKED);
    CheckRadioButton(Dialog, FINDDLG_UP, FINDDLG_DOWN, (Data->Flags & FR_DOWN) ? FINDDLG_DOWN : FINDDLG_UP);
    // Hide is tested first, so an option with both flags set is hidden. Up and Down go together
    // with their group box.
    struct Option {
        DWORD Hide, Disable;
        std::initializer_list<int> Ids;
    };
    const Option Options[] = {
        {FR_HIDEWHOLEWORD, FR_NOWHOLEWORD, {FINDDLG_WHOLEWORD}},
        {FR_HIDEMATCHCASE, FR_NOMATCHCASE, {FINDDLG_MATCHCASE}},
        {FR_HIDEUPDOWN, FR_NOUPDOWN, {FINDDLG_DIRECTION, FINDDLG_UP, FINDDLG_DOWN}},
    };
    for (const Option& O : Options)
        for (int Id : O.Ids) {
            if (Data->Flags & O.Hide)
                ShowWindow(GetDlgItem(Dialog, Id), SW_HIDE);
            else if (Data->Flags & O.Disable)
                EnableWindow(GetDlgItem(Dialog, Id), FALSE);
        }
    if (!(Data->Flags & FR_SHOWHELP))
        ShowWindow(GetDlgItem(Dialog, FINDDLG_HELP), SW_HIDE);
    // Comes after the edit has its text, as the button's state follows from its length.
    EnableFindNext(Dialog);
}

INT_PTR FindProc(HWND Dialog, UINT Message, WPARAM wParam, LPARAM lParam)
{
    FINDREPLACEW* Data = Message == WM_INITDIALOG ? (FINDREPLACEW*)lParam : FindDataOf(Dialog);
    if (Message == WM_INITDIALOG) {
        // Stored before Prepare, whose changes to the controls can send notifications back into
        // this procedure.
        SetWindowLongPtrW(Dialog, DWLP_USER, lParam);
        Prepare(Dialog, Data);
    }
    // The hook runs after Prepare, so at WM_INITDIALOG it sees the filled controls and can alter
    // them. A nonzero result ends the handling of the message here.
    if (Data != NULL && (Data->Flags & FR_ENABLEHOOK) && Data->lpfnHook != NULL &&
        Data->lpfnHook(Dialog, Message, wParam, lParam))
        return TRUE;
    if (Message == WM_INITDIALOG)
        return TRUE;
    if (Message != WM_COMMAND || Data == NULL)
        return FALSE;
    const DWORD Choices = FR_DOWN | FR_WHOLEWORD | FR_MATCHCASE | FR_FINDNEXT | FR_DIALOGTERM;
    switch (LOWORD(wParam)) {
    case FINDDLG_EDIT:
        if (HIWORD(wParam) == EN_CHANGE)
            EnableFindNext(Dialog);
        return TRUE;
    case IDOK: {
        GetDlgItemTextW(Dialog, FINDDLG_EDIT, Data->lpstrFindWhat, Data->wFindWhatLen);
        DWORD Flags = FR_FINDNEXT;
        if (IsDlgButtonChecked(Dialog, FINDDLG_MATCHCASE) == BST_CHECKED)
            Flags |= FR_MATCHCASE;
        if (IsDlgButtonChecked(Dialog, FINDDLG_WHOLEWORD) == BST_CHECKED)
            Flags |= FR_WHOLEWORD;
        if (IsDlgButtonChecked(Dialog, FINDDLG_DOWN) == BST_CHECKED)
            Flags |= FR_DOWN;
        // Only the bits in Choices are rewritten; the owner's others, such as FR_HIDEUPDOWN or
        // FR_ENABLEHOOK, survive. An unticked Match case box clears an FR_MATCHCASE left from
        // before.
        Data->Flags = (Data->Flags & ~Choices) | Flags;
        Tell(Dialog, Data);
        return TRUE;
    }
    case IDCANCEL:
        // Neither the text nor the boxes are read, so the owner keeps the choices of the last Find
        // Next.
        Data->Flags = (Data->Flags & ~(FR_FINDNEXT)) | FR_DIALOGTERM;
        Tell(Dialog, Data);
        // The owner is told first, while the dialog still exists. The dialog is modeless, so it is
        // destroyed rather than ended with a result.
        DestroyWindow(Dialog);
        return TRUE;
    }
    return FALSE;
}
}  // namespace

// Returns while the dialog is still open. Only the pointer lpfr is kept, so the structure and its
// text buffer must live until the dialog is destroyed.
HWND FindTextW(LPFINDREPLACEW lpfr)
{
    LastError = 0;
    if (lpfr == NULL || lpfr->lStructSize != sizeof(FINDREPLACEW)) {
        Failed(CDERR_STRUCTSIZE);
        return NULL;
    }
    // Caller's templates are refused, as the layout is always the one built below.
    if (!IsWindow(lpfr->hwndOwner) || lpfr->lpstrFindWhat == NULL || lpfr->wFindWhatLen < LeastFindLength ||
        (lpfr->Flags & (FR_ENABLETEMPLATE | FR_ENABLETEMPLATEHANDLE))) {
        Failed(CDERR_INITIALIZATION);
        return NULL;
    }
    // The order matters to the keyboard: the label stands just before the edit its mnemonic leads
    // to, and Down follows Up without WS_GROUP, so the two form one radio group. IDOK and IDCANCEL
    // let Enter and Escape reach the cases in FindProc.
    WIN32_DIALOG_ITEM Items[] = {
        {u"Static", u"Fi&nd what:", 0xFFFF, WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 6, 8, 40, 8},
        {u"Edit", u"", FINDDLG_EDIT, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 48, 6, 128,
         12},
        {u"Button", u"Match &whole word only", FINDDLG_WHOLEWORD,
         WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, 6, 26, 96, 12},
        {u"Button", u"Match &case", FINDDLG_MATCHCASE, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, 6,
         42, 64, 12},
        {u"Button", u"Direction", FINDDLG_DIRECTION, WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 0, 0, 106, 24, 70, 32},
        {u"Button", u"&Up", FINDDLG_UP, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 0, 0,
         110, 37, 28, 12},
        {u"Button", u"&Down", FINDDLG_DOWN, WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON, 0, 0, 140, 37, 34, 12},
        {u"Button", u"&Find Next", IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 182, 5, 50, 14},
        {u"Button", u"Cancel", IDCANCEL, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 182, 23, 50, 14},
        {u"Button", u"&Help", FINDDLG_HELP, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 182, 42, 50, 14},
    };
    WIN32_DIALOG_TEMPLATE Template = {};
    Template.Style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME | DS_SETFONT;
    Template.Cx = 238;
    Template.Cy = 62;
    Template.Caption = u"Find";
    Template.FontName = u"MS Shell Dlg";
    Template.FontSize = 8;
    Template.Items = Items;
    Template.ItemCount = sizeof Items / sizeof Items[0];
    // lpfr travels as the creation parameter and reaches FindProc as lParam of WM_INITDIALOG.
    HWND Dialog = CreateDialogIndirectParamW(lpfr->hInstance, &Template, lpfr->hwndOwner, FindProc, (LPARAM)lpfr);
    if (Dialog == NULL)
        Failed(CDERR_INITIALIZATION);
    return Dialog;
}
