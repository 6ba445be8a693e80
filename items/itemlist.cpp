// Item-list files: the loader that turns the records of a listing into
// the enumerator's item objects.
#include "items/enumobj.h"
#include "items/itemlock.h"
#include "items/listwalker.h"

#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"

#include <new>

namespace {

// A file this short holds no record.
constexpr DWORD ShortestList = 8;

// Reads the whole file into a zero-filled movable block of its size plus
// 2 bytes; a Win32 result.
LONG ReadListFile(HANDLE file, DWORD size, HGLOBAL* memory)
{
    *memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)size + 2);
    if (*memory == NULL)
        return ERROR_NOT_ENOUGH_MEMORY;
    auto* Bytes = (BYTE*)GlobalLock(*memory);
    DWORD Read = 0;
    // A short read counts as a failure too, because the rest of the zero-filled block would
    // otherwise be walked as if it were file data.
    BOOL Done = Bytes != NULL && ReadFile(file, Bytes, size, &Read, NULL) && Read == size;
    if (Bytes != NULL)
        GlobalUnlock(*memory);
    // The block is not freed here when the read fails; load frees it whenever the handle is set.
    return Done ? 0 : ERROR_READ_FAULT;
}

}  // namespace

HRESULT CEnumObj::load(LONG dwFlags, BSTR bsPathName, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    m_flags = (DWORD)dwFlags;
    ReleaseAll();
    HANDLE File = CreateFileW(bsPathName != NULL ? bsPathName : u"", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    LONG Result = 0;
    if (File == INVALID_HANDLE_VALUE) {
        Result = (LONG)GetLastError();
        // A last error of zero would make the failed open look like success in the final test on
        // Result, so a read fault stands in for it.
        if (Result == 0)
            Result = ERROR_READ_FAULT;
    } else {
        DWORD High = 0;
        DWORD Size = GetFileSize(File, &High);
        HGLOBAL Memory = NULL;
        // 0xFFFFFFFF can also be the true low half of a very large size, so only the last error
        // tells a failure from such a size.
        if (Size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
            Result = ERROR_READ_FAULT;
        else if (High != 0 || Size > 0x7FFF0000)
            Result = ERROR_NOT_ENOUGH_MEMORY;
        else if (Size < ShortestList)
            Result = ERROR_NO_MORE_ITEMS;
        else
            Result = ReadListFile(File, Size, &Memory);
        if (Result == 0) {
            HRESULT Hr = LoadListBuffer(Memory, this, Size);
            if (FAILED(Hr))
                Result = Hr == E_OUTOFMEMORY ? ERROR_OUTOFMEMORY : ERROR_INVALID_DATA;
        }
        if (Memory != NULL)
            GlobalFree(Memory);
        CloseHandle(File);
    }
    *pRes = Result;
    // Trouble with the file or its contents comes back as S_FALSE with the code in *pRes, so a
    // caller testing only with FAILED would miss it.
    return Result == 0 ? S_OK : S_FALSE;
}

HRESULT CEnumObj::LoadListBuffer(HGLOBAL memory, CEnumObj* enumerator, DWORD size)
{
    auto* Bytes = (const BYTE*)GlobalLock(memory);
    if (Bytes == NULL)
        return E_POINTER;
    DWORD Start = 0;
    DWORD First = size >= 4 ? Lvx_Get32(Bytes) : 0;
    // A first number below the header size is the offset of the first record, and the magic must
    // follow it. Otherwise there is no preamble and the records begin at byte 0.
    if (First < LvxHeaderSize) {
        if (size < 8 || Lvx_Get32(Bytes + 4) != LvItemListMagic) {
            GlobalUnlock(memory);
            return (enumerator->m_flags & ListWalkRaw) ? S_OK : E_UNEXPECTED;
        }
        Start = First;
    }
    // Start is compared before the subtraction because both are unsigned: with Start 12 and size
    // 10 the difference would wrap to 4294967294 and pass the test.
    bool HasContainer = Start <= size && size - Start >= LvxHeaderSize;
    DWORD Container = HasContainer ? Lvx_Get32(Bytes + Start + LvxAtId) : 0;
    bool ServerRoot = HasContainer && Container == 0 && Lvx_Get16(Bytes + Start + LvxAtClass) == ItemClassServer;
    GlobalUnlock(memory);

    // A list headed by the server itself (a search's hits, a listing of the
    // server's root) has no container whose direct members its records
    // are: by default all of them are taken.
    if (enumerator->m_flags == 0)
        enumerator->m_flags = ServerRoot ? ListWalkDefault | ListWalkOtherMembers : ListWalkDefault;
    LvItemListWalker Walker;
    HRESULT Hr = Walker.Init(memory, Start, size, Container, enumerator->m_flags, 0);
    if (FAILED(Hr)) {
        Walker.Unlock();
        return Hr;
    }
    // An enumerator that belongs to another passes that one on as the owner of the new items; it
    // names itself only when EnumRecordsOwner is set.
    void* Owner = enumerator->m_ownerEnum != NULL          ? enumerator->m_ownerEnum
                  : (enumerator->m_flags & EnumRecordsOwner) ? enumerator
                                                             : NULL;
    LvComPtr<ITypeInfo> TypeInfo;
    enumerator->GetOtherTypeInfo(TypeInfo.Put());
    {
        LvItemLockHolder Lock;
        const BYTE* Cursor = Walker.First();
        while (Cursor != NULL && SUCCEEDED(Hr)) {
            const BYTE* Record = Walker.Next(&Cursor);
            LvComPtr<CItemObj> Item;
            Item.Attach(new (std::nothrow) CItemObj(NULL, Record, Owner, TypeInfo.Get()));
            // An item that got no record is treated like a failed allocation. The items appended
            // before it stay in the list although the load reports an error.
            if (Item.Get() == NULL || Item->m_infoBlock == NULL) {
                Hr = E_OUTOFMEMORY;
                break;
            }
            enumerator->AppendItem(Item.Detach());    // the list takes the reference
        }
    }
    TypeInfo.Reset();
    Walker.Unlock();
    return Hr;
}
