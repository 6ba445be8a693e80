// The go-to-URL dialog: the user types, pastes or picks from the history
// the web address of a server object; OK accepts only an address of a
// mapped server and saves the history. Its position and the selection-only
// choice are kept under Preferences\GotoUrl.
#pragma once

#include "console/driveframe.h"
#include "console/imageviewer.h"
#include "support/mywnd.h"

#include <string>

constexpr UINT GotoUrlTemplate = 2303;
constexpr int GotoUrlCombo = 2415;
constexpr int GotoUrlSelectionOnly = 2416;
constexpr int GotoUrlAssociate = 2425;
constexpr UINT GotoUrlNoAddressText = 1261;
constexpr UINT GotoUrlNoServerText = 1262;

class GotoLVUrlDlg : public CMyDialog {
public:
    GotoLVUrlDlg(ProtoFrame* Frame, HWND Parent);

    BOOL OnInitDialog() override;
    void OnDestroy() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    // The screenshot of the chosen history entry, when there is one, beside
    // the address box.
    void OnHistorySelChange();
    // 1 when a screenshot should be associated with Url now: bit 0 of the
    // machine's AssociateScreen, else of the user's; unless bit 31 is set,
    // not after a screenshot of the entry was shown.
    int ReadGotoUrlPolicy();
    // Offers to keep a screenshot with Url: 0 on OK, E_ABORT on Cancel or
    // when the dialog cannot be shown, 0x80070003 when the screenshots'
    // folder cannot be made.
    HRESULT RunImageAssociation();

    // The accepted address, without title or query; empty until OK.
    std::u16string Url;
    DWORD SelectionOnly = 0;
    // Set while the screenshot preview of the chosen entry was shown.
    BOOL PreviewShown = FALSE;

private:
    // 1 when a server map takes the address, directly or through the host aliases.
    BOOL IsMappedAddress();
    void ShowUnmappedServers();
    // "Associate screenshot" in the row of the OK button, for Shift held at opening.
    void AddAssociateCheckBox();

    ProtoFrame* m_frame;
    HWND m_combo = NULL;
    MyImageViewer m_viewer;
};
