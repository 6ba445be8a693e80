/*
 * Serves item contents through two IStream classes that differ in when the data moves. The ranged
 * stream learns the document's size in Open, then Read cuts the request into pieces, each piece
 * takes what it can from the block cache, and the rest comes as page-aligned ranges that join the
 * cache. The item stream collects names, dates and length in Init, but downloads and opens the
 * local file at the first Read or real Seek. Open or Init must therefore come before any reading.
 * Both keep their state in members without locking.
 */
#include "views/contentstreams.h"

#include "support/comerror.h"
#include "support/gmttime.h"
#include "support/records/itemhandle.h"
#include "support/variantholder.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD PageSize = 4096;
// Works as a mask because the page size is a power of two: & PageMask gives the offset within a
// page, & ~PageMask the page's start.
constexpr DWORD PageMask = PageSize - 1;
// The ranged download carries its length in 16 bits, 0 meaning 64 KiB.
constexpr DWORD LongestRange = 65536;
// A Read of this size or more is served in pieces of SplitPiece bytes; a smaller one goes through
// as a single piece.
constexpr ULONG SplitThreshold = 65536;
constexpr ULONG SplitPiece = 32768;
constexpr LONG RangedDownload = 0x1000;
constexpr LONG PartialContent = 206;
constexpr ULONGLONG FourGiB = 0x100000000ULL;
// The response's partial-reply values.
constexpr DISPID RangeFirstId = 0x20003, RangeLastId = 0x20004, RangeLengthId = 0x20005, RangeTotalId = 0x20006;
constexpr int CustomClassFirst = 33, CustomClassLast = 255;
// An item's options for reading its dates and sizes.
constexpr LONG ItemReadOptions = (LONG)0x80000010;
constexpr LONG ModeClear = 0x200, ModeSet = 0x800000 | 0x10000 | 0x1;

// The name is allocated with CoTaskMemAlloc because the caller of IStream::Stat frees pwcsName
// with CoTaskMemFree.
HRESULT CopyName(const WCHAR* text, STATSTG* out)
{
    size_t Bytes = (std::char_traits<WCHAR>::length(text) + 1) * sizeof(WCHAR);
    out->pwcsName = (LPOLESTR)CoTaskMemAlloc(Bytes);
    if (out->pwcsName == NULL)
        return E_OUTOFMEMORY;
    memcpy(out->pwcsName, text, Bytes);
    return S_OK;
}

BOOL ToFileTime(const SYSTEMTIME& time, FILETIME* out) { return SystemTimeToFileTime(&time, out); }

BOOL DateToFileTime(DATE date, FILETIME* out)
{
    SYSTEMTIME Time;
    return VariantTimeToSystemTime(date, &Time) && ToFileTime(Time, out);
}

// "%4d-%2.2d-%2.2dT%2.2d:%2.2d:%2.2dZ", fields read at their positions.
BOOL IsoToFileTime(const WCHAR* text, FILETIME* out)
{
    // The seconds begin at index 17, so a shorter text has no such field. With exactly 18
    // characters the last field reads one digit and stops at the terminator.
    if (std::char_traits<WCHAR>::length(text) < 18)
        return FALSE;
    // Stops at the first character that is not a digit, so a damaged field yields a smaller number
    // or 0. SystemTimeToFileTime then rejects values out of range, such as month 0.
    auto Field = [&](int at, int digits) {
        int Value = 0;
        for (int i = at; i < at + digits && text[i] >= u'0' && text[i] <= u'9'; i++)
            Value = Value * 10 + (text[i] - u'0');
        return (WORD)Value;
    };
    SYSTEMTIME Time = {};
    Time.wYear = Field(0, 4);
    Time.wMonth = Field(5, 2);
    Time.wDay = Field(8, 2);
    Time.wHour = Field(11, 2);
    Time.wMinute = Field(14, 2);
    Time.wSecond = Field(17, 2);
    return ToFileTime(Time, out);
}

HRESULT GetLong(IDispatch* object, DISPID id, LONG* out)
{
    DISPPARAMS None = {};
    LvVariant Value;
    HRESULT Hr = object->Invoke(id, IID_NULL, 1024, DISPATCH_PROPERTYGET, &None, Value.Put(), NULL, NULL);
    // *out changes only for a VT_I4 result; with another type it keeps its earlier value although
    // the call reports success.
    if (SUCCEEDED(Hr) && Value.Value.vt == VT_I4)
        *out = Value.Value.lVal;
    return Hr;
}

