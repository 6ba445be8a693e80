// The client request's IPersistStream record.
#include "gateway/http/clientrequest.h"
#include "gateway/base/persiststream.h"
#include "gateway/http/messagerecord.h"
#include "support/wstring.h"

#include "ole32/ole32.h"

#include <cstring>

namespace {

constexpr BYTE RecordVersion = 2;
constexpr DWORD RecordBytes = 120;
// Set in SaveStream's flags to include the body; without it the record's body count is 0 and
// loading creates no body.
constexpr DWORD SaveBodyFlag = 0x04000000;

// The record's fields by offset; every count is a 32-bit little-endian word.
enum RecordOffset : DWORD {
    // Byte 0 holds the record version, so the counts start at the next 32-bit boundary.
    AtHeaderBytes = 4,
    AtBodyBytes = 8,
    AtUrlChars = 12,
    AtActionChars = 16,
    AtActionId = 20,
    AtDispatchedTime = 24,    // a double
    AtCountedChars = 32,      // twelve counts of wide texts, in CountedTexts' order
    AtNarrowBytes = 80,       // four counts: method, override method, override target, content type
    AtLoginKind = 96,
    AtReservedNumber2 = 100,
    AtProtocolVersion = 104,
    AtPort = 108,
    AtFlags = 112,
};
constexpr int CountedTextCount = 12;
constexpr int NarrowTextCount = 4;
// A text added to either group moves the offsets after it: 32 + 4 * 12 = 80 and 80 + 4 * 4 = 96.
// These checks stop the build when the offsets and the numbers of texts disagree.
static_assert(AtCountedChars + 4 * CountedTextCount == AtNarrowBytes, "the wide counts end where the narrow begin");
static_assert(AtNarrowBytes + 4 * NarrowTextCount == AtLoginKind, "the narrow counts end at the login kind");
static_assert(AtFlags + 8 == RecordBytes, "a zero word ends the record");

constexpr DWORD FlagSecure = 0x1;
constexpr DWORD FlagKeepAlive = 0x2;
constexpr DWORD FlagLoginMode = 0x4;
constexpr DWORD FlagReserved = 0x8;
constexpr DWORD FlagCharset = 0x10;

// Copying bytes keeps the access valid whatever the alignment of the record buffer.
void Put(BYTE* record, DWORD offset, DWORD value) { memcpy(record + offset, &value, 4); }
DWORD Get(const BYTE* record, DWORD offset)
{
    DWORD Value;
    memcpy(&Value, record + offset, 4);
    return Value;
}

HRESULT WriteWide(IStream* stream, const WString& text)
{
    DWORD Chars = (DWORD)text.GetLength();
    return Chars != 0 ? stream->Write(text.GetText(), Chars * sizeof(WCHAR), NULL) : S_OK;
}

// The string is sized before the read, so the caller must have checked the count against the
// stream first, as LoadStream does.
HRESULT ReadNarrow(IStream* stream, DWORD bytes, std::string& out)
{
    out.assign(bytes, '\0');
    return bytes != 0 ? Stream_ReadExact(stream, out.data(), bytes) : S_OK;
}

}  // namespace

// The wide texts after the record, in their order, each with the offset of
// its count.
const struct {
    // Pointers to members let saving and loading walk the same table, which keeps the order of the
    // texts and the places of their counts identical on both sides. Reordering the entries changes
    // the stored format.
    WString CClientRequest::*Text;
    DWORD Offset;
} RequestTexts[] = {
    {&CClientRequest::Action, AtActionChars},
    {&CClientRequest::Url, AtUrlChars},
    {&CClientRequest::Path, AtCountedChars},
    {&CClientRequest::Scheme, AtCountedChars + 4},
    {&CClientRequest::Host, AtCountedChars + 8},
    {&CClientRequest::Address, AtCountedChars + 12},
    {&CClientRequest::Proxy, AtCountedChars + 16},
    {&CClientRequest::ReservedText1, AtCountedChars + 20},
    {&CClientRequest::ExtraHeaders, AtCountedChars + 24},
    {&CClientRequest::MessageHeader, AtCountedChars + 28},
    {&CClientRequest::Parameters, AtCountedChars + 32},
    {&CClientRequest::Language, AtCountedChars + 36},
    {&CClientRequest::DumpFile, AtCountedChars + 40},
    {&CClientRequest::UserAgent, AtCountedChars + 44},
};

