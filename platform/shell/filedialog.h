// The common file dialogs: the open and save dialog objects with their
// events, over one dialog of the dialog model (filedialogbox.h) that the
// person a test plays answers.
//
// That person's answers: a test queues them in its process; a program a
// test runs reads them from the file that PLV_FILEDIALOG_SCRIPT names, one
// line per answer, "CHOOSE name" (typed into the file name field, then the
// OK button pressed), "CHOOSE name<TAB>n" (file type n chosen first,
// counted from 1) or "CANCEL". A dialog takes answers in order until it
// ends, so a choice it refuses (a folder its events veto, a file that must
// exist and does not, a replace the person declines) is followed by the
// next. Each dialog is appended to that file's ".log" sibling ("SHOW
// title<TAB>folder<TAB>file name", "FOLDER path" for each folder it moves to,
// "REFUSED path" for each folder its events veto, then "RESULT path" or
// "CANCEL"). A dialog without answers goes to the test's player
// (win32player.h) when a step waits for its caption; else it is recorded
// unanswered and cancelled.
#pragma once

#include "shell/shellitem.h"

#include <string>
#include <utility>
#include <vector>

extern const CLSID CLSID_FileOpenDialog;
extern const CLSID CLSID_FileSaveDialog;
extern const IID IID_IModalWindow;
extern const IID IID_IFileDialog;
extern const IID IID_IFileOpenDialog;
extern const IID IID_IFileSaveDialog;
extern const IID IID_IFileDialogEvents;

typedef struct _COMDLG_FILTERSPEC {
    LPCWSTR pszName;
    LPCWSTR pszSpec;    // patterns separated by ';'
} COMDLG_FILTERSPEC;

typedef DWORD FILEOPENDIALOGOPTIONS;
// Every item these dialogs answer has a file-system path, so
// FOS_FORCEFILESYSTEM always holds; it is kept as an option is.
#define FOS_OVERWRITEPROMPT 0x00000002
// Without it a choice makes its folder the current directory.
#define FOS_NOCHANGEDIR 0x00000008
#define FOS_FORCEFILESYSTEM 0x00000040
#define FOS_PATHMUSTEXIST 0x00000800
#define FOS_FILEMUSTEXIST 0x00001000

typedef enum FDE_OVERWRITE_RESPONSE { FDEOR_DEFAULT = 0, FDEOR_ACCEPT = 1, FDEOR_REFUSE = 2 } FDE_OVERWRITE_RESPONSE;
typedef enum FDE_SHAREVIOLATION_RESPONSE {
    FDESVR_DEFAULT = 0,
    FDESVR_ACCEPT = 1,
    FDESVR_REFUSE = 2
} FDE_SHAREVIOLATION_RESPONSE;

struct IFileDialog;

struct IModalWindow : IUnknown {
    // S_OK for a choice, HRESULT_FROM_WIN32(ERROR_CANCELLED) for Cancel, or
    // what Close gave; E_UNEXPECTED while the dialog is shown already.
    virtual HRESULT Show(HWND hwndOwner) = 0;
};

// What the dialog tells while it runs. A failure of OnFolderChanging keeps
// the dialog in the folder it shows; anything but S_OK from OnFileOk keeps
// it open. The dialog asks OnOverwrite before its own replace question
// (FDEOR_ACCEPT skips the question, FDEOR_REFUSE keeps the dialog open). No
// share violations are detected, so OnShareViolation is never called.
struct IFileDialogEvents : IUnknown {
    virtual HRESULT OnFileOk(IFileDialog* pfd) = 0;
    virtual HRESULT OnFolderChanging(IFileDialog* pfd, IShellItem* psiFolder) = 0;
    virtual HRESULT OnFolderChange(IFileDialog* pfd) = 0;
    virtual HRESULT OnSelectionChange(IFileDialog* pfd) = 0;
    virtual HRESULT OnShareViolation(IFileDialog* pfd, IShellItem* psi, FDE_SHAREVIOLATION_RESPONSE* pResponse) = 0;
    virtual HRESULT OnTypeChange(IFileDialog* pfd) = 0;
    virtual HRESULT OnOverwrite(IFileDialog* pfd, IShellItem* psi, FDE_OVERWRITE_RESPONSE* pResponse) = 0;
};

