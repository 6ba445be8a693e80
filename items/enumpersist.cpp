// The enumerator's persist forms: the block form (the items' records back
// to back and a 0, an item-list image without header) and the itemized
// form (a count and each item's own persist record).
#include "items/enumobj.h"
#include "items/itempersist.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/records/itemrecord.h"
#include "support/records/lvxinfoblock.h"

#include <new>

namespace {

// The most a stream is copied into memory for the block form.
constexpr ULONG LargestBlockImage = 0x7FFF0000;

HRESULT Seek(IStream* stream, LONGLONG to)
{
    LARGE_INTEGER At;
    At.QuadPart = to;
    return stream->Seek(At, STREAM_SEEK_SET, NULL);
}

}  // namespace

HRESULT CEnumObj::GetSizeMax(ULARGE_INTEGER* pcbSize)
{
    if (pcbSize == NULL)
        return E_POINTER;
    ULONGLONG Size = sizeof(DWORD);
    for (CItemObj* Item = FirstLive(); Item != NULL; Item = NextLive(Item))
        Size += LvxInfoBlock_Size(Item->m_infoBlock);
    pcbSize->QuadPart = Size;
    return S_OK;
}

HRESULT CEnumObj::Save(IStream* pStm, BOOL fClearDirty)
{
    if (pStm == NULL)
        return E_POINTER;
    ULARGE_INTEGER Size;
    GetSizeMax(&Size);
    HRESULT Hr = pStm->SetSize(Size);
    if (SUCCEEDED(Hr))
        Hr = Seek(pStm, 0);
    if (FAILED(Hr))
        return Hr;
    if (m_flags == EnumItemizedPersist) {
        DWORD Count = 0;
        for (CItemObj* Item = FirstLive(); Item != NULL; Item = NextLive(Item))
            Count++;
        Hr = Stream_Write(&Count, sizeof Count, pStm);
        for (CItemObj* Item = FirstLive(); Item != NULL && SUCCEEDED(Hr); Item = NextLive(Item))
            Hr = Item->Save(pStm, (BOOL)ItemSaveAtPosition);
    } else {
        for (CItemObj* Item = FirstLive(); Item != NULL && SUCCEEDED(Hr); Item = NextLive(Item))
            if (Item->m_infoBlock != NULL)
                Hr = Stream_Write(Item->m_infoBlock, LvxInfoBlock_Size(Item->m_infoBlock), pStm);
    }
    if (FAILED(Hr))
        return Hr;
    DWORD End = 0;
    Hr = Stream_Write(&End, sizeof End, pStm);
    return SUCCEEDED(Hr) ? pStm->Commit(0) : Hr;
}

HRESULT CEnumObj::Load(IStream* pStm)
{
    if (pStm == NULL)
        return E_POINTER;
    if (m_flags & EnumItemizedPersist) {
        HRESULT Hr = Seek(pStm, 0);
        DWORD Count = 0;
        ULONG Read = 0;
        if (SUCCEEDED(Hr))
            Hr = pStm->Read(&Count, sizeof Count, &Read);
        if (SUCCEEDED(Hr) && Read != sizeof Count)
            Hr = E_FAIL;
        CItemObj* Existing = FirstLive();
        for (DWORD I = 0; I < Count && SUCCEEDED(Hr); I++) {
            CItemObj* Item;
            if (m_flags & EnumRecordsOwner) {
                Item = Existing;
                if (Item == NULL)
                    return E_OUTOFMEMORY;
                Existing = NextLive(Existing);
            } else if ((Item = NewItem(false)) == NULL) {
                return E_OUTOFMEMORY;
            }
            Hr = LoadFromStream(Item, pStm, false, false);
        }
        return Hr;
    }

    // The block form: a global-memory stream's own block, else a copy.
    HGLOBAL Memory = NULL;
    STATSTG Stat;
    HRESULT Hr = pStm->Stat(&Stat, STATFLAG_NONAME);
    if (FAILED(Hr))
        return Hr;
    if (SUCCEEDED(GetHGlobalFromStream(pStm, &Memory)) && Memory != NULL) {
        if (Stat.cbSize.QuadPart > 0xFFFFFFFFull)
            return E_UNEXPECTED;
        return LoadListBuffer(Memory, this, (DWORD)Stat.cbSize.QuadPart);
    }
    LvComPtr<IStream> Copy;
    LV_RETURN_IF_FAILED(CreateStreamOnHGlobal(NULL, TRUE, Copy.Put()));
    ULARGE_INTEGER Most, Copied;
    Most.QuadPart = LargestBlockImage;
    Copied.QuadPart = 0;
    Hr = Seek(pStm, 0);
    if (SUCCEEDED(Hr))
        Hr = pStm->CopyTo(Copy.Get(), Most, NULL, &Copied);
    if (SUCCEEDED(Hr) && Copied.QuadPart == 0)
        Hr = E_UNEXPECTED;
    if (SUCCEEDED(Hr))
        Hr = GetHGlobalFromStream(Copy.Get(), &Memory);
    if (SUCCEEDED(Hr))
        Hr = LoadListBuffer(Memory, this, (DWORD)Copied.QuadPart);
    return Hr;
}
