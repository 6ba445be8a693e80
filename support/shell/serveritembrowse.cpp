/*
 * Runs the shell's folder dialog over the client namespace and writes the choice back into the
 * caller's LvServerItemSelection. LvBrowseForServerItem finds the namespace folder, sets its
 * browsing flags, works out a root from the start list, shows the dialog and restores the flags.
 * While the dialog is open, LvBrowseForServerItem_Callback gets the same record through lParam and
 * enables OK by its filter flags. After a choice, ObjectType and HandleNumber change from input to
 * result, and GlobalText and ListCopy make the global memory copies asked for.
 */
#include "support/shell/serveritembrowse.h"

#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/moduleids.h"
#include "support/records/itemhandle.h"
#include "support/shell/itemidlist.h"
#include "support/records/lvxinfoblock.h"
#include "support/variantholder.h"

#include <cstring>
#include <vector>

namespace {
// Folder flags for the dialog's record flags 0x100 to 0x800.
constexpr DWORD FolderFlagShift = 12;
// Shifted by 12, record flag 0x100 becomes folder flag 0x100000 and 0x800 becomes 0x800000.
constexpr DWORD FolderFlagRecordBits = 0xF00;
// In the chosen list's copy: the last id is followed by the item's record.
constexpr WORD IdCarriesRecord = 0x200;

bool IsContainer(int type) { return type < 3 || type == 20 || type == 9 || type == 5 || type == 6; }

// A custom class whose base class on the folder's server is a container.
bool CustomContainer(ILvKvtFolder* folder, int type)
{
    if (type < 33 || type > 255)
        return false;
    LvComPtr<IDispatch> Server;
    if (FAILED(folder->GetServerObject(IID_IServer, Server.PutVoid())) || !Server)
        return false;
    WCHAR Text[96];
    LVXITEM_NumericHandleOfCustomClass(type, ItemNoId).Format(Text, NULL, 96);
    LVXITEM_StringHandleOfMappedCustomClass Mapped;
    Mapped.Init(Text, Server.Get());
    int Base = Mapped.GetBaseType();
    Server.Reset();
    // Narrower than IsContainer: a base type of 9, for one, is not accepted here.
    return Base == 2 || Base == 5 || Base == 6 || Base == 20;
}

LONG StartObjectStatus(LONG status)
{
    switch (status) {
    case ServerItemBrowseCancelled:
    case ServerItemBrowseLoginFailed:
    case ServerItemBrowseNoResources:
    case ServerItemBrowseBadLink: return status;
    default: return ServerItemBrowseFailed;
    }
}

// GMEM_ZEROINIT and the extra character supply the closing NUL, so the text itself needs none.
HGLOBAL GlobalText(const WCHAR* text, DWORD chars)
{
    HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, ((SIZE_T)chars + 1) * sizeof(WCHAR));
    if (Block != NULL) {
        memcpy(GlobalLock(Block), text, (SIZE_T)chars * sizeof(WCHAR));
        GlobalUnlock(Block);
    }
    return Block;
}

// The item's packed record (its own leading size) from GetPropStruct.
bool ItemRecord(ILvKvtFolder* folder, LPCITEMIDLIST list, std::vector<BYTE>& record)
{
    LvComPtr<IDispatch> Item;
    if (FAILED(folder->BindToItem(list, Item.Put())) || !Item)
        return false;
    // GetPropStruct fills the VARIANT it is given.
    LvVariant Block;
    VARIANT Out;
    VariantInit(&Out);
    // Block is passed by reference so that the array the method returns lands in it; Out only
    // points there.
    Out.vt = VT_VARIANT | VT_BYREF;
    Out.byref = Block.Get();
    HRESULT Hr = Dispatch_CallByName(Item.Get(), u"GetPropStruct", DISPATCH_METHOD, {Out}, NULL);
    Item.Reset();
    bool Read = false;
    if (SUCCEEDED(Hr) && Block.Value.vt == (VT_ARRAY | VT_UI1) && Block.Value.parray != NULL) {
        // Bounds of 0 and 99 give 100 bytes; the starting values make an array whose bounds cannot
        // be read count as empty.
        LONG Low = 0, High = -1;
        SafeArrayGetLBound(Block.Value.parray, 1, &Low);
        SafeArrayGetUBound(Block.Value.parray, 1, &High);
        const BYTE* Data = NULL;
        DWORD Bytes = High >= Low ? (DWORD)(High - Low + 1) : 0;
        if (Bytes >= 4 && SUCCEEDED(SafeArrayAccessData(Block.Value.parray, (void**)&Data))) {
            DWORD Size = Lvx_Get32(Data);
            // The record's own leading size rules: with 100 bytes in the array, a size of 80 keeps
            // 80 and a size above 100 is refused.
            if (Size >= 4 && Size <= Bytes) {
                record.assign(Data, Data + Size);
                Read = true;
            }
            SafeArrayUnaccessData(Block.Value.parray);
        }
    }
    return Read;
}

