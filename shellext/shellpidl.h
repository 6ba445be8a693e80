// Shell item id lists held by their owners (the shell allocator's memory)
// and the folder-browse dialog rooted at a server map's share: the commands
// hand the shell a folder and an item in it, and let the user pick a folder
// of a mapped server.
#pragma once

#include "support/comptr.h"

#include "shell/shellfolder.h"
#include "ole/idlist.h"

#include "lvservermap.h"

// One item id inside a list it does not own.
class ShellPidlItem {
public:
    // E_INVALIDARG for NULL.
    HRESULT Set(const SHITEMID* id);
    // The id as a one-id list of its own (with its terminator): E_UNEXPECTED
    // without an id, E_OUTOFMEMORY.
    HRESULT Clone(LPITEMIDLIST* list) const;
    const SHITEMID* Item() const { return m_item; }

protected:
    const SHITEMID* m_item = nullptr;
};

// A whole list of its own; the item is its last id.
class ShellPidlPath : public ShellPidlItem {
public:
    ShellPidlPath() = default;
    ~ShellPidlPath() { Free(); }
    ShellPidlPath(const ShellPidlPath&) = delete;
    ShellPidlPath& operator=(const ShellPidlPath&) = delete;

    // A copy of length bytes of ids, then the terminator: E_INVALIDARG for NULL.
    HRESULT AssignList(UINT length, LPCITEMIDLIST list);
    HRESULT SetFromList(LPCITEMIDLIST list);
    // The ids of list after the own ones (a copy of it when there are none):
    // E_INVALIDARG for a NULL or empty list.
    HRESULT Append(LPCITEMIDLIST list);
    // A copy of the whole list; E_UNEXPECTED when empty.
    HRESULT CloneList(LPITEMIDLIST* list) const;
    // A copy of the list without its last id.
    HRESULT CloneParent(LPITEMIDLIST* list) const;
    void Free();
    LPCITEMIDLIST List() const { return m_list; }

private:
    UINT Length() const;
    void PointAtLast();
    LPITEMIDLIST m_list = nullptr;
};

// An id list with an ownership flag: a list not owned is not freed.
struct MyItemIDList {
    LPITEMIDLIST list = nullptr;
    BOOL owned = TRUE;
};

// The desktop's parse of the path: its parent list and its last id as a
// one-id list. Both empty on failure, which answers the shell's HRESULT.
HRESULT ParseShellDisplayName(ShellPidlPath& parent, const WCHAR* path, ShellPidlPath& item);

// The browse state of a server's share.
struct BrowseForServerFolderState {
    LvComPtr<IServer> server;
    MyItemIDList root;
    HWND owner = NULL;
    WCHAR displayName[260] = {};
    WCHAR result[4096] = {};
};

void BrowseForServerFolder_Init(BrowseForServerFolderState& state, IServer* server, HWND owner);
// The root: "\\PLV@<server>\<share>" (share "Home" when the server has no domain).
HRESULT BrowseForServerFolder_SetRoot(BrowseForServerFolderState& state);
// The user's choice into state.result: 0, E_ABORT when cancelled,
// E_ACCESSDENIED when the share cannot be the root.
HRESULT BrowseForServerFolder(BrowseForServerFolderState& state, const WCHAR* title);
void BrowseForServerFolder_Release(BrowseForServerFolderState& state);