// Writes the fixed record first, then the header bytes, the body bytes, the wide texts and the
// narrow texts. All lengths stand in the record, so header and body are collected before anything
// is written, and a failure there leaves the stream untouched.
HRESULT CClientRequest::SaveStream(IStream* stream, DWORD flags)
{
    CHttpMessageHeaderBuffer* Outgoing = m_content != NULL ? m_content->GetHeaderBuffer() : NULL;
    std::string HeaderBytes, BodyBytes;
    HRESULT Hr = MessageRecord_HeaderBytes(Outgoing, HeaderBytes);
    if (SUCCEEDED(Hr) && (flags & SaveBodyFlag))
        Hr = MessageRecord_BodyBytes(Body(), BodyBytes);
    if (FAILED(Hr))
        return Hr;
    // The order here is the order of the narrow counts and must match the indexes LoadStream uses.
    // The content type is stored apart from the header text because it is a field of the header
    // buffer.
    const std::string Narrow[NarrowTextCount] = {Method.GetText(), OverrideMethod.GetText(), OverrideTarget.GetText(),
                                                 Outgoing != NULL ? Outgoing->ContentType : ""};
    // The initializer sets the version byte and zeroes the rest, so bytes that no field covers are
    // written as 0.
    BYTE Record[RecordBytes] = {RecordVersion};
    Put(Record, AtHeaderBytes, (DWORD)HeaderBytes.size());
    Put(Record, AtBodyBytes, (DWORD)BodyBytes.size());
    // Wide texts are counted in characters, not bytes; the header, the body and the narrow texts
    // are counted in bytes.
    for (const auto& Text : RequestTexts)
        Put(Record, Text.Offset, (DWORD)(this->*Text.Text).GetLength());
    Put(Record, AtActionId, (DWORD)ActionId);
    memcpy(Record + AtDispatchedTime, &DispatchedTime, 8);
    for (int Index = 0; Index < NarrowTextCount; Index++)
        Put(Record, AtNarrowBytes + 4 * Index, (DWORD)Narrow[Index].size());
    Put(Record, AtLoginKind, LoginKind);
    Put(Record, AtReservedNumber2, (DWORD)ReservedNumber2);
    Put(Record, AtProtocolVersion, ProtocolVersion);
    Put(Record, AtPort, (DWORD)Port);
    // ReservedNumber1 is reduced to one bit, so loading restores only whether it was nonzero.
    Put(Record, AtFlags, (Secure ? FlagSecure : 0) | (KeepAlive ? FlagKeepAlive : 0) | (LoginMode ? FlagLoginMode : 0) |
                             (ReservedNumber1 != 0 ? FlagReserved : 0) | (Charset ? FlagCharset : 0));
    Hr = stream->Write(Record, RecordBytes, NULL);
    if (SUCCEEDED(Hr) && !HeaderBytes.empty())
        Hr = stream->Write(HeaderBytes.data(), (ULONG)HeaderBytes.size(), NULL);
    if (SUCCEEDED(Hr) && !BodyBytes.empty())
        Hr = stream->Write(BodyBytes.data(), (ULONG)BodyBytes.size(), NULL);
    for (const auto& Text : RequestTexts)
        if (SUCCEEDED(Hr))
            Hr = WriteWide(stream, this->*Text.Text);
    for (const std::string& Text : Narrow)
        if (SUCCEEDED(Hr) && !Text.empty())
            Hr = stream->Write(Text.data(), (ULONG)Text.size(), NULL);
    // The stream is committed only after every part was written; the first error skips the
    // remaining writes and is returned.
    return SUCCEEDED(Hr) ? stream->Commit(STGC_DEFAULT) : Hr;
}

