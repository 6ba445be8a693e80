/*
 * Turns a list of items into files that a paste or drop target can fetch in steps. A target
 * enumerates or queries the formats, asks GetData for the descriptor block that names the files,
 * then asks for contents with an lindex, and only that request opens a stream. Descriptor records
 * and content indexes match because both walk the same list from its reset in list order. The
 * list's position is shared state, so each walk must start with reset. SetData and GetData also
 * exchange four DWORD values with the target through StoredValue.
 */
#include "views/itemdataobject.h"

#include "lvservermap.h"
#include "views/contentstreams.h"
#include "views/downloadfolder.h"

#include "support/bstring.h"
#include "support/comerror.h"

#include <cstring>
#include <new>

namespace {

// The formats, registered once per process.
struct TransferFormats {
    CLIPFORMAT Descriptor, Contents, InShellDragLoop, PreferredDropEffect, PerformedDropEffect, PasteSucceeded,
        UntrustedDragDrop;
};

// The static is filled on the first call. Registering a name that is already registered gives back
// the same number, so these values agree with those other programs get for the same names.
const TransferFormats& Formats()
{
    static const TransferFormats Known = {
        (CLIPFORMAT)RegisterClipboardFormatW(u"FileGroupDescriptorW"),
        (CLIPFORMAT)RegisterClipboardFormatW(u"FileContents"),
        (CLIPFORMAT)RegisterClipboardFormatW(u"InShellDragLoop"),
        (CLIPFORMAT)RegisterClipboardFormatW(u"Preferred DropEffect"),
        (CLIPFORMAT)RegisterClipboardFormatW(u"Performed DropEffect"),
        (CLIPFORMAT)RegisterClipboardFormatW(u"Paste Succeeded"),
        (CLIPFORMAT)RegisterClipboardFormatW(u"UntrustedDragDrop"),
    };
    return Known;
}

constexpr LONG DocumentBaseType = 3;
constexpr LONG ItemReadOptions = (LONG)0x80000010;
constexpr DWORD SharedZeroed = GMEM_FIXED | GMEM_SHARE | GMEM_ZEROINIT;
// The last item of a list's Next.
constexpr LONG LastItem = 259;
constexpr DWORD ModifierKeys = MK_SHIFT | MK_CONTROL | MK_ALT;
constexpr DWORD MouseButtons = MK_LBUTTON | MK_RBUTTON;

// The aspect, index and medium checks, in that order.
HRESULT CheckFormat(const FORMATETC* format, bool wholeObject, DWORD tymed)
{
    // The medium is tested as a mask because a caller may offer several at once: TYMED_HGLOBAL |
    // TYMED_ISTREAM is 1 | 4 = 5, and 5 & 1 is not zero, so the request passes for global memory.
    // An lindex of -1 stands for the whole object. Every other index passes when wholeObject is
    // false, so GetContents must still refuse the remaining negative ones.
    if (format->dwAspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    if ((format->lindex == -1) != wholeObject)
        return DV_E_LINDEX;
    if ((format->tymed & tymed) == 0)
        return DV_E_TYMED;
    return S_OK;
}

BOOL DateToFileTime(DATE date, FILETIME* out)
{
    SYSTEMTIME Time;
    return VariantTimeToSystemTime(date, &Time) && SystemTimeToFileTime(&Time, out);
}

// One descriptor record of an item.
HRESULT FillRecord(IItemObj* item, FILEDESCRIPTORW* record)
{
    // Preset to 0 so that a read that sets nothing leaves the item treated as not a document, and
    // no size is then claimed for it.
    LONG BaseType = 0;
    item->get_BaseTypeNum(&BaseType);
    record->dwFlags = FD_UNICODE | FD_ATTRIBUTES;
    record->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (BaseType == DocumentBaseType) {
        LONG Length = 0;
        item->get_Length(&Length);
        // The high half of the size stays 0 from the zeroed block. Items of other types get no
        // FD_FILESIZE, so the receiver does not rely on a size.
        record->nFileSizeLow = (DWORD)Length;
        record->dwFlags |= FD_FILESIZE;
    }
    item->put_Options(ItemReadOptions);
    DATE Date = 0;
    // A date's flag is set only when both the read and the conversion succeed. A missing or
    // invalid date therefore costs the record that one field and does not fail it.
    if (item->get_TimeCreated(&Date) == S_OK && DateToFileTime(Date, &record->ftCreationTime))
        record->dwFlags |= FD_CREATETIME;
    if (item->get_TimeModified(&Date) == S_OK && DateToFileTime(Date, &record->ftLastWriteTime))
        record->dwFlags |= FD_WRITESTIME;
    LvBstr Name;
    HRESULT Hr = item->get_ValidatedFileName(Name.Put());
    if (FAILED(Hr))
        return Hr;
    // The receiver writes the file under this name: it must stay one name.
    LV_RETURN_HR_IF(E_INVALIDARG, !IsPlainFileName(Name.Get()));
    size_t Chars = std::char_traits<WCHAR>::length(Name.Get());
    // Cut to 259 characters so the last element of cFileName keeps the zero from GMEM_ZEROINIT,
    // which ends the string. A name of 300 characters is copied as its first 259, with no
    // terminator written here.
    if (Chars > MAX_PATH - 1)
        Chars = MAX_PATH - 1;
    memcpy(record->cFileName, Name.Get(), Chars * sizeof(WCHAR));
    return S_OK;
}

HRESULT GlobalValue(DWORD value, STGMEDIUM* medium)
{
    HGLOBAL Memory = GlobalAlloc(SharedZeroed, sizeof(DWORD));
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Memory);
    *(DWORD*)GlobalLock(Memory) = value;
    GlobalUnlock(Memory);
    // With pUnkForRelease NULL the receiver owns the memory and frees it through ReleaseStgMedium.
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = Memory;
    medium->pUnkForRelease = NULL;
    return S_OK;
}

}  // namespace

