/*
 * Keeps HTTP message bodies in a COM memory stream, finds where they end and packs or expands them
 * with gzip. Write opens the store on first use and counts the bytes in m_written; IsComplete then
 * judges the same block by an end marker or by that count. Close commits the stream and, for a
 * compressed body, runs Expand, which goes through Convert to the zlib helper. Reads are bounded
 * by m_written and not by the stream's own size, because the stream may be sized ahead of its
 * data. Reset empties the store for another body.
 */
#include "gateway/http/contentdata.h"

#include "ole32/ole32.h"
#include "support/comptr.h"
#include "support/texthelpers.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// The most that one LoadFromStream copies: 2^31 minus 65536, which still fits a signed 32-bit
// count.
constexpr ULONGLONG CopyLimit = 2147418112;
// The most a memory body is sized to before its data comes: the announced
// length is the server's word, so a larger body grows as it arrives.
constexpr ULONGLONG AdvanceSizeLimit = 8ull << 20;
// What the end-of-body test keeps of earlier blocks: the start, for the
// XML root, and enough of the end for a closing tag or boundary.
constexpr size_t HeadBytes = 4096;
constexpr size_t TailBytes = 512;

// A case-insensitive prefix test. The length is compared first because the text need not end in a
// zero, and strncasecmp could otherwise read past end.
bool NameAt(const char* text, const char* end, const char* name)
{
    size_t Length = strlen(name);
    return (size_t)(end - text) >= Length && strncasecmp(text, name, Length) == 0;
}

HRESULT SeekStart(IStream* stream)
{
    LARGE_INTEGER Zero;
    Zero.QuadPart = 0;
    return stream->Seek(Zero, STREAM_SEEK_SET, NULL);
}

HRESULT NewMemoryStream(IStream** out) { return CreateStreamOnHGlobal(NULL, TRUE, out); }

HRESULT StreamSize(IStream* stream, ULONGLONG* size)
{
    STATSTG Stat = {};
    HRESULT Hr = stream->Stat(&Stat, STATFLAG_NONAME);
    *size = SUCCEEDED(Hr) ? Stat.cbSize.QuadPart : 0;
    return Hr;
}

// The codec's work on a gzip stream of zlib: 16 + 15 window bits.
BOOL RunCodec(const std::string& in, std::string& out, bool expand, ULONGLONG limit)
{
    z_stream Z = {};
    int Result = expand ? inflateInit2(&Z, 16 + MAX_WBITS)
                        : deflateInit2(&Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (Result != Z_OK)
        return FALSE;
    Z.next_in = (Bytef*)in.data();
    Z.avail_in = (uInt)in.size();
    // Cleared before the input is consumed, so in and out must be different strings.
    out.clear();
    char Chunk[65536];
    do {
        Z.next_out = (Bytef*)Chunk;
        Z.avail_out = sizeof Chunk;
        // Z_FINISH fits because the whole input is present. Z_OK means there is more to do, and
        // the next turn offers an empty chunk. Truncated gzip data ends the loop with Z_BUF_ERROR,
        // once inflate can make no progress.
        Result = expand ? inflate(&Z, Z_NO_FLUSH) : deflate(&Z, Z_FINISH);
        out.append(Chunk, sizeof Chunk - Z.avail_out);
    } while (Result == Z_OK && out.size() <= limit);
    if (expand)
        inflateEnd(&Z);
    else
        deflateEnd(&Z);
    // Bytes left over after the gzip member fail the expansion. The size is tested again because
    // the last chunk may have passed the limit: with a limit of 100000, a body of 131072 bytes is
    // refused and one of exactly 100000 is accepted.
    return Result == Z_STREAM_END && (!expand || Z.avail_in == 0) && out.size() <= limit;
}

}  // namespace