// Reads the parts back in the order SaveStream wrote them. The record and its counts are checked
// before the request is touched, so a bad version or a short stream leaves the present values in
// place. An error after Clear leaves the request partly filled.
HRESULT CClientRequest::LoadStream(IStream* stream)
{
    BYTE Record[RecordBytes];
    HRESULT Hr = Stream_ReadRecord(stream, Record, RecordBytes, RecordVersion);
    if (FAILED(Hr))
        return Hr;
    // Every count is bounded by what the stream holds before anything is made.
    ULONGLONG Needed = (ULONGLONG)Get(Record, AtHeaderBytes) + Get(Record, AtBodyBytes);
    // Widened before multiplying: 0x80000000 characters need 4 GiB, which in 32 bits would come
    // out as 0 and pass the check.
    for (const auto& Text : RequestTexts)
        Needed += (ULONGLONG)Get(Record, Text.Offset) * sizeof(WCHAR);
    for (int Index = 0; Index < NarrowTextCount; Index++)
        Needed += Get(Record, AtNarrowBytes + 4 * Index);
    ULONGLONG Remaining = 0;
    // More bytes than needed are accepted, so the record may be followed by other data in the same
    // stream.
    if (!Stream_BytesLeft(stream, Remaining) || Needed > Remaining)
        return E_FAIL;

    // Everything the old request held goes first, so the header bytes below are appended to a
    // fresh header.
    Clear();
    ActionId = (LONG)Get(Record, AtActionId);
    memcpy(&DispatchedTime, Record + AtDispatchedTime, 8);
    LoginKind = Get(Record, AtLoginKind);
    ReservedNumber2 = (LONG)Get(Record, AtReservedNumber2);
    ProtocolVersion = Get(Record, AtProtocolVersion);
    Port = (LONG)Get(Record, AtPort);
    DWORD Flags = Get(Record, AtFlags);
    Secure = (Flags & FlagSecure) != 0;
    KeepAlive = (Flags & FlagKeepAlive) != 0;
    LoginMode = (Flags & FlagLoginMode) != 0;
    ReservedNumber1 = (Flags & FlagReserved) != 0;
    Charset = (Flags & FlagCharset) != 0;

    CHttpMessageHeaderBuffer* Outgoing = Header();
    if (Outgoing == NULL)
        return E_OUTOFMEMORY;
    std::string HeaderBytes;
    Hr = ReadNarrow(stream, Get(Record, AtHeaderBytes), HeaderBytes);
    if (SUCCEEDED(Hr) && !HeaderBytes.empty())
        Hr = Outgoing->AppendRaw(HeaderBytes.data(), (DWORD)HeaderBytes.size());
    // A zero count creates no body store, so a request saved without its body comes back without
    // one.
    if (SUCCEEDED(Hr) && Get(Record, AtBodyBytes) != 0) {
        CHttpContentData* Content = m_content->EnsureBody(FALSE);
        Hr = Content != NULL ? MessageRecord_ReadBody(stream, Get(Record, AtBodyBytes), Content) : E_OUTOFMEMORY;
    }
    // Each read starts where the last one ended, so after an error the remaining texts are skipped
    // instead of being read from the wrong place.
    for (const auto& Text : RequestTexts)
        if (SUCCEEDED(Hr))
            Hr = Stream_ReadWide(stream, Get(Record, Text.Offset), this->*Text.Text);
    std::string Narrow[NarrowTextCount];
    for (int Index = 0; Index < NarrowTextCount && SUCCEEDED(Hr); Index++)
        Hr = ReadNarrow(stream, Get(Record, AtNarrowBytes + 4 * Index), Narrow[Index]);
    if (FAILED(Hr))
        return Hr;
    if (!Method.Assign(Narrow[0].c_str()) || !OverrideMethod.Assign(Narrow[1].c_str()) ||
        !OverrideTarget.Assign(Narrow[2].c_str()))
        return E_OUTOFMEMORY;
    // Set directly on the buffer, since the header bytes were appended raw and not parsed for
    // their fields.
    Outgoing->ContentType = Narrow[3];
    return S_OK;
}
