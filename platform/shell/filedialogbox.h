// The file dialog itself, shared by the dialog objects and the
// GetOpenFileNameW/GetSaveFileNameW calls: a modal dialog of the dialog
// model showing a folder of the file system, its entries of the chosen
// type, the file name field and the types, and the person's answers
// (filedialog.h).
#pragma once

#include "shell/filedialog.h"

// What the dialog opens with, and, while it runs, what it shows.
struct FileDialogState {
    bool Save = false;
    std::u16string Title, OkLabel, NameLabel;
    std::vector<std::pair<std::u16string, std::u16string>> Types;
    UINT TypeIndex = 1;
    std::u16string DefaultExtension;
    FILEOPENDIALOGOPTIONS Options = 0;
    std::u16string Folder;      // a full path
    std::u16string FileName;    // the field's text
    std::u16string Choice;      // the path chosen (while the choice is checked, and after)
    HWND Dialog = NULL;         // while shown
    bool Closed = false;        // ended by its owner while shown
};

// The dialog's questions to its owner; each default lets the dialog go on.
class FileDialogEvents {
public:
    // A failure keeps the dialog in its folder.
    virtual HRESULT FolderChanging(const std::u16string& Folder) { return S_OK; }
    virtual void FolderChanged() {}
    virtual void SelectionChanged() {}
    virtual void TypeChanged() {}
    virtual FDE_OVERWRITE_RESPONSE Overwrite(const std::u16string& Path) { return FDEOR_DEFAULT; }
    // Anything but S_OK keeps the dialog open.
    virtual HRESULT FileOk() { return S_OK; }

protected:
    ~FileDialogEvents() = default;
};

// Runs the dialog modally on this thread: IDOK with State.Choice set,
// IDCANCEL, or -1 when nobody answered it. Without FOS_NOCHANGEDIR the
// chosen file's folder becomes the current directory.
INT_PTR FileDialogBox_Run(HWND Owner, FileDialogState& State, FileDialogEvents& Events);
// A full path of a name typed in a folder (a full name stays as it is); empty for a bad name.
std::u16string FileDialogBox_FullPath(const std::u16string& Folder, const std::u16string& Name);
