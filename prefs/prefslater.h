// What the pages call of the program's parts that are not built yet: the
// client certificates and the server maps' side of the Network and
// Display pages. Each refuses plainly and changes nothing.
#pragma once

#include "support/wstring.h"
#include "win32/win32.h"

// The client certificates the driver keeps, and their dialog (212).
class ClientCertMaps {
public:
    // TRUE when no certificate was found.
    HRESULT LoadAll(HWND Owner);
    int GetCount() const;
    // The subject's common name, the host and the port of one certificate.
    BOOL Describe(int Index, WString& CommonName, WString& Host, int& Port) const;
};

class ClientCertMappingsDlg {
public:
    explicit ClientCertMappingsDlg(HWND Owner);
    INT_PTR DoModal();
};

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