// The class and number of a handle text.
int ParseHandle(const WCHAR* text, int* number)
{
    LVXITEM_StringHandleOfCustomClass Handle(text);
    return Handle.GetNumberAndType(number);
}

}  // namespace

LvxCachedFileContentDataBlock::LvxCachedFileContentDataBlock(DWORD size)
    : Size(size), Data((BYTE*)calloc(size != 0 ? size : 1, 1))
{
}

LvxCachedFileContentDataBlock::~LvxCachedFileContentDataBlock() { free(Data); }

LvxCachedFileContentDataBlock* LvxCachedFileContentData::AddBlock(DWORD offset, DWORD size)
{
    auto* Block = new (std::nothrow) LvxCachedFileContentDataBlock(size);
    // The delete covers all three failures: deleting NULL does nothing, and the destructor's free
    // accepts a NULL buffer.
    if (Block == NULL || Block->Data == NULL || FAILED(m_blocks.Add(Block))) {
        delete Block;
        return NULL;
    }
    Block->Offset = offset;
    return Block;
}

// Scans the blocks in order and copies from the first that holds the offset, even if a later block
// would hold more of the request. The caller loops on a result of 1 to get the remainder.
HRESULT LvxCachedFileContentData::Lookup(DWORD offset, DWORD count, BYTE* destination, ULONG* countCopied)
{
    m_lastCopied = 0;
    for (int i = 0; i < m_blocks.GetCapacity(); i++) {
        LvxCachedFileContentDataBlock* Block = NULL;
        // Capacity may exceed the number of blocks stored, so slots that give no block are passed
        // over.
        if (m_blocks.GetAt(i, &Block) != S_OK)
            continue;
        // The end is computed in 64 bits: a block of 0x1000 bytes at 0xFFFFF000 ends at 4 GiB,
        // which would wrap to 0 in a DWORD. A block whose Size is 0 never matches.
        if (offset < Block->Offset || (ULONGLONG)offset >= (ULONGLONG)Block->Offset + Block->Size)
            continue;
        // For a block at 8192 of 4096 bytes, a request for 5000 bytes at 10000 gives Rel 1808;
        // 2288 bytes are copied and the result is 1.
        DWORD Rel = offset - Block->Offset;
        BOOL Whole = (ULONGLONG)Rel + count <= Block->Size;
        m_lastCopied = Whole ? count : Block->Size - Rel;
        memcpy(destination, Block->Data + Rel, m_lastCopied);
        if (countCopied != NULL)
            *countCopied += m_lastCopied;
        return Whole ? 0 : 1;
    }
    return E_FAIL;
}

LvxStreamOnFileSimple::LvxStreamOnFileSimple(IGatewayHandler* gateway) : m_gateway(gateway) {}

HRESULT LvxStreamOnFileSimple::Open(const WCHAR* handleText, DWORD mode)
{
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, m_gateway.Get());
    m_openMode = mode;
    LV_RETURN_HR_IF(E_OUTOFMEMORY, !m_handleText.Assign(handleText));
    int Number = 0;
    // The handle text decides both the class and the number. Files and custom classes 33 to 255
    // are accepted, and the number must be positive.
    m_itemType = ParseHandle(m_handleText.Get(), &Number);
    m_itemNumber = (DWORD)Number;
    BOOL Accepted = m_itemType == ItemClassFile || (m_itemType >= CustomClassFirst && m_itemType <= CustomClassLast);
    LV_RETURN_HR_IF(E_UNEXPECTED, !Accepted || Number <= 0);
    return LoadProperties();
}

