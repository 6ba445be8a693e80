// A folder of the shell for the tests: a plain one with children, or, with
// Kvt set, a folder of the client namespace answering ILvKvtFolder too. The
// test owns every folder (they live as long as the test and are never
// freed by a Release); each answers from its fields and records what it was
// asked.
#pragma once

#include "support/shell/kvtfolder.h"

#include "shell/shellext.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

typedef std::vector<BYTE> KvtBytes;

// An item id list of the ids (each with its leading size) and the end mark.
KvtBytes KvtTest_List(const std::vector<KvtBytes>& ids);
// The bytes of a list, its end mark included.
KvtBytes KvtTest_ListBytes(LPCITEMIDLIST list);
// A copy of the bytes in the shell allocator's memory.
LPITEMIDLIST KvtTest_Alloc(const KvtBytes& list);
// A plain item id holding the name (no namespace item's).
KvtBytes KvtTest_PlainId(const char* name);
// My Computer's id below the desktop (without end mark).
KvtBytes KvtTest_ComputerId();

// A command its context menu carried out.
struct KvtMenuCommand {
    UINT Command;
    KvtBytes List;    // the item id list the menu was asked for
    DWORD InfoSize;   // the CMINVOKECOMMANDINFO's cbSize
    HWND Owner;
};

// What GetObjectIdList was asked.
struct KvtObjectQuery {
    HWND Owner;
    LONG Type;
    DWORD Handle;
    IDispatch* Server;
};

// A folder's server-map object: it answers for IServer and tells its
// LumavaultAddress, nothing else.
struct KvtServerDouble : IDispatch {
    std::u16string Address = u"https://two/lvcgi/lv.py/";
    ULONG Refs = 1;

    HRESULT QueryInterface(REFIID riid, void** out) override;
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override { return --Refs; }
    HRESULT GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override;
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override;
};

class KvtFolderDouble : public IShellFolder, public ILvKvtFolder {
public:
    explicit KvtFolderDouble(bool kvt = false) : Kvt(kvt) {}

    bool Kvt;
    // Its children: each id (without end mark) and its folder, none for an
    // item that is no folder.
    std::vector<std::pair<KvtBytes, KvtFolderDouble*>> Children;
    HRESULT EnumResult = S_OK;    // a failure: no enumeration
    DWORD EnumFlags = 0;          // of the last enumeration
    std::u16string Name = u"Lumavault";    // its display name in its parent

    DWORD FolderFlags = 0;
    std::vector<DWORD> FlagsSet;
    bool BindFails = false;    // BindToKvtFolder
    LONG FolderType = 0;
    DWORD FolderHandle = 0;
    // Its properties: integers (VT_I4) and texts (VT_BSTR).
    std::map<LONG, LONG> Numbers;
    std::map<LONG, std::u16string> Texts;
    KvtBytes IdList;    // its absolute list; empty: none
    IDispatch* Server = NULL;
    KvtBytes ItemRecord;    // the record its items give; empty: no item
    KvtBytes ObjectList;    // GetObjectIdList's answer; empty: none
    LONG ObjectStatus = 0;
    std::vector<KvtObjectQuery> ObjectQueries;
    std::vector<KvtMenuCommand> Commands;
    ULONG Refs = 1;

    HRESULT QueryInterface(REFIID riid, void** out) override;
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override { return --Refs; }

    HRESULT ParseDisplayName(HWND, void*, LPWSTR, ULONG*, LPITEMIDLIST*, ULONG*) override { return E_NOTIMPL; }
    HRESULT EnumObjects(HWND owner, DWORD flags, IEnumIDList** out) override;
    HRESULT BindToObject(LPCITEMIDLIST list, void* context, REFIID riid, void** out) override;
    HRESULT BindToStorage(LPCITEMIDLIST, void*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT CompareIDs(LPARAM, LPCITEMIDLIST, LPCITEMIDLIST) override { return E_NOTIMPL; }
    HRESULT CreateViewObject(HWND, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT GetAttributesOf(UINT, LPCITEMIDLIST*, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetUIObjectOf(HWND owner, UINT count, LPCITEMIDLIST* lists, REFIID riid, UINT* reserved,
                          void** out) override;
    HRESULT GetDisplayNameOf(LPCITEMIDLIST list, DWORD flags, STRRET* name) override;
    HRESULT SetNameOf(HWND, LPCITEMIDLIST, LPCWSTR, DWORD, LPITEMIDLIST*) override { return E_NOTIMPL; }

    HRESULT GetFolderFlags(DWORD* flags) override;
    HRESULT SetFolderFlags(DWORD flags) override;
    HRESULT BindToKvtFolder(LPCITEMIDLIST list, ILvKvtFolder** folder) override;
    HRESULT BindToItem(LPCITEMIDLIST list, IDispatch** item) override;
    HRESULT GetProperty(LONG id, VARIANT* value) override;
    HRESULT GetIdList(LPITEMIDLIST* list) override;
    LONG GetFolderType() override { return FolderType; }
    DWORD GetFolderHandle() override { return FolderHandle; }
    HRESULT GetServerObject(REFIID iid, void** server) override;
    HRESULT GetObjectIdList(HWND owner, LONG type, DWORD handle, IDispatch* server, LPITEMIDLIST* list,
                            LPITEMIDLIST* absolute, LONG* status) override;

private:
    KvtFolderDouble* ChildOf(LPCITEMIDLIST list, bool* found);
};