// The chosen list in global memory, a namespace item's followed by its record.
HGLOBAL ListCopy(ILvKvtFolder* folder, LPCITEMIDLIST list, bool namespaceItem)
{
    UINT Bytes = ItemIdList(list).GetSize(NULL);
    std::vector<BYTE> Record;
    bool WithRecord = namespaceItem && ItemRecord(folder, list, Record);
    // A 50-byte list with an 80-byte record takes 132 bytes: the ids, a 2-byte terminator left
    // zero by GMEM_ZEROINIT, and the record from offset 52.
    HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, Bytes + 2 + Record.size());
    if (Block == NULL)
        return NULL;
    BYTE* Copy = (BYTE*)GlobalLock(Block);
    memcpy(Copy, list, Bytes);
    if (WithRecord) {
        memcpy(Copy + Bytes + 2, Record.data(), Record.size());
        // The mark is set in the copy, so the caller's list stays as it was. The caller passes
        // namespaceItem as true only when KvtItemId_Read accepted the last id, so GetLast finds
        // one here.
        BYTE* Last = (BYTE*)ItemIdList((LPCITEMIDLIST)Copy).GetLast();
        WORD Word = (WORD)(Last[4] | Last[5] << 8) | IdCarriesRecord;
        Last[4] = (BYTE)Word;
        Last[5] = (BYTE)(Word >> 8);
    }
    GlobalUnlock(Block);
    return Block;
}
}  // namespace

int LvBrowseForServerItem_Callback(HWND dialog, UINT message, LPARAM item, LPARAM selection)
{
    if (message != BFFM_SELCHANGED)
        return 0;
    const LvServerItemSelection* Record = (const LvServerItemSelection*)selection;
    KvtItemId Id;
    BOOL Enable = FALSE;
    if (item != 0 && KvtItemId_Read(ItemIdList((LPCITEMIDLIST)item).GetLast(), Id)) {
        // A custom class with base type 2 is judged as 2 unless ServerItemOwnType asks for its own
        // type number.
        int Type = (Record->Flags & ServerItemOwnType) != 0 ? Id.ObjectType : Id.BaseType;
        if (Type == Record->ObjectType)
            Enable = TRUE;
        else
            Enable = ((Record->Flags & ServerItemServers) != 0 && Type == 1) ||
                     ((Record->Flags & ServerItemContainers) != 0 && IsContainer(Type)) ||
                     ((Record->Flags & ServerItemNonContainers) != 0 && !IsContainer(Type));
        // A count limit can take back what the type test allowed: item flags of 0x00020000 give a
        // count of 2, which fails both limits.
        if (Enable && (((Record->Flags & ServerItemNoneWithCount) != 0 && Id.Count() != 0) ||
                       ((Record->Flags & ServerItemAtMostOne) != 0 && Id.Count() > 1)))
            Enable = FALSE;
        // Comes after the limits, so under a filter for type 2 an item of type 20 is enabled
        // whatever its count, unless ServerItemNoWorkspaces is set.
        if (!Enable && Type == 20 && (Record->Flags & ServerItemNoWorkspaces) == 0 &&
            (Record->Flags & ServerItemFilter) != 0 && Record->ObjectType == 2)
            Enable = TRUE;
    }
    SendMessageW(dialog, BFFM_ENABLEOK, 0, Enable);
    return 0;
}