HRESULT LvxStreamOnFileSimple::LoadProperties()
{
    LONG Count = 0;
    LvVariant Names, Values, Displays;
    // A custom class is its own gateway object type, as the gateway maps it.
    LONG ObjectType = m_itemType == ItemClassFile ? OBJTYPE_DOCUMENT : m_itemType;
    LV_RETURN_IF_FAILED(m_gateway->GetPropsObsolete(&Count, Names.Get(), Values.Get(), Displays.Get(), ObjectType,
                                                    (LONG)m_itemNumber, NULL, NULL, NULL, &m_gatewayStatus));
    // Without usable property strings Open still succeeds, with the title, size and dates left as
    // they were.
    if (m_gatewayStatus != 0 || Names.Value.vt != VT_BSTR || Values.Value.vt != VT_BSTR)
        return S_OK;
    // Names and values are two parallel lists of NUL-terminated strings, each packed into one
    // BSTR. The ends come from SysStringLen because a search for the terminator would stop after
    // the first entry.
    const WCHAR* Name = Names.Value.bstrVal;
    const WCHAR* Value = Values.Value.bstrVal;
    const WCHAR* NamesEnd = Name + SysStringLen(Names.Value.bstrVal);
    const WCHAR* ValuesEnd = Value + SysStringLen(Values.Value.bstrVal);
    // The count alone is not relied on: the walk also ends when either list runs out.
    for (LONG i = 0; i < Count && Name < NamesEnd && Value < ValuesEnd; i++) {
        std::u16string N(Name), V(Value);
        if (N == u"title") {
            m_title.Assign(V.c_str());
        } else if (N == u"content_type") {
            m_contentType.Assign(V.c_str());
        } else if (N == u"size") {
            DWORD Size = 0;
            for (WCHAR C : V) {
                if (C < u'0' || C > u'9')
                    break;
                Size = Size * 10 + (DWORD)(C - u'0');
            }
            m_statistics.cbSize.QuadPart = Size;
        } else if (N == u"modified_date" && V.size() >= 25) {
            // The two dates arrive in different forms: this one is parsed as an HTTP date,
            // create_date by the fixed positions of an ISO text.
            SYSTEMTIME Time = {};
            LvsupGMT3 Parser(&Time);
            if (Parser.ParseHttpDate(V.c_str()) == 1)
                ToFileTime(Time, &m_statistics.mtime);
        } else if (N == u"create_date") {
            IsoToFileTime(V.c_str(), &m_statistics.ctime);
        }
        // Both pointers step over their own string and its terminator, which keeps name and value
        // paired even for properties not used here.
        Name += N.size() + 1;
        Value += V.size() + 1;
    }
    return S_OK;
}

HRESULT LvxStreamOnFileSimple::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    if (pcbRead != NULL)
        *pcbRead = 0;
    LV_RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, pv);
    BYTE* Buffer = (BYTE*)pv;
    if (cb < SplitThreshold)
        return ReadPiece(Buffer, cb, pcbRead);
    HRESULT Hr = S_OK;
    for (ULONG Done = 0; Done < cb;) {
        // A read of 100000 bytes becomes three pieces of 32768 and one of 1696.
        ULONG Piece = cb - Done < SplitPiece ? cb - Done : SplitPiece;
        ULONG Got = 0;
        Hr = ReadPiece(Buffer + Done, Piece, &Got);
        Done += Got;
        if (pcbRead != NULL)
            *pcbRead += Got;
        // A short piece means the end or a stop in the data. Going on would leave a gap in the
        // caller's buffer, and *pcbRead already counts what did arrive.
        if (FAILED(Hr) || Got < Piece)
            break;
    }
    return Hr;
}

// Fills the buffer by turns from cache and server, both of which move m_position on, so each round
// starts where the last one ended. FetchRange advances the position itself; for cached bytes it is
// done here.
HRESULT LvxStreamOnFileSimple::ReadPiece(BYTE* buffer, ULONG count, ULONG* countRead)
{
    ULONG Done = 0;
    HRESULT Hr = S_OK;
    while (Done < count) {
        // A range cannot name an offset of 4 GiB or more: refused, never wrapped.
        LV_RETURN_HR_IF(E_UNEXPECTED, m_position + (count - Done) > FourGiB);
        // Nothing lies at or past the end: no request for it.
        if (m_statistics.cbSize.QuadPart != 0 && m_position >= m_statistics.cbSize.QuadPart)
            break;
        // Blocks may lie side by side: each is asked before the server is.
        HRESULT Cached = m_cache.Lookup((DWORD)m_position, count - Done, buffer + Done, NULL);
        if (Cached != E_FAIL) {
            m_position += m_cache.LastCopied();
            Done += m_cache.LastCopied();
            if (countRead != NULL)
                *countRead += m_cache.LastCopied();
            if (Cached == 0)
                return S_OK;
            // The block held only the beginning. The next round asks the cache again at the new
            // position before turning to the server.
            continue;
        }
        ULONG Wanted = count - Done;
        // A rounded range beyond 64 KiB does not fit the request: it is split.
        DWORD PageOffset = (DWORD)m_position & PageMask;
        // The offset within the page counts against the limit, since the range starts at the page.
        // At position 5000 with 65000 bytes wanted, the page offset is 904, so this round asks for
        // 64632 and the next one for the remaining 368.
        if (PageOffset + Wanted > LongestRange)
            Wanted = LongestRange - PageOffset;
        ULONG Copied = 0;
        Hr = FetchRange(buffer + Done, Wanted, &Copied);
        Done += Copied;
        if (countRead != NULL)
            *countRead += Copied;
        if (Hr != S_OK || Copied < Wanted)
            break;
    }
    return Hr;
}

