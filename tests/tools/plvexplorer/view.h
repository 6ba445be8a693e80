// A folder window of the host and what is selected in it. The window is of
// class CabinetWClass, or ExploreWClass for a window opened to explore.
#pragma once

#include "ole/dataobject.h"
#include "shell/namespace.h"

#include <string>
#include <vector>

struct SelectedItem {
    std::u16string Name;
    std::u16string Path;
    DWORD Attributes;
};

// A data object of items of one folder, as the folder's GetUIObjectOf
// gives it: CF_HDROP of their paths and the shell's id-list array.
HRESULT DataObjectOf(const std::u16string& Folder, const std::vector<std::u16string>& Names, IDataObject** Data);
// The id list of a path (the shell allocator's), NULL when it names nothing.
LPITEMIDLIST ListOf(const std::u16string& Path);
// The path of Name in Folder.
std::u16string Below(const std::u16string& Folder, const std::u16string& Name);

class FolderView {
public:
    FolderView() = default;
    FolderView(const FolderView&) = delete;
    FolderView& operator=(const FolderView&) = delete;
    ~FolderView() { Close(); }

    // Opens the window on Path; false when Path is no folder.
    bool Open(const std::u16string& Path, bool Explore);
    void Close();
    bool IsOpen() const { return m_window != NULL; }
    HWND Window() const { return m_window; }
    const std::u16string& Path() const { return m_path; }
    LPCITEMIDLIST List() const { return m_list; }

    // Selects the items of these names; false (and nothing selected) when
    // one is not in the folder.
    bool Select(const std::vector<std::u16string>& Names);
    const std::vector<SelectedItem>& Selection() const { return m_selection; }
    HRESULT SelectionData(IDataObject** Data) const;

private:
    HWND m_window = NULL;
    std::u16string m_path;
    LPITEMIDLIST m_list = NULL;
    std::vector<SelectedItem> m_selection;
};