LONG LvBrowseForServerItem(LvServerItemSelection* selection)
{
    ShellAllocHolder Holder(LvsupModuleCore);
    LvComPtr<ILvKvtFolder> Folder;
    LPITEMIDLIST FolderList = NULL;
    if (FAILED(Holder.FindKvtFolder(Folder.Put(), NULL, &FolderList)) || !Folder)
        return ServerItemBrowseNoResources;
    DWORD OldFlags = 0;
    Folder->GetFolderFlags(&OldFlags);
    // From here on there is no return before the restoring SetFolderFlags at the end; a new early
    // exit would leave the browsing flags set and the lists unfreed.
    Folder->SetFolderFlags(OldFlags | KvtFolderBrowsing |
                           (selection->Flags & FolderFlagRecordBits) << FolderFlagShift);
    LONG Status = 0;
    LPITEMIDLIST Root = NULL;
    selection->ContainerAllowed = FALSE;
    if (selection->StartList != NULL) {
        LvComPtr<ILvKvtFolder> Start;
        if (FAILED(Folder->BindToKvtFolder(selection->StartList, Start.Put())) || !Start) {
            Status = ServerItemBrowseNoResources;
        } else {
            if ((selection->Flags & ServerItemOpenObject) != 0 && selection->ObjectType > 1 &&
                selection->HandleNumber != 0) {
                LPITEMIDLIST Object = NULL;
                LONG ObjectStatus = 0;
                if (SUCCEEDED(Start->GetObjectIdList(NULL, selection->ObjectType, selection->HandleNumber, NULL,
                                                     &Object, NULL, &ObjectStatus)) &&
                    Object != NULL) {
                    // Joined behind FolderList to make the root absolute; Object is needed only
                    // until then.
                    Root = KvtIdList_Combine(Holder.Malloc, FolderList, Object);
                    if (Root == NULL)
                        Status = ServerItemBrowseNoResources;
                    Holder.Malloc->Free(Object);
                } else if (ObjectStatus != 3 && ObjectStatus != 8) {
                    // Statuses 3 and 8 do not come here: Root stays NULL and the dialog starts at
                    // the namespace folder instead of failing.
                    Status = StartObjectStatus(ObjectStatus);
                }
            }
            // Asked while ObjectType is still the caller's wish; a choice overwrites it later.
            selection->ContainerAllowed = CustomContainer(Start.Get(), selection->ObjectType);
        }
    }
    if (Status == 0) {
        WCHAR DisplayName[MAX_PATH] = {};
        BROWSEINFOW Info = {};
        Info.hwndOwner = selection->Owner;
        Info.pidlRoot = Root != NULL ? Root : FolderList;
        Info.pszDisplayName = DisplayName;
        Info.lpszTitle = selection->Title;
        Info.ulFlags = ((selection->Flags & ServerItemEditBox) != 0 ? BIF_EDITBOX : 0) |
                       ((selection->Flags & ServerItemNewDialog) != 0 ? BIF_NEWDIALOGSTYLE : 0) |
                       ((selection->Flags & ServerItemNonContainers) != 0 ? BIF_BROWSEINCLUDEFILES : 0);
        if ((selection->Flags & ServerItemFilter) != 0) {
            Info.lpfn = LvBrowseForServerItem_Callback;
            Info.lParam = (LPARAM)selection;
            if (selection->ObjectType == 2 || selection->ContainerAllowed)
                Info.ulFlags |= BIF_RETURNONLYFSDIRS;
        }
        // Info lives on this stack frame, so the pointer is valid only while the modal dialog runs
        // and is cleared right after.
        selection->Browse = &Info;
        LPITEMIDLIST Chosen = SHBrowseForFolderW(&Info);
        selection->Browse = NULL;
        if (Chosen == NULL) {
            Status = ServerItemBrowseCancelled;
        } else {
            KvtItemId Id;
            bool Namespace = KvtItemId_Read(ItemIdList(Chosen).GetLast(), Id);
            selection->ObjectType = Namespace ? Id.ObjectType : 0;
            selection->HandleNumber = Namespace ? Id.HandleNumber : 0;
            if ((selection->Flags & ServerItemWantName) != 0) {
                if (Namespace) {
                    // Id.Name points into Chosen and may be unaligned, so it is copied with
                    // memcpy, and before Chosen is freed.
                    std::vector<WCHAR> Name(Id.NameChars);
                    memcpy(Name.data(), Id.Name, Id.NameChars * sizeof(WCHAR));
                    selection->ChosenName = GlobalText(Name.data(), Id.NameChars);
                } else {
                    selection->ChosenName = GlobalText(DisplayName, (DWORD)wcslen(DisplayName));
                }
            }
            if ((selection->Flags & ServerItemWantList) != 0)
                selection->ChosenList = ListCopy(Folder.Get(), Chosen, Namespace);
            Holder.Malloc->Free(Chosen);
        }
    }
    Folder->SetFolderFlags(OldFlags);
    Folder.Reset();
    // Freed only now because Info.pidlRoot pointed at one of them; IMalloc::Free accepts NULL, so
    // an unused Root needs no test.
    Holder.Malloc->Free(Root);
    Holder.Malloc->Free(FolderList);
    return Status;
}