// Widens the request to whole pages, downloads that range, checks that the reply is the range
// asked for, stores it as a cache block and copies out the wanted part. m_position moves only
// after the copy, so a refused reply leaves it unchanged.
HRESULT LvxStreamOnFileSimple::FetchRange(BYTE* buffer, ULONG wanted, ULONG* copied)
{
    DWORD Length = (wanted + PageMask) & ~PageMask;
    DWORD PageStart = (DWORD)m_position & ~PageMask;
    DWORD PageOffset = (DWORD)m_position - PageStart;
    // Rounding the count is not enough when the data straddles a page. At position 5000 with 4000
    // bytes wanted, Length is 4096 but the data ends 4904 bytes after the page start, so a second
    // page is added.
    if (PageOffset + wanted > Length)
        Length += PageSize;
    LV_RETURN_HR_IF(E_UNEXPECTED, (ULONGLONG)PageStart + Length > FourGiB);

    LV_RETURN_IF_FAILED(m_gateway->put_LVObjectHandle(m_handleText.Get()));
    // The length sits in the upper 16 bits: 8192 gives 0x20001000. A full 65536 is masked to 0,
    // which the request takes as 64 KiB.
    LONG Flags = (LONG)(RangedDownload | ((Length & 0xFFFF) << 16));
    HRESULT Hr = m_gateway->InitiateDownload(Flags, (LONG)m_itemNumber, (LONG)PageStart, NULL, m_title.Get(), NULL,
                                             NULL, NULL, &m_gatewayStatus);
    if (Hr != S_OK || m_gatewayStatus != 0)
        return Hr;
    Hr = m_gateway->AwaitCompletion(&m_gatewayStatus);
    if (Hr != S_OK || m_gatewayStatus != 0)
        return Hr;

    LvComPtr<IServerResponse> Response;
    LV_RETURN_IF_FAILED(m_gateway->get_ServerResponse(Response.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Response.Get());
    Response->get_HTTPResultCode(&m_httpResultCode);
    Response->get_ContentLength(&m_contentLength);
    // A plain 200 would carry the document from its beginning, not the range, and its bytes would
    // land at the wrong offset.
    LV_RETURN_HR_IF(E_UNEXPECTED, m_httpResultCode != PartialContent);
    GetLong(Response.Get(), RangeLengthId, &m_rangeLength);
    GetLong(Response.Get(), RangeTotalId, &m_rangeTotal);
    GetLong(Response.Get(), RangeFirstId, &m_rangeFirst);
    GetLong(Response.Get(), RangeLastId, &m_rangeLast);
    // The total must equal the size loaded by Open, so a document whose size has changed since
    // then is refused rather than mixed with blocks already cached. The reply must also start at
    // the page asked for and be no longer than the block's buffer.
    LV_RETURN_HR_IF(E_UNEXPECTED, m_rangeLength > (LONG)Length ||
                                      (ULONGLONG)(DWORD)m_rangeTotal != m_statistics.cbSize.QuadPart ||
                                      (DWORD)m_rangeFirst != PageStart);

    LvComPtr<IDispatch> ContentDispatch;
    LV_RETURN_IF_FAILED(Response->get_ContentData(ContentDispatch.Put()));
    LvComPtr<IContentData> Content;
    LV_RETURN_IF_FAILED(ContentDispatch->QueryInterface(IID_IContentData, Content.PutVoid()));
    LvVariant Holder;
    LV_RETURN_IF_FAILED(Content->get_Stream(Holder.Get()));
    // IDispatch derives from IUnknown and both pointers share the variant's union, so punkVal
    // serves for either type. Holder keeps the reference.
    IUnknown* Object = Holder.Value.vt == VT_UNKNOWN || Holder.Value.vt == VT_DISPATCH ? Holder.Value.punkVal : NULL;
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Object);
    LvComPtr<IStream> Body;
    LV_RETURN_IF_FAILED(Object->QueryInterface(IID_IStream, Body.PutVoid()));

    // The body is read straight into the cache block, so the block is in the list before its data
    // has arrived; its Size is corrected below.
    LvxCachedFileContentDataBlock* Block = m_cache.AddBlock(PageStart, Length);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Block);
    DWORD Received = 0;
    // A stream may return fewer bytes than asked for, so reading goes on until the range is full,
    // the body ends or a read fails.
    while (Received < Length) {
        ULONG Got = 0;
        Hr = Body->Read(Block->Data + Received, Length - Received, &Got);
        Received += Got;
        if (FAILED(Hr) || Got == 0)
            break;
    }
    // The block never claims bytes that did not arrive. A body that ends
    // before the range or the document does is refused and nothing of it
    // kept: a short copy would pass for the document's end.
    ULONGLONG Expected = m_statistics.cbSize.QuadPart - PageStart;
    // The last range usually reaches past the document's end: with 10000 bytes and a page start of
    // 8192, only 1808 are expected although 4096 were requested.
    if (Expected > Length)
        Expected = Length;
    Block->Size = Received;
    if (Received < PageOffset || Received < Expected) {
        // The block stays in the list, but with a size of 0 Lookup cannot match it, so a later
        // read asks the server again.
        Block->Size = 0;
        return E_UNEXPECTED;
    }
    // The bytes before the position belong to the page, not to the caller, so they are left out of
    // what can be copied.
    ULONG Available = Received - PageOffset;
    *copied = wanted < Available ? wanted : Available;
    memcpy(buffer, Block->Data + PageOffset, *copied);
    m_position += *copied;
    return FAILED(Hr) ? Hr : S_OK;
}

