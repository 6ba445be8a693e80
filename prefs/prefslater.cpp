// The parts of the program not built yet (prefslater.h): each refuses.
#include "prefs/prefslater.h"

EventLogReader::EventLogReader(BOOL) : ArchivePath() {}

void EventLogReader::ParseArchiveName() {}

int EventLogReader::Open(const WCHAR*, const WCHAR*) { return 0; }

int EventLogReader::ExportEventLogText(const WCHAR*, const SYSTEMTIME*) { return 0; }

AdminTroubleshootConfigDlg::AdminTroubleshootConfigDlg(HWND) {}

INT_PTR AdminTroubleshootConfigDlg::DoModal() { return IDCANCEL; }

FiletypeSelectionDlg::FiletypeSelectionDlg(HWND) {}

INT_PTR FiletypeSelectionDlg::DoModal() { return IDCANCEL; }

HRESULT ClientCertMaps::LoadAll(HWND) { return E_NOTIMPL; }

int ClientCertMaps::GetCount() const { return 0; }

BOOL ClientCertMaps::Describe(int, WString&, WString&, int&) const { return FALSE; }

ClientCertMappingsDlg::ClientCertMappingsDlg(HWND) {}

INT_PTR ClientCertMappingsDlg::DoModal() { return IDCANCEL; }

VersionDropTypeList::VersionDropTypeList(HWND) {}

BOOL VersionDropTypeList::AddFromDialog(HWND) { return FALSE; }

BOOL VersionDropTypeList::RemoveSelected() { return FALSE; }

void VersionDropTypeList::SetChangeScript(PrefsChangeScript*) {}

int VersionDropTypeList::ApplyChanges() { return 0; }

HRESULT ResetGatewayCredentials() { return E_NOTIMPL; }

int ReviewServerProxySettings(HWND) { return 1; }

BOOL ServerPrescribesRefreshRate() { return FALSE; }

AdminRefreshConfigReviewDlg::AdminRefreshConfigReviewDlg(HWND) {}

INT_PTR AdminRefreshConfigReviewDlg::DoModal() { return IDCANCEL; }
