// The administrator's troubleshooting settings (dialog 112): the trace
// categories and level of the driver's troubleshooting log, its trace
// buffer and its debugger output, written machine-wide and sent to the
// driver; and two maintenance commands, clearing the System event log and
// collecting the drive's logs into a zip archive.
#pragma once

#include "support/mywnd.h"

class AdminTroubleshootConfigDlg : public CMyDialog {
public:
    explicit AdminTroubleshootConfigDlg(HWND Owner);

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;

    void UpdateDirty();
    DWORD GetBufferSize() const;
    DWORD GetTroubleshootOptions() const;
    DWORD GetDbgLoggingOptions() const;

    BOOL Loaded;
    BOOL Dirty;
    BOOL TroubleshootingActive;
    DWORD LoadedTroubleshootOptions;
    DWORD LoadedDbgLoggingOptions;
    DWORD LoadedBufferSize;
};

// Asks whether to save the System event log first, clears it (with its
// copy in the temporary folder) and tells the result.
void ClearSystemEventLog(HWND Dialog);
