// Data objects as bytes: rendering a data object's formats, the data object
// that holds rendered formats, and their packed form between processes.
#include "dataobject.h"

#include "com/comint.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace {
// Leads a packed block, so that Ole_UnpackRendered can refuse data that Ole_PackRendered did not
// write before it trusts the count after it.
constexpr uint32_t PackMagic = 0x4F44504C;    // "PLDO"

// What a rendered format is handed out as.
DWORD OfferedTymed(DWORD Tymed) { return Tymed == TYMED_ISTORAGE ? TYMED_ISTORAGE : TYMED_HGLOBAL | TYMED_ISTREAM; }

// What a receiver would read: from where the stream stands to its end.
HRESULT ReadStream(IStream* Stream, std::vector<BYTE>& Bytes)
{
    // Only a read of zero bytes ends the loop, since a stream may return fewer bytes than asked
    // before its end. With full reads, 150000 bytes arrive as 65536, 65536 and 18928, and a fourth
    // read returns 0.
    BYTE Chunk[65536];
    for (;;) {
        ULONG Got = 0;
        HRESULT Hr = Stream->Read(Chunk, sizeof Chunk, &Got);
        if (FAILED(Hr))
            return Hr;
        Bytes.insert(Bytes.end(), Chunk, Chunk + Got);
        if (Got == 0)
            return S_OK;
    }
}

// A storage has no flat bytes to read, so it is copied into a new compound file over global memory
// and that file's bytes are taken.
HRESULT ReadStorage(IStorage* Storage, std::vector<BYTE>& Bytes)
{
    ILockBytes* Array = NULL;
    HRESULT Hr = CreateILockBytesOnHGlobal(NULL, TRUE, &Array);
    if (FAILED(Hr))
        return Hr;
    IStorage* Copy = NULL;
    Hr = StgCreateDocfileOnILockBytes(Array, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &Copy);
    if (SUCCEEDED(Hr)) {
        // Excludes nothing: all elements of the source go into the copy.
        Hr = Storage->CopyTo(0, NULL, NULL, Copy);
        // Commit and Release come before the bytes are read, so that the compound file in Array is
        // complete.
        if (SUCCEEDED(Hr))
            Hr = Copy->Commit(STGC_DEFAULT);
        Copy->Release();
    }
    STATSTG Stat = {};
    HGLOBAL Block = NULL;
    // The byte array's own size is used because the global block behind it may be larger than the
    // data written to it.
    if (SUCCEEDED(Hr))
        Hr = Array->Stat(&Stat, STATFLAG_NONAME);
    if (SUCCEEDED(Hr))
        Hr = GetHGlobalFromILockBytes(Array, &Block);
    if (SUCCEEDED(Hr)) {
        const BYTE* Data = (const BYTE*)GlobalLock(Block);
        Bytes.assign(Data, Data + Stat.cbSize.QuadPart);
        GlobalUnlock(Block);
    }
    // Array was created with TRUE for delete-on-release, so this frees Block too. It must
    // therefore stay below the copy into Bytes.
    Array->Release();
    return Hr;
}

// A storage over a copy of the compound file's bytes.
HRESULT OpenStorage(const std::vector<BYTE>& Bytes, IStorage** Storage)
{
    HGLOBAL Block = Ole_GlobalOf(Bytes);
    if (Block == NULL)
        return E_OUTOFMEMORY;
    ILockBytes* Array = NULL;
    // On success Array owns Block. On failure Block still belongs to this function and is freed
    // here.
    HRESULT Hr = CreateILockBytesOnHGlobal(Block, TRUE, &Array);
    if (FAILED(Hr)) {
        GlobalFree(Block);
        return Hr;
    }
    Hr = StgOpenStorageOnILockBytes(Array, NULL, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, NULL, 0, Storage);
    // The opened storage keeps its own reference to Array, so the bytes live as long as the
    // storage does. If the open failed, this Release is the one that frees them.
    Array->Release();
    return Hr;
}