HRESULT LvxStreamOnFileSimple::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition)
{
    ULONGLONG Size = m_statistics.cbSize.QuadPart;
    switch (dwOrigin) {
    case STREAM_SEEK_SET:
        // Compared as unsigned, a negative offset becomes a huge number, so this one test refuses
        // it too.
        LV_RETURN_HR_IF(STG_E_INVALIDFUNCTION, (ULONGLONG)dlibMove.QuadPart >= Size);
        m_position = (ULONGLONG)dlibMove.QuadPart;
        break;
    case STREAM_SEEK_CUR:
        LV_RETURN_HR_IF(STG_E_INVALIDFUNCTION, dlibMove.QuadPart < 0 && (ULONGLONG)-dlibMove.QuadPart > m_position);
        // Unsigned addition wraps, so a negative move subtracts: 100 and -40 give 60. A forward
        // move has no upper limit here; ReadPiece returns no bytes past a known end.
        m_position += (ULONGLONG)dlibMove.QuadPart;
        break;
    case STREAM_SEEK_END:
        // The move must be zero or negative and may not pass the beginning. With 1000 bytes, -300
        // gives position 700.
        LV_RETURN_HR_IF(STG_E_INVALIDFUNCTION, dlibMove.QuadPart > 0 || (ULONGLONG)-dlibMove.QuadPart > Size);
        m_position = Size - (ULONGLONG)-dlibMove.QuadPart;
        break;
    default:
        break;
    }
    if (plibNewPosition != NULL)
        plibNewPosition->QuadPart = m_position;
    return S_OK;
}

HRESULT LvxStreamOnFileSimple::Stat(STATSTG* pstatstg, DWORD grfStatFlag)
{
    LV_RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, pstatstg);
    *pstatstg = m_statistics;
    pstatstg->pwcsName = NULL;
    if (grfStatFlag == STATFLAG_NONAME)
        return S_OK;
    return CopyName(m_title.Get(), pstatstg);
}

