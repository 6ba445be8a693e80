/*
 * Copies, joins and splits shell item id lists and runs a folder dialog rooted at a server's
 * share. A list is a run of ids, each led by a two-byte size, and it is walked by adding sizes
 * until one is 0. ShellPidlPath owns its block and keeps m_item pointing at the last id inside it,
 * so whatever replaces the block must also set the pointer anew. For the dialog, the state is
 * initialised first, then BrowseForServerFolder sets the root and asks the user, and Release gives
 * back the root list and the server.
 */
#include "shellext/shellpidl.h"

#include "shellext/serverresolve.h"

#include "support/bstring.h"

#include "shell/namespace.h"

#include <cstring>
#include <string>

namespace {

// BIF_NEWDIALOGSTYLE needs COM initialised on the calling thread.
constexpr UINT BrowseFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON;

// The size counts its own two bytes, so adding it to an id's address gives the next id; 0 marks
// the end.
USHORT SizeAt(const BYTE* bytes)
{
    USHORT Size;
    memcpy(&Size, bytes, 2);
    return Size;
}

// A zeroed block of the shell allocator.
BYTE* ZeroedBlock(SIZE_T bytes)
{
    // Callers ask for two bytes more than they copy, and the zero fill makes those the terminator:
    // ids of 20 and 30 bytes take a block of 52.
    BYTE* Block = (BYTE*)CoTaskMemAlloc(bytes);
    if (Block != NULL)
        memset(Block, 0, bytes);
    return Block;
}

}  // namespace

HRESULT ShellPidlItem::Set(const SHITEMID* id)
{
    if (id == NULL)
        return E_INVALIDARG;
    // Just the pointer is kept, so the list it points into must outlive this object.
    m_item = id;
    return S_OK;
}

HRESULT ShellPidlItem::Clone(LPITEMIDLIST* list) const
{
    *list = NULL;
    if (m_item == NULL)
        return E_UNEXPECTED;
    // Ids need not be aligned: their sizes are read byte-wise.
    USHORT Size = SizeAt((const BYTE*)m_item);
    BYTE* Block = ZeroedBlock((SIZE_T)Size + 2);
    if (Block == NULL)
        return E_OUTOFMEMORY;
    memcpy(Block, m_item, Size);
    *list = (LPITEMIDLIST)Block;
    return S_OK;
}

UINT ShellPidlPath::Length() const
{
    // The terminator is not counted: ids of 20 and 30 bytes give 50.
    UINT Length = 0;
    if (m_list != NULL)
        for (const BYTE* At = (const BYTE*)m_list; SizeAt(At) != 0; At += SizeAt(At))
            Length += SizeAt(At);
    return Length;
}

void ShellPidlPath::PointAtLast()
{
    // An empty list leaves this NULL, which CloneParent and Clone answer with E_UNEXPECTED.
    m_item = NULL;
    for (const BYTE* At = (const BYTE*)m_list; At != NULL && SizeAt(At) != 0; At += SizeAt(At))
        m_item = (const SHITEMID*)At;
}

HRESULT ShellPidlPath::AssignList(UINT length, LPCITEMIDLIST list)
{
    if (list == NULL)
        return E_INVALIDARG;
    BYTE* Block = ZeroedBlock((SIZE_T)length + 2);
    if (Block == NULL)
        return E_OUTOFMEMORY;
    // Copied before the old block is freed, so list may point into this object's own list, and a
    // failed allocation leaves the old list intact. The length must end on an id boundary.
    memcpy(Block, list, length);
    Free();
    m_list = (LPITEMIDLIST)Block;
    PointAtLast();
    return S_OK;
}

HRESULT ShellPidlPath::SetFromList(LPCITEMIDLIST list)
{
    if (list == NULL)
        return E_INVALIDARG;
    UINT Length = 0;
    for (const BYTE* At = (const BYTE*)list; SizeAt(At) != 0; At += SizeAt(At))
        Length += SizeAt(At);
    return AssignList(Length, list);
}

HRESULT ShellPidlPath::Append(LPCITEMIDLIST list)
{
    if (m_list == NULL)
        return SetFromList(list);
    // Reached just when there is a list already; without one, SetFromList above accepts an empty
    // list too.
    if (list == NULL || SizeAt((const BYTE*)list) == 0)
        return E_INVALIDARG;
    UINT Own = Length(), Added = 0;
    for (const BYTE* At = (const BYTE*)list; SizeAt(At) != 0; At += SizeAt(At))
        Added += SizeAt(At);
    BYTE* Block = ZeroedBlock((SIZE_T)Own + Added + 2);
    if (Block == NULL)
        return E_OUTOFMEMORY;
    memcpy(Block, m_list, Own);
    memcpy(Block + Own, list, Added);
    // Freed after both copies, since list may lie in the old block.
    CoTaskMemFree(m_list);
    m_list = (LPITEMIDLIST)Block;
    PointAtLast();
    return S_OK;
}