// Holds formats as plain bytes and builds a fresh medium from them for each GetData, so a receiver
// may change or free what it gets without touching the held bytes. SetData works the other way,
// turning a medium into bytes through Ole_RenderMedium. The methods that read or change the list
// take m_lock first and look entries up through Find.
class RenderedDataObject final : public Com_Object<RenderedDataObject, IDataObject, IID_IDataObject> {
public:
    explicit RenderedDataObject(std::vector<OleRenderedFormat> Formats) : m_formats(std::move(Formats)) {}

    HRESULT GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override
    {
        if (pmedium == NULL)
            return E_INVALIDARG;
        *pmedium = {};
        // Held until the medium is built, because Found points into m_formats and a SetData on
        // another thread could replace the entry or move the vector.
        std::lock_guard<std::mutex> Guard(m_lock);
        const OleRenderedFormat* Found = NULL;
        HRESULT Hr = Find(pformatetcIn, Found);
        if (FAILED(Hr))
            return Hr;
        // The media both asked for and offered. Find has already refused an empty overlap, so at
        // least one bit is set. If several are, global memory goes before a stream: asking for
        // TYMED_HGLOBAL | TYMED_ISTREAM gives global memory.
        DWORD Wanted = pformatetcIn->tymed & OfferedTymed(Found->Tymed);
        if (Wanted & TYMED_HGLOBAL) {
            pmedium->hGlobal = Ole_GlobalOf(Found->Bytes);
            if (pmedium->hGlobal == NULL)
                return E_OUTOFMEMORY;
            pmedium->tymed = TYMED_HGLOBAL;
        } else if (Wanted & TYMED_ISTREAM) {
            HGLOBAL Block = Ole_GlobalOf(Found->Bytes);
            if (Block == NULL)
                return E_OUTOFMEMORY;
            // TRUE hands Block to the stream, which frees it on its last Release. Only when the
            // call fails is Block freed here.
            Hr = CreateStreamOnHGlobal(Block, TRUE, &pmedium->pstm);
            if (FAILED(Hr)) {
                GlobalFree(Block);
                return Hr;
            }
            // tymed is set only once the medium exists, so after a failure the caller sees the
            // empty medium set at the top.
            pmedium->tymed = TYMED_ISTREAM;
        } else {
            Hr = OpenStorage(Found->Bytes, &pmedium->pstg);
            if (FAILED(Hr))
                return Hr;
            pmedium->tymed = TYMED_ISTORAGE;
        }
        return S_OK;
    }