// Takes everything Stat and the later download need from the item, without fetching its content. A
// getter that does not return S_OK leaves its member at the previous value.
HRESULT LvxStreamOnItemObj::Init(IItemObj* item, const WCHAR* folder, DWORD flags)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, item);
    m_flags = flags;
    LvBstr Text;
    if (item->get_ValidatedFileName(Text.Put()) == S_OK)
        m_fileName.Assign(Text.Get());
    if (item->get_Handle(Text.Put()) == S_OK)
        m_handleText.Assign(Text.Get());
    item->get_VersionNum(&m_versionNumber);
    // Must precede the date and length getters below, which are read under these options.
    item->put_Options(ItemReadOptions);
    DATE Date = 0;
    if (item->get_TimeCreated(&Date) == S_OK)
        DateToFileTime(Date, &m_created);
    if (item->get_TimeModified(&Date) == S_OK)
        DateToFileTime(Date, &m_modified);
    LONG Length = 0;
    if (item->get_Length(&Length) == S_OK)
        m_length = (DWORD)Length;
    LV_RETURN_HR_IF(E_OUTOFMEMORY, !m_localPath.Assign(folder != NULL ? folder : u""));
    LV_RETURN_IF_FAILED(m_localPath.Append(u"\\"));
    LV_RETURN_IF_FAILED(m_localPath.Append(m_fileName.Get()));
    // The item is given the same path that EnsureContent opens after the download.
    item->put_Name(m_localPath.Get());
    m_item = LvComPtr<IItemObj>(item);
    m_itemType = ParseHandle(m_handleText.Get(), &m_itemNumber);
    return m_itemNumber > 0 ? S_OK : E_UNEXPECTED;
}

HRESULT LvxStreamOnItemObj::EnsureContent()
{
    // 1 is a success code, so callers that test with FAILED go straight on.
    if (m_opened)
        return 1;
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, m_item.Get());
    LONG Mode = 0;
    m_item->get_LVGatewayMode(&Mode);
    // The item's other mode bits are kept; only the named ones are cleared or set.
    m_item->put_LVGatewayMode((Mode & ~ModeClear) | ModeSet);
    HRESULT Hr = m_item->LVDownload(0, &m_downloadStatus);
    if (FAILED(Hr) || m_downloadStatus != 0)
        return E_FAIL;
    Hr = Open(m_localPath.Get(), StreamRead);
    // Set only after a successful open, so after a failure the next Read or Seek tries the
    // download again.
    m_opened = SUCCEEDED(Hr);
    return m_opened ? S_OK : E_FAIL;
}

// With the item released, a later Read or Seek fails with E_UNEXPECTED until Init binds an item
// again.
HRESULT LvxStreamOnItemObj::Close()
{
    HRESULT Hr = CStreamOnFile::Close();
    m_opened = FALSE;
    m_item.Reset();
    return Hr;
}

HRESULT LvxStreamOnItemObj::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    LV_RETURN_HR_IF(E_UNEXPECTED, FAILED(EnsureContent()));
    return StreamOnFileSimple::Read(pv, cb, pcbRead);
}

HRESULT LvxStreamOnItemObj::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition)
{
    // A zero move from the current position that asks for no result changes nothing, so it must
    // not cost a download.
    if (dlibMove.QuadPart == 0 && dwOrigin == STREAM_SEEK_CUR && plibNewPosition == NULL)
        return S_OK;
    LV_RETURN_HR_IF(E_UNEXPECTED, FAILED(EnsureContent()));
    return StreamOnFileSimple::Seek(dlibMove, dwOrigin, plibNewPosition);
}

// Does not start a download: until the file is open the size is the length the item reported in
// Init. The dates come from the item in either case, since those of the local copy would describe
// the download.
HRESULT LvxStreamOnItemObj::Stat(STATSTG* pstatstg, DWORD grfStatFlag)
{
    LV_RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, pstatstg);
    // Asking for no name keeps the base class from allocating one, which the reset of pwcsName
    // below would lose.
    if (!m_opened || FAILED(StreamOnFileSimple::Stat(pstatstg, STATFLAG_NONAME))) {
        *pstatstg = {};
        pstatstg->cbSize.QuadPart = m_length;
    }
    pstatstg->mtime = m_modified;
    pstatstg->ctime = m_created;
    pstatstg->pwcsName = NULL;
    if (grfStatFlag == STATFLAG_NONAME)
        return S_OK;
    return CopyName(m_fileName.Get(), pstatstg);
}
