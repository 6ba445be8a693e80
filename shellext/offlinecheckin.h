// The check-in of offline edits: one offline document, or an offline
// folder (or every linked item of the server's offline share), back to the
// server as new versions, or as new documents and collections that are
// then linked under their storage names.
#pragma once

#include "support/mywnd.h"
#include "support/wstring.h"

#include "win32/win32.h"

constexpr UINT PlvOfflineCommentTemplate = 527;

// The one version comment of a folder check-in.
class PlvOfflineVersionCommentDlg : public CMyDialog {
public:
    PlvOfflineVersionCommentDlg(HINSTANCE module, HWND owner) : CMyDialog(PlvOfflineCommentTemplate, module, owner) {}
    void OnOK() override;
    std::u16string comment;
};

// Command 33: 0, 1 (nothing to do or cancelled at the first question),
// E_ABORT, E_INVALIDARG, E_UNEXPECTED, E_FAIL, or the walk's failure.
HRESULT CmdCheckinOfflineFolder(HWND owner, const WCHAR* selection);
// Command 34: 0, E_ABORT, E_INVALIDARG, E_UNEXPECTED, E_ACCESSDENIED,
// E_FAIL, or the upload's result.
HRESULT CmdCheckinOfflineFile(HWND owner, const WCHAR* selection);