LVDataObject::LVDataObject(IEnumObj* items, const std::u16string& folder) : m_items(items), m_folder(folder)
{
    // The count is taken once and later sizes the descriptor block. Without a list it stays 0,
    // which GetDescriptor refuses.
    if (m_items)
        m_items->get_Length(&m_count);
    Formats();
}

// Returns the address of the field, so GetData reads and SetData writes through the same lookup.
// NULL also tells QueryGetData and SetData that the format is not one of the stored values.
DWORD* LVDataObject::StoredValue(CLIPFORMAT format)
{
    const TransferFormats& F = Formats();
    if (format == F.InShellDragLoop)
        return &m_inShellDragLoop;
    if (format == F.PreferredDropEffect)
        return &m_preferredDropEffect;
    if (format == F.PerformedDropEffect)
        return &m_performedDropEffect;
    if (format == F.PasteSucceeded)
        return &m_pasteSucceeded;
    return NULL;
}

HRESULT LVDataObject::GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium)
{
    LV_RETURN_HR_IF(E_POINTER, pformatetcIn == NULL || pmedium == NULL);
    const TransferFormats& F = Formats();
    CLIPFORMAT Format = pformatetcIn->cfFormat;
    if (Format == F.Descriptor) {
        LV_RETURN_IF_FAILED(CheckFormat(pformatetcIn, true, TYMED_HGLOBAL));
        return GetDescriptor(pmedium);
    }
    if (Format == F.Contents) {
        LV_RETURN_IF_FAILED(CheckFormat(pformatetcIn, false, TYMED_ISTREAM));
        return GetContents(pformatetcIn->lindex, pmedium);
    }
    DWORD* Stored = StoredValue(Format);
    if (Stored != NULL || Format == F.UntrustedDragDrop) {
        LV_RETURN_IF_FAILED(CheckFormat(pformatetcIn, true, TYMED_HGLOBAL));
        // Stored is NULL here only for UntrustedDragDrop, which has no field and is answered with
        // 0.
        return GlobalValue(Stored != NULL ? *Stored : 0, pmedium);
    }
    return E_NOTIMPL;
}

HRESULT LVDataObject::GetDescriptor(STGMEDIUM* medium)
{
    LV_RETURN_HR_IF(E_INVALIDARG, m_count <= 0 || !m_items);
    // The block is a UINT count followed directly by the records. Three items need 4 + 3 * 592 =
    // 1780 bytes.
    SIZE_T Bytes = sizeof(UINT) + sizeof(FILEDESCRIPTORW) * (SIZE_T)m_count;
    HGLOBAL Memory = GlobalAlloc(SharedZeroed, Bytes);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Memory);
    BYTE* Block = (BYTE*)GlobalLock(Memory);
    *(UINT*)Block = (UINT)m_count;
    FILEDESCRIPTORW* Records = (FILEDESCRIPTORW*)(Block + sizeof(UINT));
    LONG Result = 0;
    // The walk starts only if the call succeeds and the list also reports 0 in Result; otherwise
    // the block is freed below.
    HRESULT Hr = m_items->reset(&Result) == S_OK && Result == 0 ? S_OK : E_INVALIDARG;
    // Never more records than the block was sized for, whatever the list gives.
    for (LONG Written = 0; SUCCEEDED(Hr) && Written < m_count && Result == 0; Written++) {
        LvComPtr<IDispatch> Next;
        if (FAILED(m_items->Next(&Result, Next.Put())) || !Next)
            break;
        LvComPtr<IItemObj> Item;
        // One item that cannot be read or named fails the whole descriptor: Hr ends the loop and
        // the caller gets no partial block.
        Hr = Next->QueryInterface(IID_IItemObj, Item.PutVoid());
        if (SUCCEEDED(Hr))
            Hr = FillRecord(Item.Get(), &Records[Written]);
        // The list reports 259 together with its last item, so this test has to follow FillRecord
        // or the last file would lose its record.
        if (Result == LastItem)
            break;
    }
    GlobalUnlock(Memory);
    if (FAILED(Hr)) {
        GlobalFree(Memory);
        return Hr;
    }
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = Memory;
    medium->pUnkForRelease = NULL;
    return S_OK;
}