// Reads on from the stream's current position, so a caller that wants the whole body seeks to the
// start first. A read of zero bytes is a normal end with S_OK, so out may be shorter than limit.
HRESULT Stream_ReadAll(IStream* stream, std::string& out, ULONGLONG limit)
{
    out.clear();
    char Chunk[65536];
    while (out.size() < limit) {
        // With a limit of 100000 and a full first read, the requests are 65536 and then 34464
        // bytes.
        ULONG Wanted = (ULONG)std::min<ULONGLONG>(sizeof Chunk, limit - out.size());
        ULONG Read = 0;
        HRESULT Hr = stream->Read(Chunk, Wanted, &Read);
        if (FAILED(Hr))
            return E_FAIL;
        out.append(Chunk, Read);
        if (Read == 0)
            break;
    }
    return S_OK;
}

ULONGLONG HttpReplyMemoryBytesMax = 64ull << 20;

BOOL GzipCodec_Expand(const std::string& packed, std::string& out)
{
    return RunCodec(packed, out, true, HttpReplyMemoryBytesMax);
}
BOOL GzipCodec_Compress(const std::string& plain, std::string& out)
{
    // The largest ULONGLONG as limit leaves packing unbounded.
    return RunCodec(plain, out, false, ~0ull);
}

const char* FindXmlEndTag(const char* text, DWORD length, const char* name)
{
    size_t NameLength = strlen(name);
    // The shortest forms, an end tag and an empty element, both add three characters to the name:
    // 7 in all for "html".
    if (length < NameLength + 3)
        return NULL;
    const char* End = text + length;
    // Stopping here keeps At[1] and the searches behind the name inside the buffer.
    const char* Last = text + (length - NameLength - 3);
    for (const char* At = text; At <= Last; At++) {
        if (*At != '<')
            continue;
        if (NameAt(At + 1, End, name)) {
            // An empty root closed by "/>" before the next '<'.
            for (const char* c = At + 1 + NameLength; c + 1 < End && *c != '<'; c++)
                if (c[0] == '/' && c[1] == '>')
                    return At;
        } else if (At[1] == '/' && NameAt(At + 2, End, name)) {
            // An end tag still waiting for its '>' does not count; IsComplete can find it with the
            // next block, since the tail keeps its beginning.
            if (memchr(At + 2 + NameLength, '>', (size_t)(End - (At + 2 + NameLength))) != NULL)
                return At;
        }
    }
    return NULL;
}

// The name is what follows the first '<' behind the declaration; without a declaration the answer
// is NULL and out stays as it was.
const char* FindXmlRootName(DWORD length, const char* text, std::string& out)
{
    std::string Text(text, length);
    size_t Declaration = Text.find("<?");
    if (Declaration == std::string::npos)
        return NULL;
    size_t DeclarationEnd = Text.find("?>", Declaration + 2);
    if (DeclarationEnd == std::string::npos)
        return NULL;
    size_t Open = Text.find('<', DeclarationEnd + 2);
    if (Open == std::string::npos)
        return NULL;
    // The name needs the character that ends it, so one cut off at the end of the data is not
    // taken short; a call with more data can settle it.
    size_t NameEnd = Text.find_first_of(" \t\r\n/>", Open + 1);
    if (NameEnd == std::string::npos)
        return NULL;
    out = Text.substr(Open + 1, NameEnd - Open - 1);
    return text + Open + 1;
}

// For the boundary "abc" this looks for "--abc--", so the plain "--abc" between two parts does not
// match.
const char* FindMultipartEnd(const char* text, DWORD length, const char* boundary)
{
    std::string Delimiter = std::string("--") + boundary + "--";
    std::string Text(text, length);
    size_t At = Text.find(Delimiter);
    return At == std::string::npos ? NULL : text + At;
}

CHttpContentData::CHttpContentData(CHttpMessageHeader* owner, BOOL attached) : Owner(owner), Attached(attached) {}

CHttpContentData::~CHttpContentData() { Closed = 1; }

HRESULT CHttpContentData::Open()
{
    Opened = 1;
    return S_OK;
}

HRESULT CHttpContentData::Close()
{
    if (Closed)
        return S_FALSE;
    Closed = 1;
    return S_OK;
}

// The marker goes too, since the next body may have another root or boundary. Opened is kept, so
// an open store takes new writes without opening again.
HRESULT CHttpContentData::Reset()
{
    m_head.clear();
    m_tail.clear();
    EndMarker.clear();
    LastError = S_OK;
    Complete = 0;
    Converted = 0;
    Closed = 0;
    return S_OK;
}

