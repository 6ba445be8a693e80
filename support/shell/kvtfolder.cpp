/*
 * Finds the shell folder that answers ILvKvtFolder, and reads and joins item id lists.
 * LvFindKvtFolder makes a ShellAllocHolder, whose FindKvtFolder turns an installer flag into the
 * choice of parent; LvFindKvtFolderAmong then binds that parent's children one by one until one
 * answers. KvtIdList_Combine joins the parent's and the child's ids into an absolute list. The
 * same IMalloc serves the temporary lists and the list handed to the caller.
 */
#include "support/shell/kvtfolder.h"

#include "support/comptr.h"
#include "support/shell/itemidlist.h"
#include "support/shell/displayname.h"

#include <cstring>

const IID IID_ILvKvtFolder = {0xA0483505, 0xA25D, 0x11D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};

namespace {
constexpr DWORD NameAt = 32;
constexpr DWORD CustomBaseFollows = 0x10000000;

DWORD Get32(const BYTE* at)
{
    DWORD Value;
    memcpy(&Value, at, sizeof Value);
    return Value;
}
}  // namespace

LPITEMIDLIST KvtIdList_Combine(IMalloc* malloc, LPCITEMIDLIST first, LPCITEMIDLIST second)
{
    // Lists of 20 and 30 bytes need 52: both are copied without their terminators and one 2-byte
    // zero is set behind them.
    UINT FirstBytes = first != NULL ? ItemIdList(first).GetSize(NULL) : 0;
    UINT SecondBytes = ItemIdList(second).GetSize(NULL);
    BYTE* List = (BYTE*)malloc->Alloc(FirstBytes + SecondBytes + 2);
    if (List == NULL)
        return NULL;
    if (FirstBytes != 0)
        memcpy(List, first, FirstBytes);
    memcpy(List + FirstBytes, second, SecondBytes);
    memset(List + FirstBytes + SecondBytes, 0, 2);
    return (LPITEMIDLIST)List;
}

bool KvtItemId_Read(const ITEMIDLIST* id, KvtItemId& item)
{
    if (id == NULL)
        return false;
    const BYTE* Bytes = (const BYTE*)id;
    WORD Size = (WORD)(Bytes[0] | Bytes[1] << 8);
    if (Size <= NameAt || Bytes[2] != 'M' || Bytes[3] != 'T')
        return false;
    DWORD Chars = 0;
    // The bound keeps a name without a NUL inside the id: Chars then stops where FlagsAt falls
    // past Size, and the id is refused. For the name "AB" Chars is 2, the flags start at 38 and
    // the id needs at least 42 bytes.
    while (NameAt + (Chars + 1) * 2 <= Size && (Bytes[NameAt + Chars * 2] | Bytes[NameAt + Chars * 2 + 1]) != 0)
        Chars++;
    DWORD FlagsAt = NameAt + (Chars + 1) * 2;
    if (FlagsAt + 4 > Size)
        return false;
    item.ObjectType = (int)(Bytes[6] | Bytes[7] << 8);
    item.HandleNumber = Get32(Bytes + 8);
    item.Name = (const WCHAR*)(Bytes + NameAt);
    item.NameChars = Chars;
    item.Flags = Get32(Bytes + FlagsAt);
    item.BaseType = item.ObjectType;
    // The base type is read only when the flag announces it, the id is long enough and the type is
    // 33 to 255; otherwise it stays the object type.
    if ((item.Flags & CustomBaseFollows) != 0 && FlagsAt + 8 <= Size && item.ObjectType >= 33 &&
        item.ObjectType <= 255)
        item.BaseType = (int)(Get32(Bytes + FlagsAt + 4) & 0xFF);
    return true;
}

ShellAllocHolder::ShellAllocHolder(LvsupCore& core) : Core(core), Malloc(NULL)
{
    SHGetMalloc(&Malloc);
}