HRESULT LVDataObject::GetContents(LONG index, STGMEDIUM* medium)
{
    LV_RETURN_HR_IF(E_INVALIDARG, !m_items || index < 0);
    LONG Result = 0;
    LV_RETURN_HR_IF(E_INVALIDARG, m_items->reset(&Result) != S_OK || Result != 0);
    LvComPtr<IDispatch> Chosen;
    // Items can only be reached by stepping from the start. Index 2 takes three calls of Next, at
    // At 0, 1 and 2. In a list of two items the second call reports 259 while At is 1, so index 2
    // is refused. The index is compared before the end test so that the last item can still be
    // chosen.
    for (LONG At = 0;; At++) {
        if (FAILED(m_items->Next(&Result, Chosen.Put())) || !Chosen)
            return E_INVALIDARG;
        if (At == index)
            break;
        // The list ended before the index.
        if (Result == LastItem)
            return E_INVALIDARG;
    }
    LvComPtr<IItemObj> Item;
    LV_RETURN_IF_FAILED(Chosen->QueryInterface(IID_IItemObj, Item.PutVoid()));
    LONG BaseType = 0;
    Item->get_BaseTypeNum(&BaseType);
    LvComPtr<IStream> Stream;
    if (BaseType == DocumentBaseType) {
        LvComPtr<IDispatch> ServerDispatch;
        LvComPtr<IServer> Server;
        LvComPtr<IDispatch> GatewayDispatch;
        LvComPtr<IGatewayHandler> Gateway;
        LvBstr Handle;
        // Each step needs the object from the one before: the item gives its server, the server
        // opens the gateway, and the gateway with the item's handle feeds the stream. Any failure
        // is reported as E_FAIL.
        if (FAILED(Item->get_Server(ServerDispatch.Put())) || !ServerDispatch ||
            FAILED(ServerDispatch->QueryInterface(IID_IServer, Server.PutVoid())) ||
            FAILED(Server->Open(GatewayDispatch.Put())) || !GatewayDispatch ||
            FAILED(GatewayDispatch->QueryInterface(IID_IGatewayHandler, Gateway.PutVoid())) ||
            FAILED(Item->get_Handle(Handle.Put())))
            return E_FAIL;
        LvComPtr<LvxStreamOnFileSimple> Ranged;
        Ranged.Attach(new (std::nothrow) LvxStreamOnFileSimple(Gateway.Get()));
        LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Ranged.Get());
        LV_RETURN_HR_IF(E_FAIL, FAILED(Ranged->Open(Handle.Get(), 1)));
        Stream = LvComPtr<IStream>(Ranged.Get());
    } else {
        LvComPtr<LvxStreamOnItemObj> Whole;
        Whole.Attach(new (std::nothrow) LvxStreamOnItemObj);
        LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Whole.Get());
        LV_RETURN_HR_IF(E_FAIL, FAILED(Whole->Init(Item.Get(), m_folder.c_str(), 1)));
        Stream = LvComPtr<IStream>(Whole.Get());
    }
    medium->tymed = TYMED_ISTREAM;
    // Detach passes the reference on to the medium, so the receiver releases the stream.
    medium->pstm = Stream.Detach();
    medium->pUnkForRelease = NULL;
    return S_OK;
}

HRESULT LVDataObject::QueryGetData(FORMATETC* pformatetc)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pformatetc);
    const TransferFormats& F = Formats();
    if (pformatetc->cfFormat == F.Descriptor || StoredValue(pformatetc->cfFormat) != NULL)
        return CheckFormat(pformatetc, true, TYMED_HGLOBAL);
    if (pformatetc->cfFormat == F.Contents)
        return CheckFormat(pformatetc, false, TYMED_ISTREAM);
    return E_INVALIDARG;
}