HRESULT CHttpContentData::Write(const void* data, DWORD length) { return Opened ? S_OK : Open(); }

// Searches the kept tail joined with the new block. A body of announced length skips the search
// and leaves the decision to the byte count of the derived store. A call without data reports the
// present answer.
BOOL CHttpContentData::IsComplete(const char* data, DWORD length)
{
    if (data == NULL || length == 0 || Complete)
        return Complete;
    if (Owner == NULL || Owner->IsContentLengthKnown())
        return Complete;
    // Taken before the append, so the block that fills the head still has it searched; after that
    // the head no longer changes and is left alone.
    bool HeadGrew = m_head.size() < HeadBytes;
    if (HeadGrew)
        m_head.append(data, std::min<size_t>(length, HeadBytes - m_head.size()));
    std::string Window = m_tail;
    // A block ending in "</ht" and the next one starting with "ml>" show the end tag only when
    // joined.
    Window.append(data, length);
    const char* Text = Window.data();
    DWORD Size = (DWORD)Window.size();
    switch (Owner->BodyKind) {
    case HttpBody_Html:
        Complete = FindXmlEndTag(Text, Size, "html") != NULL;
        break;
    case HttpBody_Xml:
        if (EndMarker.empty() && FindXmlRootName((DWORD)m_head.size(), m_head.data(), EndMarker) == NULL)
            break;
        // An empty root closes in its start tag, which lies in the head.
        Complete = FindXmlEndTag(Text, Size, EndMarker.c_str()) != NULL ||
                   (HeadGrew && FindXmlEndTag(m_head.data(), (DWORD)m_head.size(), EndMarker.c_str()) != NULL);
        break;
    case HttpBody_ByteRanges:
        if (EndMarker.empty()) {
            const std::string& Type = Owner->ContentType;
            size_t Semicolon = Type.find(';');
            size_t Boundary = Semicolon == std::string::npos ? std::string::npos : Type.find("boundary=", Semicolon);
            if (Boundary == std::string::npos)
                break;
            // Nine is the length of "boundary=". "multipart/byteranges; boundary=abc" gives "abc";
            // when no blank follows, the count is huge and substr stops at the end of the string.
            size_t Start = Boundary + 9;
            EndMarker = Type.substr(Start, Type.find_first_of(" \t", Start) - Start);
        }
        if (!EndMarker.empty() && EndMarker.size() < Size)
            Complete = FindMultipartEnd(Text, Size, EndMarker.c_str()) != NULL;
        break;
    default:
        return Complete;
    }
    // A tail of 300 bytes and a block of 400 make 700, of which the last 512 stay. Short blocks
    // add up until that size is reached.
    m_tail = Window.substr(Window.size() > TailBytes ? Window.size() - TailBytes : 0);
    return Complete;
}

// An announced length of 0 is complete before anything is written.
BOOL CHttpContentData::CompleteByLength(ULONGLONG written) const
{
    return Owner != NULL && Owner->IsContentLengthKnown() && written >= Owner->ContentLength;
}

// Converted is 1 while the stored bytes count as packed, which keeps a second call from packing
// them twice. A failed conversion leaves the flag unchanged.
HRESULT CHttpContentData::Compress()
{
    if (Converted)
        return S_FALSE;
    HRESULT Hr = Convert(FALSE);
    if (SUCCEEDED(Hr))
        Converted = 1;
    return LastError = Hr;
}

HRESULT CHttpContentData::Expand()
{
    if (!Converted)
        return S_FALSE;
    HRESULT Hr = Convert(TRUE);
    if (SUCCEEDED(Hr)) {
        if (Owner != NULL)
            Owner->SetExpandedLength(GetSize());
        Converted = 0;
    }
    return LastError = Hr;
}

CHttpContentDataStream::CHttpContentDataStream(CHttpMessageHeader* owner, BOOL attached)
    : CHttpContentData(owner, attached)
{
}

CHttpContentDataStream::~CHttpContentDataStream()
{
    if (m_stream != NULL)
        m_stream->Release();
}