    HRESULT GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) override
    {
        if (pmedium == NULL)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> Guard(m_lock);
        const OleRenderedFormat* Found = NULL;
        HRESULT Hr = Find(pformatetc, Found);
        if (FAILED(Hr))
            return Hr;
        // Here the caller supplies the medium, so its type has to be one the format is offered in
        // and also exactly the type named in the FORMATETC. Find has already refused a null
        // pformatetc.
        if ((pmedium->tymed & OfferedTymed(Found->Tymed)) == 0 || pmedium->tymed != pformatetc->tymed)
            return DV_E_TYMED;
        switch (pmedium->tymed) {
        case TYMED_HGLOBAL: {
            // The caller's block cannot grow here, so a smaller one is refused before anything is
            // written. A larger one is accepted, and the bytes past the data stay as they were.
            if (GlobalSize(pmedium->hGlobal) < Found->Bytes.size())
                return STG_E_MEDIUMFULL;
            BYTE* Data = (BYTE*)GlobalLock(pmedium->hGlobal);
            if (Data == NULL)
                return DV_E_STGMEDIUM;
            std::copy(Found->Bytes.begin(), Found->Bytes.end(), Data);
            GlobalUnlock(pmedium->hGlobal);
            return S_OK;
        }
        case TYMED_ISTREAM:
            // Writes from where the caller's stream stands and does not move it back afterwards.
            return pmedium->pstm == NULL
                       ? DV_E_STGMEDIUM
                       : pmedium->pstm->Write(Found->Bytes.data(), (ULONG)Found->Bytes.size(), NULL);
        default: {
            if (pmedium->pstg == NULL)
                return DV_E_STGMEDIUM;
            IStorage* Source = NULL;
            Hr = OpenStorage(Found->Bytes, &Source);
            if (FAILED(Hr))
                return Hr;
            // Copies into the caller's storage beside whatever it already holds. Committing that
            // storage is left to the caller.
            Hr = Source->CopyTo(0, NULL, NULL, pmedium->pstg);
            Source->Release();
            return Hr;
        }
        }
    }

    HRESULT QueryGetData(FORMATETC* pformatetc) override
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        const OleRenderedFormat* Found = NULL;
        // Runs the same lookup as GetData, so both give the same error for a request that does not
        // match, but no medium is built.
        return Find(pformatetc, Found);
    }

    HRESULT GetCanonicalFormatEtc(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) override
    {
        if (pformatectIn == NULL || pformatetcOut == NULL)
            return E_INVALIDARG;
        *pformatetcOut = *pformatectIn;
        // Target devices play no part in the lookup, so the canonical form is the same request
        // without one.
        pformatetcOut->ptd = NULL;
        return DATA_S_SAMEFORMATETC;
    }

    HRESULT SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) override
    {
        if (pformatetc == NULL || pmedium == NULL)
            return E_INVALIDARG;
        if (pformatetc->dwAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        OleRenderedFormat Rendered;
        Rendered.Format = pformatetc->cfFormat;
        Rendered.Index = pformatetc->lindex;
        // Rendered before m_lock is taken, so a slow stream or storage of the caller's does not
        // hold up other threads. If it fails, the held formats are unchanged and the medium still
        // belongs to the caller.
        HRESULT Hr = Ole_RenderMedium(*pmedium, Rendered);
        if (FAILED(Hr))
            return Hr;
        {
            std::lock_guard<std::mutex> Guard(m_lock);
            // Format and index together are the key, and the medium is not part of it: setting a
            // stream where global memory was held replaces that entry in its old place. A new key
            // goes to the end, which is also the order EnumFormatEtc lists.
            auto Same = std::find_if(m_formats.begin(), m_formats.end(), [&](const OleRenderedFormat& F) {
                return F.Format == Rendered.Format && F.Index == Rendered.Index;
            });
            if (Same != m_formats.end())
                *Same = std::move(Rendered);
            else
                m_formats.push_back(std::move(Rendered));
        }
        // Ownership passes only on success. The bytes have been copied by now, so the medium can
        // be let go at once.
        if (fRelease)
            ReleaseStgMedium(pmedium);
        return S_OK;
    }

    HRESULT EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) override
    {
        if (ppenumFormatEtc == NULL)
            return E_INVALIDARG;
        *ppenumFormatEtc = NULL;
        if (dwDirection == DATADIR_SET)
            return E_NOTIMPL;
        if (dwDirection != DATADIR_GET)
            return E_INVALIDARG;
        // The list is built under the lock and handed to the enumerator after it. The enumerator
        // works on copies, so a later SetData does not alter an enumeration under way.
        std::vector<FORMATETC> List;
        {
            std::lock_guard<std::mutex> Guard(m_lock);
            for (const OleRenderedFormat& F : m_formats)
                List.push_back({F.Format, NULL, DVASPECT_CONTENT, F.Index, OfferedTymed(F.Tymed)});
        }
        return SHCreateStdEnumFmtEtc((UINT)List.size(), List.data(), ppenumFormatEtc);
    }

    HRESULT DAdvise(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink, DWORD* pdwConnection) override
    {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT DUnadvise(DWORD dwConnection) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IEnumSTATDATA** ppenumAdvise) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    // The aspect, then the format, the index and the medium, as a receiver tests them.
    HRESULT Find(const FORMATETC* Wanted, const OleRenderedFormat*& Found)
    {
        // The caller must hold m_lock, since Find does not take it and the pointer it gives back
        // is valid only while the lock is held.
        if (Wanted == NULL)
            return E_INVALIDARG;
        if (Wanted->dwAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        // Remembers that the format exists at some index, which decides the error at the end. With
        // contents held at indexes 0 and 1, a request for index 2 gives DV_E_LINDEX, while an
        // unknown format gives DV_E_FORMATETC.
        bool Format = false;
        for (const OleRenderedFormat& F : m_formats) {
            if (F.Format != Wanted->cfFormat)
                continue;
            Format = true;
            if (F.Index != Wanted->lindex)
                continue;
            // The first entry with this format and index settles the request: a medium it is not
            // offered in ends the search.
            if ((Wanted->tymed & OfferedTymed(F.Tymed)) == 0)
                return DV_E_TYMED;
            Found = &F;
            return S_OK;
        }
        return Format ? DV_E_LINDEX : DV_E_FORMATETC;
    }

    // Guards m_formats. It is not recursive, so a method that holds it must not call another that
    // takes it.
    std::mutex m_lock;
    std::vector<OleRenderedFormat> m_formats;
};

