/*
 * Runs a dialog that uploads a local file and a comment to an existing server item. Typing, Browse
 * and OnDropFiles all end in the file edit box, which is the one place OnOK takes the path from.
 * OnOK checks the path again, since typed text has passed no test, then sets the name and comment
 * on the item before it starts the upload.
 */
#include "shellext/newversiondialog.h"

#include "support/bstring.h"
#include "support/helptopic.h"
#include "support/resstring.h"

#include "ole/dataobject.h"
#include "shell/commdlg.h"
#include "shell/shell.h"

namespace {

constexpr int FileEdit = 401;
constexpr int BrowseButton = 402;
constexpr int CommentEdit = 403;
constexpr int TitleEdit = 404;
constexpr int HandleEdit = 405;
constexpr int FileIcon = 406;
constexpr UINT PlainIcon = 120;
constexpr int FileChars = 260;
// Must not exceed FileChars, because ControlText reads the comment into a buffer of that size.
constexpr int CommentChars = 256;
// These are ids of resource texts, so sharing numbers with the control ids above does not matter.
constexpr UINT TextNotAFile = 404;
constexpr UINT TextDroppedNoFile = 402;
constexpr UINT TextOneFileOnly = 401;
constexpr UINT TextBrowseTitle = 403;
constexpr int HelpTopic = 8;

std::u16string ControlText(HWND dialog, int id)
{
    WCHAR Text[FileChars + 1] = {};
    GetDlgItemTextW(dialog, id, Text, FileChars + 1);
    return Text;
}

BOOL IsPlainFile(const std::u16string& path)
{
    // Wildcards are refused up front, as they stand for a pattern and not for one file.
    if (path.find_first_of(u"*?") != std::u16string::npos)
        return FALSE;
    DWORD Attributes = GetFileAttributesW(path.c_str());
    // A missing path and a folder both give FALSE.
    return Attributes != INVALID_FILE_ATTRIBUTES && !(Attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

NewVersionDialog::NewVersionDialog(HINSTANCE module, HWND owner, IItemObj* item)
    : CMyDialog(PlvNewVersionTemplate, module, owner), m_item(item)
{
}

BOOL NewVersionDialog::OnInitDialog()
{
    LvBstr Handle, Title;
    m_item->get_Handle(Handle.Put());
    m_item->get_Title(Title.Put());
    SetDlgItemTextW(m_window, HandleEdit, Handle.Get() != NULL ? Handle.Get() : u"");
    SetDlgItemTextW(m_window, TitleEdit, Title.Get() != NULL ? Title.Get() : u"");
    // Without this the window would get no drop messages and OnDropFiles would not run.
    DragAcceptFiles(m_window, TRUE);
    // The limit applies to what the user enters, not to text set by SetDlgItemTextW.
    SendDlgItemMessageW(m_window, FileEdit, EM_LIMITTEXT, FileChars, 0);
    SendDlgItemMessageW(m_window, CommentEdit, EM_LIMITTEXT, CommentChars, 0);
    return TRUE;
}

BOOL NewVersionDialog::OnCommand(WPARAM wParam, LPARAM)
{
    switch (LOWORD(wParam)) {
    case BrowseButton:
        Browse();
        break;
    case IDOK:
        OnOK();
        break;
    case IDCANCEL:
        OnCancel();
        break;
    case IDHELP:
        OnHelp();
        break;
    default:
        break;
    }
    return TRUE;
}

void NewVersionDialog::OnOK()
{
    std::u16string File = ControlText(m_window, FileEdit), Comment = ControlText(m_window, CommentEdit);
    // With no file or an unusable one the dialog stays open and the entered text is kept.
    if (File.empty()) {
        MessageBeep(MB_OK);
        return;
    }
    if (!IsPlainFile(File)) {
        MessageBoxW(m_window, TResString(TextNotAFile).GetText(), TResString(99).GetText(), MB_OK);
        return;
    }
    LvBstr Name(File.c_str()), Text(Comment.c_str());
    m_item->put_Name(Name.Get());
    m_item->put_Comment(Text.Get());
    LONG Status = 0;
    m_item->LVUpload(&Status);
    EndDialog(IDOK);
}

BOOL NewVersionDialog::OnDropFiles(HDROP drop)
{
    // The index 0xFFFFFFFF asks for the number of dropped files instead of a name.
    UINT Count = DragQueryFileW(drop, 0xFFFFFFFF, NULL, 0);
    WCHAR Path[MAX_PATH + 1] = {};
    // Several files are refused as a whole; the first is not picked from them.
    if (Count > 1) {
        MessageBoxW(m_window, TResString(TextOneFileOnly).GetText(), u"", MB_OK);
    } else if (Count == 1 && DragQueryFileW(drop, 0, Path, MAX_PATH + 1) != 0) {
        if (IsPlainFile(Path)) {
            SetDlgItemTextW(m_window, FileEdit, Path);
        } else {
            MessageBeep(MB_OK);
            MessageBoxW(m_window, TResString(TextDroppedNoFile).GetText(), u"", MB_OK);
        }
    }
    // Frees the drop handle, so every branch above must reach this line.
    DragFinish(drop);
    return TRUE;
}

void NewVersionDialog::OnHelp() { ShowHelpTopic(m_window, HelpTopic); }

void NewVersionDialog::Browse()
{
    TResString Title(TextBrowseTitle);
    VARIANT Chosen = {};
    HICON Icon = NULL;
    // A cancelled dialog also returns success, with VT_EMPTY, so the type has to be tested too.
    if (SUCCEEDED(RunFileOpenDialog(m_window, Title.GetText(), &Chosen)) && Chosen.vt == VT_BSTR) {
        SetDlgItemTextW(m_window, FileEdit, Chosen.bstrVal);
        SHFILEINFOW Info = {};
        if (SHGetFileInfoW(Chosen.bstrVal, 0, &Info, sizeof Info, SHGFI_ICON) != 0)
            Icon = Info.hIcon;
    }
    // Frees the chosen path, so this must follow its last use.
    VariantClear(&Chosen);
    // Used when nothing was chosen or the file yields no icon.
    if (Icon == NULL)
        Icon = LoadIconW(m_instance, MAKEINTRESOURCEW(PlainIcon));
    SendDlgItemMessageW(m_window, FileIcon, WM_SETICON, ICON_BIG, (LPARAM)Icon);
}

HRESULT RunFileOpenDialog(HWND owner, const WCHAR* title, VARIANT* result)
{
    // Done first, so the caller can clear the result whatever is returned.
    VariantInit(result);
    WCHAR File[MAX_PATH + 1] = {};
    OPENFILENAMEW Choice = {};
    Choice.lStructSize = sizeof Choice;
    Choice.hwndOwner = owner;
    Choice.lpstrFile = File;
    Choice.nMaxFile = MAX_PATH + 1;
    Choice.lpstrTitle = title;
    Choice.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&Choice)) {
        // GetOpenFileNameW returns 0 both for a cancel and for a failure; an extended error of 0
        // means the user cancelled.
        DWORD Error = CommDlgExtendedError();
        return Error == 0 ? S_OK : HRESULT_FROM_WIN32(Error);
    }
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString(File);
    return result->bstrVal != NULL ? S_OK : E_OUTOFMEMORY;
}
