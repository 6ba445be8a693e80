// The chooser of a file extension (dialog 210): every extension HKCR
// knows, with its type, or one typed in; it gives the extension with its dot.
#pragma once

#include "support/mywnd.h"
#include "support/wstring.h"

#include <string>

class FiletypeSelectionDlg : public CMyDialog {
public:
    explicit FiletypeSelectionDlg(HWND Parent);

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnNotify(NMHDR* Header) override;
    void OnOK() override;

    // The chosen extension, its dot first.
    WString Extension;
};

// The type an extension (with its dot) stands for: its class's text, else
// "<EXT> Datei".
std::u16string FileTypeDescription(const WCHAR* Extension);

// A left-aligned column of a report list view, its title a string of the module.
void InsertListColumn(HWND List, int Index, UINT Title, int Width);