HRESULT CHttpContentDataStream::Open()
{
    // An attached store works on a stream handed to it and creates none of its own, so a Write
    // that needs Open fails as well.
    if (Attached)
        return LastError = E_INVALIDARG;
    if (m_stream == NULL) {
        HRESULT Hr = NewMemoryStream(&m_stream);
        if (FAILED(Hr))
            return LastError = Hr;
        // A body of known, moderate length is sized once.
        if (Owner != NULL && Owner->IsContentLengthKnown() && Owner->ContentLength <= AdvanceSizeLimit) {
            ULARGE_INTEGER Size;
            Size.QuadPart = Owner->ContentLength;
            // Changes the stream's size but not m_written; GetStream later cuts off what was never
            // filled.
            m_stream->SetSize(Size);
        }
    }
    Opened = 1;
    return LastError = S_OK;
}

HRESULT CHttpContentDataStream::Write(const void* data, DWORD length)
{
    // 2 is a success code, so SUCCEEDED does not tell a closed store from a stored block.
    if (Closed)
        return 2;
    if (!Opened && FAILED(Open()))
        return LastError = E_UNEXPECTED;
    if (length == 0)
        return S_FALSE;
    ULONG Written = 0;
    HRESULT Hr = m_stream->Write(data, length, &Written);
    // Counted before the result is looked at, so bytes of a partly failed write are included.
    m_written += Written;
    return LastError = Hr;
}

HRESULT CHttpContentDataStream::Close()
{
    if (m_stream == NULL)
        return S_FALSE;
    if (Closed)
        return 2;
    HRESULT Hr = m_stream->Commit(STGC_DEFAULT);
    if (SUCCEEDED(Hr) && SUCCEEDED(LastError) && Owner != NULL && Owner->Compression == HttpCompression_Compressed) {
        // Expand does nothing unless Converted is set, and a body that arrived packed never went
        // through Compress.
        Converted = 1;
        Hr = Expand();
    }
    // Set even when the expansion failed, so further writes are turned away until Reset.
    Closed = 1;
    return Hr;
}

HRESULT CHttpContentDataStream::Reset()
{
    HRESULT First = S_OK;
    if (m_stream != NULL) {
        ULARGE_INTEGER Zero;
        Zero.QuadPart = 0;
        // The list runs in order and completely, even after a failure; the first error is
        // returned. The seek is needed because SetSize does not move the position.
        for (HRESULT Hr : {SeekStart(m_stream), m_stream->SetSize(Zero), m_stream->Commit(STGC_DEFAULT)})
            if (FAILED(Hr) && SUCCEEDED(First))
                First = Hr;
    }
    m_written = 0;
    CHttpContentData::Reset();
    return First;
}

// Write has to store a block before it is judged here, or the last block would be missing from
// m_written.
BOOL CHttpContentDataStream::IsComplete(const char* data, DWORD length)
{
    if (!CHttpContentData::IsComplete(data, length) && Owner != NULL)
        Complete = CompleteByLength(m_written);
    return Complete;
}

HRESULT CHttpContentDataStream::GetText(BSTR* out, ULONGLONG start)
{
    *out = NULL;
    if (m_stream == NULL)
        return LastError = E_POINTER;
    if (start > m_written)
        return LastError = E_INVALIDARG;
    std::string Bytes;
    SeekStart(m_stream);
    // Reading ends at m_written, the place where the next Write continues.
    HRESULT Hr = Stream_ReadAll(m_stream, Bytes, m_written);
    if (FAILED(Hr))
        return LastError = Hr;
    // start counts bytes, not characters, so the cut comes before the conversion to wide text. A
    // start equal to m_written gives an empty string.
    Bytes.erase(0, (size_t)start);
    std::u16string Wide = Narrow_ToWide(Bytes, CP_ACP);
    *out = SysAllocStringLen(Wide.data(), (UINT)Wide.size());
    return LastError = *out != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT CHttpContentDataStream::CloneStream(IStream** out)
{
    *out = NULL;
    LvComPtr<IStream> Stream;
    HRESULT Hr = GetStream(Stream.Put());
    if (FAILED(Hr))
        return Hr;
    // A clone has its own position but shares the bytes with the store's stream.
    Hr = Stream->Clone(out);
    return Hr;
}

HRESULT CHttpContentDataStream::GetGlobalMemory(HGLOBAL* out)
{
    *out = NULL;
    if (m_stream == NULL)
        return LastError = E_NOINTERFACE;
    // The extra zeroed byte ends the body like a C string. On success the caller owns the block.
    HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)m_written + 1);
    if (Block == NULL)
        return LastError = E_OUTOFMEMORY;
    SeekStart(m_stream);
    ULONG Read = 0;
    HRESULT Hr = m_stream->Read(GlobalLock(Block), (ULONG)m_written, &Read);
    GlobalUnlock(Block);
    if (FAILED(Hr)) {
        GlobalFree(Block);
        return LastError = Hr;
    }
    *out = Block;
    return LastError = S_OK;
}

