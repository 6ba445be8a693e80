// The parts of the program not built yet (prefslater.h): each refuses.
#include "prefs/prefslater.h"

HRESULT ClientCertMaps::LoadAll(HWND) { return E_NOTIMPL; }

int ClientCertMaps::GetCount() const { return 0; }

BOOL ClientCertMaps::Describe(int, WString&, WString&, int&) const { return FALSE; }

ClientCertMappingsDlg::ClientCertMappingsDlg(HWND) {}

INT_PTR ClientCertMappingsDlg::DoModal() { return IDCANCEL; }

HRESULT ResetGatewayCredentials() { return E_NOTIMPL; }

int ReviewServerProxySettings(HWND) { return 1; }

BOOL ServerPrescribesRefreshRate() { return FALSE; }

AdminRefreshConfigReviewDlg::AdminRefreshConfigReviewDlg(HWND) {}

INT_PTR AdminRefreshConfigReviewDlg::DoModal() { return IDCANCEL; }
