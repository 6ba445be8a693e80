// The map-server wizard's "Advanced Settings": whether the map logs on with
// the Windows user's credentials (CMapServerAdvDlg) and, in the second form,
// a proxy of its own for the server, offered from the user's proxy maps
// (CMapServerAdvDlg2). They only collect the choice; the address page
// applies it. DoModal answers 1 for OK, 2 for Cancel.
#pragma once

#include "support/mywnd.h"

#include <string>

enum : UINT { AdvancedTemplate = 5565, AdvancedProxyTemplate = 5566 };
enum : int {
    AdvancedAutoProxy = 206,
    AdvancedSpecialProxy = 207,
    AdvancedProxyHost = 208,
    AdvancedProxyPort = 210,
    AdvancedLogon = 321,
};

class CMapServerAdvDlg : public CMyDialog {
public:
    explicit CMapServerAdvDlg(HWND parent);

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    // The check box's state: 0 off, 1 on, 2 undecided (the server decides).
    UINT logonChoice;

protected:
    CMapServerAdvDlg(UINT templateId, HWND parent);
};

class CMapServerAdvDlg2 : public CMapServerAdvDlg {
public:
    CMapServerAdvDlg2(HWND parent, const WCHAR* address);

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    // With the special proxy: an empty host, or a port outside 1-65535,
    // beeps and keeps the dialog open.
    void OnOK() override;

    HWND hostCombo;
    std::u16string noneText;
    std::u16string address;
    // After OK: the proxy of the server's own map, "(none)" giving an empty
    // host and port 0 (a direct connection).
    bool specialProxy;
    DWORD proxyPort;
    WCHAR proxyHost[128];

private:
    // The host list from the proxy maps; 1 with the address's entry
    // selected, else 0.
    int FillHostList();
    void EnableProxyFields();
    void ShowSelectedPort();
};
