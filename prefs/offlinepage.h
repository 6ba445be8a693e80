// The page "Offline-Bibliothek-Dateien": whether an online check-out keeps
// an offline copy, automatic offline synchronisation, and what a folder
// check-in leaves out. The user's own values under OfflineFiles; only the
// synchronisation switch reaches the driver.
#pragma once

#include "prefs/propsheet.h"

#include <memory>

// The excluded file types in list view 1099, kept as ExcludedFileTypes.
class OfflineFileTypeList {
public:
    explicit OfflineFileTypeList(HWND List) : m_list(List) {}
    void Init();
    int AddType(const WCHAR* Extension);
    BOOL AddFromDialog(HWND Owner);
    // The number of rows written.
    int Save();

private:
    HWND m_list;
};

class ProppageOffline : public CPropPage {
public:
    ProppageOffline() : CPropPage(104) {}

    BOOL OnApply() override;
    INT_PTR OnLoad() override;
    INT_PTR OnCommand(WPARAM WParam, LPARAM LParam) override;

    std::unique_ptr<OfflineFileTypeList> Types;
};
