// The page "Online-Dateien": check-in prompts for documents saved in place
// (with the list of editor programs, AppsList), how much of the drive
// Windows may write to, and what a double click on a document does. Every
// value is the user's own, written under his Preferences key and handed to
// the driver.
#pragma once

#include "prefs/propsheet.h"

class ProppageFile : public CPropPage {
public:
    ProppageFile();

    BOOL OnApply() override;
    INT_PTR OnLoad() override;
    INT_PTR OnCommand(WPARAM WParam, LPARAM LParam) override;

    // 1054, 1055 and 1077 usable exactly while 1062 is selected.
    void UpdateCheckinControls();
    void EditProgramList();

    // As loaded or last applied.
    DWORD InteractiveCheckin;
    DWORD IncludeCommdlgApps;
    DWORD IncludeInteractiveApps;
    DWORD DeferUntilAppExits;
    // -1 read-only, 0 checked-out or locked files writable, 2 all writable.
    int WriteRestrictionLevel;
    DWORD LockOnDoubleClick;
};