// The item count of the object's rendered descriptor, wide first; 0 when
// it has none or its count does not fit it.
UINT RenderedFileCount(const std::vector<OleRenderedFormat>& Formats)
{
    // Wide name first; the loop's 1 - Wide turns Wide = 1 into entry 0 and Wide = 0 into entry 1.
    const CLIPFORMAT Descriptors[2] = {(CLIPFORMAT)RegisterClipboardFormatW(CFSTR_FILEDESCRIPTORW),
                                       (CLIPFORMAT)RegisterClipboardFormatW(CFSTR_FILEDESCRIPTORA)};
    for (int Wide = 1; Wide >= 0; Wide--) {
        for (const OleRenderedFormat& F : Formats) {
            UINT Count = 0;
            // The first descriptor found decides. If a wide one is present but its count does not
            // fit, the result is 0 and the ANSI one is not tried. Three wide records need 4 + 592
            // * 3 = 1780 bytes.
            if (F.Format == Descriptors[1 - Wide] && F.Index == -1)
                return Ole_FileGroupCount(F.Bytes.data(), F.Bytes.size(), Wide != 0, Count) ? Count : 0;
        }
    }
    return 0;
}

// One format at one index, in the first medium of Tymed the object gives.
void RenderOne(IDataObject* Object, CLIPFORMAT Format, LONG Index, DWORD Tymed,
               std::vector<OleRenderedFormat>& Formats)
{
    // An object may list a format more than once, for instance once per medium. What was rendered
    // first stays, which keeps one entry for each format and index.
    for (const OleRenderedFormat& F : Formats)
        if (F.Format == Format && F.Index == Index)
            return;
    for (DWORD Medium : {TYMED_HGLOBAL, TYMED_ISTREAM, TYMED_ISTORAGE}) {
        if ((Tymed & Medium) == 0)
            continue;
        // Asks for one medium at a time, so this loop and not the object sets the order of
        // preference. A failed GetData or a failed rendering moves on to the next medium.
        FORMATETC Wanted = {Format, NULL, DVASPECT_CONTENT, Index, Medium};
        STGMEDIUM Got = {};
        if (FAILED(Object->GetData(&Wanted, &Got)))
            continue;
        OleRenderedFormat Rendered;
        Rendered.Format = Format;
        Rendered.Index = Index;
        // Goes by the medium actually returned in Got, which is also what Rendered.Tymed records.
        // Got is released whether or not this succeeds.
        HRESULT Hr = Ole_RenderMedium(Got, Rendered);
        ReleaseStgMedium(&Got);
        if (SUCCEEDED(Hr)) {
            Formats.push_back(std::move(Rendered));
            return;
        }
    }
}

void Append(std::vector<BYTE>& Block, const void* Data, size_t Size)
{
    Block.insert(Block.end(), (const BYTE*)Data, (const BYTE*)Data + Size);
}

template <typename T> bool Take(const BYTE* Data, size_t Size, size_t& Offset, T& Value)
{
    // Needs Offset <= Size, or the unsigned subtraction would wrap. Offset grows only after this
    // test passes, so the condition still holds afterwards.
    if (Size - Offset < sizeof Value)
        return false;
    // Copied rather than read through a cast pointer, because values that follow a format's bytes
    // can stand at any alignment.
    memcpy(&Value, Data + Offset, sizeof Value);
    Offset += sizeof Value;
    return true;
}
}

