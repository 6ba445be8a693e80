// The client namespace folder among the shell's folders, and what the
// server-item browse dialog asks of it. The namespace lies outside the
// system: ILvKvtFolder is the narrow interface its folders answer (this
// library's numbers), and its item ids are recognised by their bytes.
#pragma once

#include "support/lvsupcore.h"

#include "shell/shellfolder.h"

extern const IID IID_ILvKvtFolder;

// The folder interface of the namespace extension. Callers reach some of its
// members by their place in the table, so each member keeps its slot (the
// number after it, IUnknown's three first); the Reserved ones are the
// extension's own members, which nothing here calls.
struct ILvKvtFolder : IUnknown {
    virtual HRESULT GetFolderFlags(DWORD* flags) = 0;    // 3
    virtual HRESULT SetFolderFlags(DWORD flags) = 0;     // 4
    // The namespace folder of an absolute item id list.
    virtual HRESULT BindToKvtFolder(LPCITEMIDLIST list, ILvKvtFolder** folder) = 0;    // 5
    // The item object (IItemObj) of an absolute id list.
    virtual HRESULT BindToItem(LPCITEMIDLIST list, IDispatch** item) = 0;    // 6
    // A property of the folder's item: 18 its server map's instance id
    // (VT_I4), 22 its server map's text (VT_BSTR, at most 260 characters).
    virtual HRESULT GetProperty(LONG id, VARIANT* value) = 0;    // 7
    // The folder's absolute item id list, in the shell allocator's memory.
    virtual HRESULT GetIdList(LPITEMIDLIST* list) = 0;    // 8
    virtual HRESULT Reserved9() { return E_NOTIMPL; }
    virtual HRESULT Reserved10() { return E_NOTIMPL; }
    virtual HRESULT Reserved11() { return E_NOTIMPL; }
    virtual HRESULT Reserved12() { return E_NOTIMPL; }
    virtual HRESULT Reserved13() { return E_NOTIMPL; }
    virtual HRESULT Reserved14() { return E_NOTIMPL; }
    virtual HRESULT Reserved15() { return E_NOTIMPL; }
    virtual HRESULT Reserved16() { return E_NOTIMPL; }
    virtual HRESULT Reserved17() { return E_NOTIMPL; }
    virtual HRESULT Reserved18() { return E_NOTIMPL; }
    virtual HRESULT Reserved19() { return E_NOTIMPL; }
    // The type number of the folder's item (1 for a server map).
    virtual LONG GetFolderType() = 0;    // 20
    // The handle number of the folder's item.
    virtual DWORD GetFolderHandle() = 0;    // 21
    virtual HRESULT Reserved22() { return E_NOTIMPL; }
    virtual HRESULT Reserved23() { return E_NOTIMPL; }
    virtual HRESULT Reserved24() { return E_NOTIMPL; }
    virtual HRESULT Reserved25() { return E_NOTIMPL; }
    virtual HRESULT Reserved26() { return E_NOTIMPL; }
    virtual HRESULT Reserved27() { return E_NOTIMPL; }
    virtual HRESULT Reserved28() { return E_NOTIMPL; }
    // The folder's server-map object (IServer) through the interface asked.
    virtual HRESULT GetServerObject(REFIID iid, void** server) = 0;    // 29
    virtual HRESULT Reserved30() { return E_NOTIMPL; }
    virtual HRESULT Reserved31() { return E_NOTIMPL; }
    virtual HRESULT Reserved32() { return E_NOTIMPL; }
    virtual HRESULT Reserved33() { return E_NOTIMPL; }
    virtual HRESULT Reserved34() { return E_NOTIMPL; }
    virtual HRESULT Reserved35() { return E_NOTIMPL; }
    virtual HRESULT Reserved36() { return E_NOTIMPL; }
    virtual HRESULT Reserved37() { return E_NOTIMPL; }
    virtual HRESULT Reserved38() { return E_NOTIMPL; }
    virtual HRESULT Reserved39() { return E_NOTIMPL; }
    virtual HRESULT Reserved40() { return E_NOTIMPL; }
    virtual HRESULT Reserved41() { return E_NOTIMPL; }
    virtual HRESULT Reserved42() { return E_NOTIMPL; }
    // The item id list, below this folder, of an object by type and handle
    // number on the server map (NULL: the folder's own), and the same list
    // made absolute (when asked for), both in the shell allocator's memory;
    // *status tells why there is none (3 and 8: no object to open, anything
    // else a failure). The folder's context menu of that list takes the
    // commands of KvtFolderCommand.
    virtual HRESULT GetObjectIdList(HWND owner, LONG type, DWORD handle, IDispatch* server, LPITEMIDLIST* list,
                                    LPITEMIDLIST* absolute, LONG* status) = 0;    // 43
};

// The namespace commands its context menu takes, given as the verb's number.
enum KvtFolderCommand {
    KvtCommandPrint = 26,
    KvtCommandCopy = 30,
    KvtCommandCopyUrl = 36,
    KvtCommandProperties = 40,
    KvtCommandBrowse = 110,
};

// Folder flags the browse dialog sets while it runs.
constexpr DWORD KvtFolderBrowsing = 0x2;

// What the last item id of a namespace item tells.
struct KvtItemId {
    int ObjectType;
    DWORD HandleNumber;
    const WCHAR* Name;    // inside the id (may be unaligned: copy it)
    DWORD NameChars;
    DWORD Flags;
    int BaseType;         // a custom class's base type, else the object type
    DWORD Count() const { return (Flags >> 16) & 0xFF; }
};
// True when the id is a namespace item's (more than 32 bytes, "MT" at byte
// 2, a NUL-ended name at byte 32 and the flag word after it).
bool KvtItemId_Read(const ITEMIDLIST* id, KvtItemId& item);

// The two lists one after the other (first may be NULL) in new memory of
// the allocator; NULL without memory.
LPITEMIDLIST KvtIdList_Combine(IMalloc* malloc, LPCITEMIDLIST first, LPCITEMIDLIST second);

// The shell allocator held for the library core.
class ShellAllocHolder {
public:
    explicit ShellAllocHolder(LvsupCore& core);
    ShellAllocHolder(const ShellAllocHolder&) = delete;
    ShellAllocHolder& operator=(const ShellAllocHolder&) = delete;
    ~ShellAllocHolder();

    // LvFindKvtFolder with this holder's allocator.
    HRESULT FindKvtFolder(ILvKvtFolder** folder, WCHAR* name, LPITEMIDLIST* list);

    LvsupCore& Core;
    IMalloc* Malloc;
};

// The first child folder of the desktop (of My Computer when the installer
// flag 0x10000 is set) that answers ILvKvtFolder; its display name when
// asked for (MAX_PATH characters with the NUL) and its absolute id list in
// the shell allocator's memory. The failure of the last step, or
// E_UNEXPECTED when the shell folders or their children cannot be had.
HRESULT LvFindKvtFolder(ILvKvtFolder** folder, WCHAR* name, LPITEMIDLIST* list);
// The same among the desktop's children, or My Computer's, with the list in
// the allocator's memory.
HRESULT LvFindKvtFolderAmong(bool computer, IMalloc* malloc, ILvKvtFolder** folder, WCHAR* name, LPITEMIDLIST* list);