HRESULT ShellPidlPath::CloneList(LPITEMIDLIST* list) const
{
    *list = NULL;
    if (m_list == NULL)
        return E_UNEXPECTED;
    UINT Bytes = Length();
    BYTE* Block = ZeroedBlock((SIZE_T)Bytes + 2);
    if (Block == NULL)
        return E_OUTOFMEMORY;
    memcpy(Block, m_list, Bytes);
    *list = (LPITEMIDLIST)Block;
    return S_OK;
}

HRESULT ShellPidlPath::CloneParent(LPITEMIDLIST* list) const
{
    *list = NULL;
    if (m_list == NULL || m_item == NULL)
        return E_UNEXPECTED;
    // The distance to the last id is the length of the parent: ids of 20 and 30 bytes give 20. A
    // single id gives 0, and the result is a bare terminator, the desktop itself.
    UINT Bytes = (UINT)((const BYTE*)m_item - (const BYTE*)m_list);
    BYTE* Block = ZeroedBlock((SIZE_T)Bytes + 2);
    if (Block == NULL)
        return E_OUTOFMEMORY;
    memcpy(Block, m_list, Bytes);
    *list = (LPITEMIDLIST)Block;
    return S_OK;
}

void ShellPidlPath::Free()
{
    if (m_list != NULL)
        CoTaskMemFree(m_list);
    m_list = NULL;
    // It pointed into the block just freed.
    m_item = NULL;
}

HRESULT ParseShellDisplayName(ShellPidlPath& parent, const WCHAR* path, ShellPidlPath& item)
{
    parent.Free();
    item.Free();
    LvComPtr<IShellFolder> Desktop;
    LV_RETURN_IF_FAILED(SHGetDesktopFolder(Desktop.Put()));
    // ParseDisplayName takes a writable string, so it gets a copy of the path.
    std::u16string Name = path != NULL ? path : u"";
    LPITEMIDLIST Full = NULL;
    HRESULT Hr = Desktop->ParseDisplayName(NULL, NULL, Name.data(), NULL, &Full, NULL);
    if (FAILED(Hr))
        return Hr;
    ShellPidlPath Whole;
    Hr = Whole.SetFromList(Full);
    CoTaskMemFree(Full);
    LPITEMIDLIST Parent = NULL, Last = NULL;
    if (SUCCEEDED(Hr))
        Hr = Whole.CloneParent(&Parent);
    // The base class's Clone copies the last id alone, where CloneList would copy the whole list.
    if (SUCCEEDED(Hr))
        Hr = Whole.ShellPidlItem::Clone(&Last);
    if (SUCCEEDED(Hr))
        Hr = parent.SetFromList(Parent);
    if (SUCCEEDED(Hr))
        Hr = item.SetFromList(Last);
    // Both were copied by SetFromList, so they go on success and on failure; CoTaskMemFree accepts
    // NULL.
    CoTaskMemFree(Parent);
    CoTaskMemFree(Last);
    if (FAILED(Hr)) {
        parent.Free();
        item.Free();
    }
    return Hr;
}

void BrowseForServerFolder_Init(BrowseForServerFolderState& state, IServer* server, HWND owner)
{
    state.server.Assign(server);
    state.owner = owner;
    state.displayName[0] = 0;
    state.result[0] = 0;
}

HRESULT BrowseForServerFolder_SetRoot(BrowseForServerFolderState& state)
{
    LvBstr Name, Domain;
    if (!state.server || FAILED(ReadServerName(state.server.Get(), Name.Put())) || Name.Get() == NULL)
        return E_UNEXPECTED;
    state.server->get_Domain(Domain.Put());
    std::u16string Root = u"\\\\PLV@";
    Root += Name.Get();
    Root += u"\\";
    // A server named "Docs" without a domain gives \\PLV@Docs\Home.
    Root += Domain.Get() != NULL && Domain.Get()[0] != 0 ? Domain.Get() : u"Home";
    // The pointer is overwritten without freeing an earlier list, so each successful call needs
    // its own Release.
    return SHParseDisplayName(Root.c_str(), NULL, &state.root.list, 0, NULL);
}

HRESULT BrowseForServerFolder(BrowseForServerFolderState& state, const WCHAR* title)
{
    if (FAILED(BrowseForServerFolder_SetRoot(state)))
        return E_ACCESSDENIED;
    BROWSEINFOW Info = {};
    Info.hwndOwner = state.owner;
    Info.pidlRoot = state.root.list;
    // The dialog expects room for MAX_PATH characters here, which is the 260 of displayName.
    Info.pszDisplayName = state.displayName;
    Info.lpszTitle = title;
    Info.ulFlags = BrowseFlags;
    LPITEMIDLIST Chosen = SHBrowseForFolderW(&Info);
    if (Chosen == NULL)
        return E_ABORT;
    SHGetPathFromIDListW(Chosen, state.result);
    CoTaskMemFree(Chosen);
    return S_OK;
}

void BrowseForServerFolder_Release(BrowseForServerFolderState& state)
{
    // A list that is not owned is just forgotten. Clearing the pointer afterwards lets Release be
    // called twice.
    if (state.root.list != NULL && state.root.owned)
        CoTaskMemFree(state.root.list);
    state.root.list = NULL;
    state.server.Reset();
}
