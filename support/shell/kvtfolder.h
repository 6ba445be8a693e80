// The client namespace folder among the shell's folders, and what the
// server-item browse dialog asks of it. The namespace lies outside the
// system: ILvKvtFolder is the narrow interface its folders answer (this
// library's numbers), and its item ids are recognised by their bytes.
#pragma once

#include "support/lvsupcore.h"

#include "shell/shellfolder.h"

extern const IID IID_ILvKvtFolder;

struct ILvKvtFolder : IUnknown {
    virtual HRESULT GetFolderFlags(DWORD* flags) = 0;
    virtual HRESULT SetFolderFlags(DWORD flags) = 0;
    // The namespace folder of an absolute item id list.
    virtual HRESULT BindToKvtFolder(LPCITEMIDLIST list, ILvKvtFolder** folder) = 0;
    // The folder's server-map object (IServer).
    virtual HRESULT GetServerObject(IDispatch** server) = 0;
    // The id list, below the namespace folder, of an object of the folder's
    // server map; *status tells why there is none (3 and 8: no object to
    // open, anything else a failure).
    virtual HRESULT FindObjectIdList(LONG type, DWORD handle, LPITEMIDLIST* list, LONG* status) = 0;
    // The item object (IItemObj) of an absolute id list.
    virtual HRESULT BindToItem(LPCITEMIDLIST list, IDispatch** item) = 0;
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
// E_UNEXPECTED when the shell folders cannot be had.
HRESULT LvFindKvtFolder(ILvKvtFolder** folder, WCHAR* name, LPITEMIDLIST* list);
