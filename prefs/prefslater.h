// What the pages call of the program's parts that are not built yet: the
// server maps' side of the Network and Display pages. Each refuses plainly
// and changes nothing.
#pragma once

#include "support/wstring.h"
#include "win32/win32.h"

// The server maps' side of the Network page: the web credentials of
// integrated logon removed, and each map's proxy compared with the driver's.
HRESULT ResetGatewayCredentials();
int ReviewServerProxySettings(HWND Owner);

// The server maps' refresh rates: whether any map prescribes one, and the
// administrator's review of them (dialog 500).
BOOL ServerPrescribesRefreshRate();

class AdminRefreshConfigReviewDlg {
public:
    explicit AdminRefreshConfigReviewDlg(HWND Owner);
    INT_PTR DoModal();
};