HRESULT CHttpContentDataStream::GetStream(IStream** out)
{
    *out = NULL;
    if (m_stream == NULL)
        return LastError = E_NOINTERFACE;
    // Trims a stream sized in advance, so that its reader meets the end where the body ends. The
    // size of an attached stream is left alone.
    if (!Attached) {
        ULARGE_INTEGER Size;
        Size.QuadPart = m_written;
        m_stream->SetSize(Size);
    }
    SeekStart(m_stream);
    // The caller gets the store's own stream with a reference to release; moving its position
    // moves the store's too.
    m_stream->AddRef();
    *out = m_stream;
    return LastError = S_OK;
}

HRESULT CHttpContentDataStream::AttachStream(IStream* stream)
{
    HRESULT Hr = SeekStart(stream);
    if (FAILED(Hr))
        return LastError = Hr;
    m_written = 0;
    Close();
    // The new reference is taken before the old one is released, so attaching the stream already
    // held does not destroy it.
    stream->AddRef();
    if (m_stream != NULL)
        m_stream->Release();
    m_stream = stream;
    ULONGLONG Size = 0;
    StreamSize(stream, &Size);
    m_written = (DWORD)Size;
    return LastError = S_OK;
}

HRESULT CHttpContentDataStream::LoadFromStream(IStream* source)
{
    if (m_stream == NULL && FAILED(NewMemoryStream(&m_stream)))
        return E_UNEXPECTED;
    ULARGE_INTEGER Limit, Read, Written;
    Limit.QuadPart = CopyLimit;
    // Copies from the source's current position to the store's, so it adds to the present content
    // and m_written grows by the bytes copied.
    if (FAILED(source->CopyTo(m_stream, Limit, &Read, &Written)))
        return E_FAIL;
    m_written += Written.QuadPart;
    return m_stream->Commit(STGC_DEFAULT);
}

HRESULT CHttpContentDataStream::ReplaceContent(IStream* target, const void* data, DWORD length)
{
    ULARGE_INTEGER Size;
    Size.QuadPart = length;
    SeekStart(target);
    // Sized to the new length first, so no end of a longer old body remains behind the new one.
    target->SetSize(Size);
    ULONG Written = 0;
    target->Write(data, length, &Written);
    if (Written < length)
        return E_UNEXPECTED;
    target->Commit(STGC_DEFAULT);
    m_written = Written;
    return S_OK;
}

// The codec works from memory to memory, and the stream is rewritten only after it succeeded;
// broken gzip data leaves the stored bytes as they were.
HRESULT CHttpContentDataStream::Convert(BOOL expand)
{
    if (m_stream == NULL)
        return E_POINTER;
    std::string In, Out;
    SeekStart(m_stream);
    if (FAILED(Stream_ReadAll(m_stream, In, m_written)))
        return E_FAIL;
    if (!(expand ? GzipCodec_Expand(In, Out) : GzipCodec_Compress(In, Out)))
        return expand ? HRESULT_FROM_WIN32(ERROR_INVALID_DATA) : E_FAIL;
    HRESULT Hr = ReplaceContent(m_stream, Out.data(), (DWORD)Out.size());
    SeekStart(m_stream);
    return Hr;
}