HGLOBAL Ole_GlobalOf(const std::vector<BYTE>& Bytes)
{
    HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE, Bytes.size());
    if (Block == NULL)
        return NULL;
    // An empty vector has nothing to copy, so the block is returned without being locked.
    if (!Bytes.empty()) {
        memcpy(GlobalLock(Block), Bytes.data(), Bytes.size());
        GlobalUnlock(Block);
    }
    return Block;
}

HRESULT Ole_RenderMedium(const STGMEDIUM& Medium, OleRenderedFormat& Rendered)
{
    // Clears what an earlier use left. Format and Index are not touched here; the caller fills
    // them in.
    Rendered.Bytes.clear();
    Rendered.Tymed = Medium.tymed;
    try {
        switch (Medium.tymed) {
        case TYMED_HGLOBAL: {
            SIZE_T Size = GlobalSize(Medium.hGlobal);
            // An empty block is valid and gives no bytes with S_OK. It is not locked, so a NULL
            // from GlobalLock counts as an error only when there is data.
            const BYTE* Data = Size != 0 ? (const BYTE*)GlobalLock(Medium.hGlobal) : NULL;
            if (Size != 0 && Data == NULL)
                return DV_E_STGMEDIUM;
            if (Data != NULL) {
                Rendered.Bytes.assign(Data, Data + Size);
                GlobalUnlock(Medium.hGlobal);
            }
            return S_OK;
        }
        case TYMED_ISTREAM:
            return Medium.pstm != NULL ? ReadStream(Medium.pstm, Rendered.Bytes) : DV_E_STGMEDIUM;
        case TYMED_ISTORAGE:
            return Medium.pstg != NULL ? ReadStorage(Medium.pstg, Rendered.Bytes) : DV_E_STGMEDIUM;
        default:
            return DV_E_TYMED;
        }
    } catch (const std::bad_alloc&) {
        // Growing the byte vector can throw, and an exception must not cross a COM method such as
        // SetData.
        return E_OUTOFMEMORY;
    }
}

HRESULT Ole_RenderDataObject(IDataObject* Object, std::vector<OleRenderedFormat>& Formats)
{
    Formats.clear();
    if (Object == NULL)
        return E_INVALIDARG;
    IEnumFORMATETC* Enumerator = NULL;
    HRESULT Hr = Object->EnumFormatEtc(DATADIR_GET, &Enumerator);
    if (FAILED(Hr))
        return Hr;
    if (Enumerator == NULL)
        return E_UNEXPECTED;
    std::vector<FORMATETC> Offered;
    FORMATETC Next;
    while (Enumerator->Next(1, &Next, NULL) == S_OK) {
        // The enumerator allocates the target device for its caller, so it is freed here. The
        // copies in Offered still carry the old pointer, which must not be read; later steps use
        // only the format, index and media.
        CoTaskMemFree(Next.ptd);
        if (Next.dwAspect == DVASPECT_CONTENT)
            Offered.push_back(Next);
    }
    Enumerator->Release();
    // Contents are rendered in a second pass because their number comes from the descriptor, which
    // the object may list after them.
    const CLIPFORMAT Contents = (CLIPFORMAT)RegisterClipboardFormatW(CFSTR_FILECONTENTS);
    try {
        for (const FORMATETC& F : Offered)
            if (F.cfFormat != Contents)
                RenderOne(Object, F.cfFormat, F.lindex, F.tymed, Formats);
        // A file's contents are asked for by the file's index in the descriptor.
        for (const FORMATETC& F : Offered) {
            if (F.cfFormat != Contents)
                continue;
            // The index the object listed for the contents is ignored. A descriptor counting 3
            // files leads to requests for indexes 0, 1 and 2; without a usable descriptor the
            // count is 0 and no contents are rendered.
            UINT Files = RenderedFileCount(Formats);
            for (UINT I = 0; I < Files; I++)
                RenderOne(Object, Contents, (LONG)I, F.tymed, Formats);
        }
    } catch (const std::bad_alloc&) {
        // Formats may still hold what was rendered before memory ran out.
        return E_OUTOFMEMORY;
    }
    // Also returned when some or all formats could not be rendered, so a caller that needs a
    // certain format has to look for it in Formats.
    return S_OK;
}

