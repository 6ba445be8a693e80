// The go-to-URL dialog: the user types, pastes or picks from the history
// the web address of a server object; OK accepts only an address of a
// mapped server and saves the history. Its position and the selection-only
// choice are kept under Preferences\GotoUrl.
#pragma once

#include "console/driveframe.h"
#include "support/mywnd.h"

#include <string>

constexpr UINT GotoUrlTemplate = 2303;
constexpr int GotoUrlCombo = 2415;
constexpr int GotoUrlSelectionOnly = 2416;
constexpr UINT GotoUrlNoAddressText = 1261;
constexpr UINT GotoUrlNoServerText = 1262;

class GotoLVUrlDlg : public CMyDialog {
public:
    GotoLVUrlDlg(ProtoFrame* Frame, HWND Parent);

    BOOL OnInitDialog() override;
    void OnDestroy() override;
    void OnOK() override;
    void OnCancel() override;

    // The accepted address, without title or query; empty until OK.
    std::u16string Url;
    DWORD SelectionOnly = 0;

private:
    // 1 when a server map takes the address, directly or through the host aliases.
    BOOL IsMappedAddress();
    void ShowUnmappedServers();

    ProtoFrame* m_frame;
    HWND m_combo = NULL;
};
