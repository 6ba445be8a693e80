// What the pages call of the program's parts that are not built yet: the
// event-log export, the troubleshooting settings, the client certificates,
// the file type chooser and the version-drop file types. Each refuses
// plainly and changes nothing.
#pragma once

#include "support/wstring.h"
#include "win32/win32.h"

class PrefsChangeScript;

// The driver's entries of the System event log exported as text.
class EventLogReader {
public:
    explicit EventLogReader(BOOL Decode);
    // Empty: the live log.
    WCHAR ArchivePath[MAX_PATH];
    void ParseArchiveName();
    // 1 when the output file was made and the log opened; 0: refused.
    int Open(const WCHAR* LogName, const WCHAR* OutputPath);
    // The number of entries written.
    int ExportEventLogText(const WCHAR* Source, const SYSTEMTIME* Start);
};

// The troubleshooting settings (dialog 112); IDCANCEL: not shown.
class AdminTroubleshootConfigDlg {
public:
    explicit AdminTroubleshootConfigDlg(HWND Owner);
    INT_PTR DoModal();
};

// The file type chooser (dialog 210); IDOK with the chosen extension.
class FiletypeSelectionDlg {
public:
    explicit FiletypeSelectionDlg(HWND Owner);
    INT_PTR DoModal();
    WString Extension;
};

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

// The file types for which a dropped file becomes a new version, in the
// Advanced page's list.
class VersionDropTypeList {
public:
    explicit VersionDropTypeList(HWND ListView);
    // TRUE when a type was added (removed).
    BOOL AddFromDialog(HWND Owner);
    BOOL RemoveSelected();
    // NULL: direct registry writes.
    void SetChangeScript(PrefsChangeScript* Script);
    // The number of types registered or removed.
    int ApplyChanges();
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