ShellAllocHolder::~ShellAllocHolder()
{
    if (Malloc != NULL)
        Malloc->Release();
}

HRESULT ShellAllocHolder::FindKvtFolder(ILvKvtFolder** folder, WCHAR* name, LPITEMIDLIST* list)
{
    return LvFindKvtFolderAmong(Core.TestInstallerFlag(InstallerKvtAsDrive) != 0, Malloc, folder, name, list);
}

HRESULT LvFindKvtFolderAmong(bool computer, IMalloc* malloc, ILvKvtFolder** folder, WCHAR* name, LPITEMIDLIST* list)
{
    *folder = NULL;
    if (list != NULL)
        *list = NULL;
    LvComPtr<IShellFolder> Desktop;
    if (malloc == NULL || FAILED(SHGetDesktopFolder(Desktop.Put())) || !Desktop)
        return E_UNEXPECTED;
    // Starts as the desktop with no ParentList, so a child's id alone is already absolute there.
    LvComPtr<IShellFolder> Parent(Desktop);
    LPITEMIDLIST ParentList = NULL;
    HRESULT Hr = S_OK;
    if (computer) {
        Parent.Reset();
        Hr = SHGetSpecialFolderLocation(NULL, CSIDL_DRIVES, &ParentList);
        if (SUCCEEDED(Hr))
            Hr = Desktop->BindToObject(ParentList, NULL, IID_IShellFolder, Parent.PutVoid());
        if (FAILED(Hr) || !Parent) {
            malloc->Free(ParentList);
            return E_UNEXPECTED;
        }
    }
    LvComPtr<IEnumIDList> Children;
    if (FAILED(Parent->EnumObjects(NULL, SHCONTF_FOLDERS, Children.Put())) || !Children) {
        malloc->Free(ParentList);
        return E_UNEXPECTED;
    }
    // Without a namespace folder the result is the last child's refusal.
    HRESULT LastRefusal = E_FAIL;
    LvComPtr<ILvKvtFolder> Found;
    while (SUCCEEDED(Hr) && !Found) {
        LPITEMIDLIST Child = NULL;
        ULONG Fetched = 0;
        Hr = Children->Next(1, &Child, &Fetched);
        if (Hr != S_OK || Fetched == 0) {
            // S_FALSE marks the end of the children and must not be returned as success, so the
            // last refusal replaces it.
            Hr = FAILED(Hr) ? Hr : LastRefusal;
            break;
        }
        LvComPtr<IShellFolder> ChildFolder;
        Hr = Parent->BindToObject(Child, NULL, IID_IShellFolder, ChildFolder.PutVoid());
        if (SUCCEEDED(Hr) && ChildFolder)
            Hr = ChildFolder.As(IID_ILvKvtFolder, &Found);
        if (Found) {
            if (name != NULL) {
                LvsupStrRet Display;
                name[0] = 0;
                if (SUCCEEDED(Parent->GetDisplayNameOf(Child, SHGDN_NORMAL, Display.Receive(Child))))
                    Display.CopyTo(name, MAX_PATH);
            }
            if (list != NULL && (*list = KvtIdList_Combine(malloc, ParentList, Child)) == NULL) {
                // Dropping the folder lets the failure end the loop and reach the caller, with
                // *folder NULL.
                Found.Reset();
                Hr = E_OUTOFMEMORY;
            }
        } else {
            LastRefusal = FAILED(Hr) ? Hr : E_NOINTERFACE;
            // A child that refuses must not end the loop, which runs only while Hr is a success.
            Hr = S_OK;
        }
        malloc->Free(Child);
    }
    malloc->Free(ParentList);
    *folder = Found.Detach();
    return *folder != NULL ? S_OK : Hr;
}

HRESULT LvFindKvtFolder(ILvKvtFolder** folder, WCHAR* name, LPITEMIDLIST* list)
{
    ShellAllocHolder Holder(LvsupModuleCore);
    return Holder.FindKvtFolder(folder, name, list);
}