HRESULT Ole_CreateRenderedDataObject(std::vector<OleRenderedFormat> Formats, IDataObject** Object)
{
    if (Object == NULL)
        return E_POINTER;
    *Object = new (std::nothrow) RenderedDataObject(std::move(Formats));
    return *Object != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT SHCreateDataObject(PCIDLIST_ABSOLUTE pidlFolder, UINT cidl, PCUITEMID_CHILD_ARRAY apidl,
                           IDataObject* pdtInner, REFIID riid, void** ppv)
{
    if (ppv == NULL)
        return E_POINTER;
    *ppv = NULL;
    if (pidlFolder != NULL || cidl != 0 || apidl != NULL || pdtInner != NULL)
        return E_INVALIDARG;
    IDataObject* Object = NULL;
    HRESULT Hr = Ole_CreateRenderedDataObject({}, &Object);
    if (FAILED(Hr))
        return Hr;
    // QueryInterface takes the caller's reference, and the Release below gives back the one from
    // creation. If riid is not supported, that Release lets the object go.
    Hr = Object->QueryInterface(riid, ppv);
    Object->Release();
    return Hr;
}

// Writes the magic and count (8 bytes), then for each format 20 bytes of fields followed by its
// data. One format with 5 bytes of data makes 8 + 20 + 5 = 33 bytes. Ole_UnpackRendered reads the
// same fields in the same order, so the two must change together.
std::vector<BYTE> Ole_PackRendered(const std::vector<OleRenderedFormat>& Formats)
{
    std::vector<BYTE> Block;
    uint32_t Count = (uint32_t)Formats.size();
    Append(Block, &PackMagic, sizeof PackMagic);
    Append(Block, &Count, sizeof Count);
    for (const OleRenderedFormat& F : Formats) {
        // Copied into fixed-width variables, so the layout does not depend on the width or padding
        // of the struct's members.
        uint32_t Format = F.Format, Tymed = F.Tymed;
        int32_t Index = F.Index;
        uint64_t Size = F.Bytes.size();
        Append(Block, &Format, sizeof Format);
        Append(Block, &Index, sizeof Index);
        Append(Block, &Tymed, sizeof Tymed);
        Append(Block, &Size, sizeof Size);
        Append(Block, F.Bytes.data(), F.Bytes.size());
    }
    return Block;
}

bool Ole_UnpackRendered(const BYTE* Data, size_t Size, std::vector<OleRenderedFormat>& Formats)
{
    // Cleared first, and again at each later refusal, so a false result leaves no formats behind.
    Formats.clear();
    size_t Offset = 0;
    uint32_t Magic = 0, Count = 0;
    if (Data == NULL || !Take(Data, Size, Offset, Magic) || Magic != PackMagic || !Take(Data, Size, Offset, Count))
        return false;
    for (uint32_t I = 0; I < Count; I++) {
        uint32_t Format = 0, Tymed = 0;
        int32_t Index = 0;
        uint64_t Length = 0;
        // The order matters: each field is read before it is tested, and the length is compared
        // with what remains after all four. Comparing with Size - Offset avoids the sum Offset +
        // Length, which a huge length could wrap. A format above 0xFFFF would be cut by the cast
        // to CLIPFORMAT, so it is refused.
        if (!Take(Data, Size, Offset, Format) || !Take(Data, Size, Offset, Index) ||
            !Take(Data, Size, Offset, Tymed) || !Take(Data, Size, Offset, Length) || Format > 0xFFFF ||
            (Tymed != TYMED_HGLOBAL && Tymed != TYMED_ISTREAM && Tymed != TYMED_ISTORAGE) ||
            Length > Size - Offset) {
            Formats.clear();
            return false;
        }
        OleRenderedFormat F;
        F.Format = (CLIPFORMAT)Format;
        F.Index = Index;
        F.Tymed = Tymed;
        F.Bytes.assign(Data + Offset, Data + Offset + Length);
        Offset += Length;
        Formats.push_back(std::move(F));
    }
    // The formats must fill the block exactly; bytes left after the last one mean that the count
    // does not match the data.
    if (Offset != Size) {
        Formats.clear();
        return false;
    }
    return true;
}