struct IFileDialog : IModalWindow {
    // Once, before Show (E_UNEXPECTED after).
    virtual HRESULT SetFileTypes(UINT cFileTypes, const COMDLG_FILTERSPEC* rgFilterSpec) = 0;
    // Counted from 1.
    virtual HRESULT SetFileTypeIndex(UINT iFileType) = 0;
    virtual HRESULT GetFileTypeIndex(UINT* piFileType) = 0;
    virtual HRESULT Advise(IFileDialogEvents* pfde, DWORD* pdwCookie) = 0;
    virtual HRESULT Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT SetOptions(FILEOPENDIALOGOPTIONS fos) = 0;
    virtual HRESULT GetOptions(FILEOPENDIALOGOPTIONS* pfos) = 0;
    // Folders of the file system: the folder the dialog opens in (SetFolder)
    // or where it opens without one (SetDefaultFolder; else the current
    // directory).
    virtual HRESULT SetDefaultFolder(IShellItem* psi) = 0;
    virtual HRESULT SetFolder(IShellItem* psi) = 0;
    // The folder shown (or to be shown).
    virtual HRESULT GetFolder(IShellItem** ppsi) = 0;
    // The item the file name field names in the folder shown; E_FAIL when empty.
    virtual HRESULT GetCurrentSelection(IShellItem** ppsi) = 0;
    virtual HRESULT SetFileName(LPCWSTR pszName) = 0;
    virtual HRESULT GetFileName(LPWSTR* pszName) = 0;
    virtual HRESULT SetTitle(LPCWSTR pszTitle) = 0;
    virtual HRESULT SetOkButtonLabel(LPCWSTR pszText) = 0;
    virtual HRESULT SetFileNameLabel(LPCWSTR pszLabel) = 0;
    // The chosen item (a saved file need not exist yet), also while
    // OnFileOk is asked; E_UNEXPECTED before a choice.
    virtual HRESULT GetResult(IShellItem** ppsi) = 0;
    // Added, with its dot, to a saved name without an extension when the
    // chosen type names no single one (without the dot, as "txt").
    virtual HRESULT SetDefaultExtension(LPCWSTR pszDefaultExtension) = 0;
    // Ends a dialog that is shown; Show returns hr.
    virtual HRESULT Close(HRESULT hr) = 0;
};

// One file is chosen: the open dialog adds nothing.
struct IFileOpenDialog : IFileDialog {};

struct IFileSaveDialog : IFileDialog {
    // The folder and file name of an item to save over.
    virtual HRESULT SetSaveAsItem(IShellItem* psi) = 0;
};

// New dialog objects, asked for riid: what the two classes' factories make.
HRESULT FileDialog_CreateOpen(REFIID riid, void** ppv);
HRESULT FileDialog_CreateSave(REFIID riid, void** ppv);

// The dialog's controls.
#define FILEDLG_IDC_FOLDER 1120
#define FILEDLG_IDC_FILES 1121
#define FILEDLG_IDC_NAME 1122
#define FILEDLG_IDC_TYPE 1123

// The person's answers, in order.
void ShellTest_ChooseFile(LPCWSTR Name, UINT FileType = 0);
void ShellTest_CancelFileDialog();
// Each file dialog shown since the platform reset.
struct SHELLTEST_FILEDIALOG {
    BOOL Save;
    std::u16string Title;
    std::u16string Folder;      // where it opened
    std::u16string FileName;    // the name it opened with
    std::vector<std::pair<std::u16string, std::u16string>> Types;    // name and patterns
    UINT TypeIndex;             // the type it opened with, counted from 1
    std::u16string DefaultExtension;
    FILEOPENDIALOGOPTIONS Options;
    std::vector<std::u16string> Refused;    // folders its events vetoed
    std::u16string LastFolder;  // where it ended
    std::u16string Result;      // the chosen path; empty when cancelled
};
std::vector<SHELLTEST_FILEDIALOG> ShellTest_FileDialogs();