HRESULT LVDataObject::SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease)
{
    LV_RETURN_HR_IF(E_POINTER, pformatetc == NULL || pmedium == NULL);
    DWORD* Stored = StoredValue(pformatetc->cfFormat);
    LV_RETURN_HR_IF_NULL(E_NOTIMPL, Stored);
    LV_RETURN_HR_IF(DV_E_DVASPECT, pformatetc->dwAspect != DVASPECT_CONTENT);
    LV_RETURN_HR_IF(DV_E_LINDEX, pformatetc->lindex != -1);
    // Stricter than CheckFormat: the format must name global memory alone, not as one of several
    // media, and the medium must really hold it.
    LV_RETURN_HR_IF(DV_E_TYMED, pformatetc->tymed != TYMED_HGLOBAL || pmedium->tymed != TYMED_HGLOBAL);
    // The size is checked before the read because the block comes from the caller and may hold
    // less than a DWORD.
    LV_RETURN_HR_IF(E_INVALIDARG, pmedium->hGlobal == NULL || GlobalSize(pmedium->hGlobal) < sizeof(DWORD));
    *Stored = *(const DWORD*)GlobalLock(pmedium->hGlobal);
    GlobalUnlock(pmedium->hGlobal);
    // The medium is taken over only on success. After any earlier return the caller still owns it.
    if (fRelease)
        ReleaseStgMedium(pmedium);
    return S_OK;
}

HRESULT LVDataObject::EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, ppenumFormatEtc);
    *ppenumFormatEtc = NULL;
    LV_RETURN_HR_IF(E_NOTIMPL, dwDirection != DATADIR_GET);
    FORMATETC* Offered = new (std::nothrow) FORMATETC[2];
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Offered);
    Offered[0] = {Formats().Descriptor, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    // Index 0 stands for the first file. An lindex of -1 would be refused by CheckFormat for
    // contents.
    Offered[1] = {Formats().Contents, NULL, DVASPECT_CONTENT, 0, TYMED_ISTREAM};
    auto* Enumerator = new (std::nothrow) LVEnumDataFormat(Offered, 2);
    if (Enumerator == NULL) {
        // The enumerator frees the array in its destructor, so it is deleted here only when no
        // enumerator was made.
        delete[] Offered;
        return E_OUTOFMEMORY;
    }
    *ppenumFormatEtc = Enumerator;
    return S_OK;
}

LVEnumDataFormat::LVEnumDataFormat(FORMATETC* formats, LONG count) : m_count(count), m_formats(formats) {}

LVEnumDataFormat::~LVEnumDataFormat() { delete[] m_formats; }

HRESULT LVEnumDataFormat::Next(ULONG celt, FORMATETC* rgelt, ULONG* pceltFetched)
{
    // The fetched count may be left out only when one entry is asked for, since S_OK or S_FALSE
    // then already tells how many were copied.
    LV_RETURN_HR_IF(E_INVALIDARG, celt == 0 || rgelt == NULL || (celt > 1 && pceltFetched == NULL));
    ULONG Copied = 0;
    while (Copied < celt && m_position < m_count)
        rgelt[Copied++] = m_formats[m_position++];
    if (pceltFetched != NULL)
        *pceltFetched = Copied;
    return Copied == celt ? S_OK : S_FALSE;
}

HRESULT LVEnumDataFormat::Skip(ULONG celt)
{
    // Clamped so the position never passes the count. With 2 formats and the position at 1,
    // Skip(5) moves by 1 to 2 and returns S_FALSE.
    ULONG Left = (ULONG)(m_count - m_position);
    m_position += (LONG)(celt < Left ? celt : Left);
    return celt > Left ? S_FALSE : S_OK;
}

HRESULT LVEnumDataFormat::Reset()
{
    m_position = 0;
    return S_OK;
}

HRESULT LVDropSource::QueryContinueDrag(BOOL fEscapePressed, DWORD grfKeyState)
{
    // Escape ends a drag as the shell's own drags do.
    if (fEscapePressed || (grfKeyState & ModifierKeys) != 0)
        return DRAGDROP_S_CANCEL;
    // The drag goes on while the left or right button is down, and the drop comes once both are
    // up.
    if (grfKeyState & MouseButtons)
        return S_OK;
    return m_dataObject ? DRAGDROP_S_DROP : E_UNEXPECTED;
}
