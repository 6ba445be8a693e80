// A context menu as the host builds it: the handlers of the items'
// classes, each initialised with the folder and a data object of the items
// and asked for its items in turn, merged into one popup menu; then the
// user's choice by item or by verb, and the menu messages of submenus.
#pragma once

#include "handlers.h"

#include "shell/namespace.h"
#include "shell/shellext.h"

#include <string>
#include <vector>

#define PLVEXPLORER_FIRST_COMMAND 1
#define PLVEXPLORER_LAST_COMMAND 0x7FFF

// Waits up to Milliseconds, answering the host's messages, until the
// threads that commands started have ended, as a host that lives on lets
// them end; records whether they did when there were any.
bool AwaitCommandThreads(DWORD Milliseconds);

class ContextMenu {
public:
    ContextMenu() = default;
    ContextMenu(const ContextMenu&) = delete;
    ContextMenu& operator=(const ContextMenu&) = delete;
    ~ContextMenu() { Clear(); }

    // Kind names the handlers' key; Flags are QueryContextMenu's (with
    // CMF_EXTENDEDVERBS the Shift key is down until the next Build).
    void Build(HWND Owner, const std::u16string& Kind, const std::vector<Handler>& Handlers, LPCITEMIDLIST Folder,
               IDataObject* Data, const std::u16string& ClassKey, UINT Flags);
    void Clear();
    bool Empty() const { return m_menu == NULL; }

    // Records every item, submenus' items after their parent's, with each
    // handler command's verb and help text.
    void List() const;
    // The menu's picture (tools/uishot renders it) written to File.
    bool Snapshot(const std::string& File) const;
    // The item whose text (submenus' items as "Parent\Item", '&' left out)
    // is Text: InvokeCommand of its handler with the command's offset.
    bool InvokeItem(const std::u16string& Text);
    // Each handler in turn is asked for the verb until one carries it out.
    bool InvokeVerb(const std::string& Verb);
    // The popup item Text opens: WM_INITMENUPOPUP to its handler, through
    // IContextMenu3::HandleMenuMsg2 or else IContextMenu2::HandleMenuMsg.
    bool OpenPopup(const std::u16string& Text);

private:
    struct Loaded {
        IContextMenu* Menu;
        std::string Name;    // the class id's text
        UINT First;
        UINT Count;
    };
    struct Found {
        HMENU Menu;
        int Position;
        int Owner;    // index into m_loaded, -1 for none
    };
    bool Find(const std::u16string& Text, Found& Item) const;
    void ListMenu(HMENU Menu, const std::u16string& Prefix, int Owner) const;
    int OwnerOfCommand(UINT Id) const;
    HRESULT Invoke(Loaded& Handler, LPCSTR Verb, LPCWSTR VerbW);

    HWND m_owner = NULL;
    HMENU m_menu = NULL;
    UINT m_flags = 0;
    std::vector<Loaded> m_loaded;
    std::vector<int> m_ownerOfPosition;
};
