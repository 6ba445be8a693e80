// The small new-version dialog that the user's legacy setting puts in
// place of the check-in form: a local file (typed, browsed or dropped) and
// a comment, uploaded as a new version of the server document.
#pragma once

#include "support/comptr.h"
#include "support/mywnd.h"

#include "itemcat.h"

constexpr UINT PlvNewVersionTemplate = 400;

class NewVersionDialog : public CMyDialog {
public:
    NewVersionDialog(HINSTANCE module, HWND owner, IItemObj* item);

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    BOOL OnDropFiles(HDROP drop) override;
    void OnHelp() override;
    // The file chosen in the file-open dialog, with its icon.
    void Browse();

private:
    LvComPtr<IItemObj> m_item;
};

// The file-open dialog on the owner with the title: a VT_BSTR path in
// result, VT_EMPTY when the user chose none; the dialog's error otherwise.
HRESULT RunFileOpenDialog(HWND owner, const WCHAR* title, VARIANT* result);
