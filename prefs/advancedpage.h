// The page "Erweitert": the driver's logging (System event log entries, the
// troubleshooting log and its folder), the export of the driver's events,
// and the file types for which a dropped file becomes a new version. The
// logging settings are the machine's: an elevated program writes them, any
// other hands them to an elevated instance of itself as a change script.
#pragma once

#include "prefs/propsheet.h"
#include "support/wstring.h"

#include <memory>

class VersionDropTypeList;

class ProppageAdvanced : public CPropPage {
public:
    ProppageAdvanced();
    ~ProppageAdvanced() override;

    BOOL OnApply() override;
    INT_PTR OnLoad() override;
    INT_PTR OnDestroy() override;
    INT_PTR OnCommand(WPARAM WParam, LPARAM LParam) override;

    void SaveEventLog();
    void BrowseLogFolder();
    void OpenLogFolder();

    std::unique_ptr<VersionDropTypeList> TypeList;
    // As loaded or last saved.
    DWORD EventLogOptions;
    DWORD TroubleshootOptions;
    DWORD DisableVersionDrop;
    WString LogFolder;
    BOOL Loaded;
    BOOL Changed;

private:
    void MarkChanged();
    // The user's side of troubleshooting switched on or off: the gateway's
    // log folder and its CanLog; the console notice's code.
    DWORD SwitchTroubleshooting(BOOL On, BOOL TellDriver);
};

// ShellExecuteExW "open", SW_SHOW.
BOOL ShellOpenFile(const WCHAR* Path);
