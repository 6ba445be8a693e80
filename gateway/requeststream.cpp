// The client request's IPersistStream record.
#include "clientrequest.h"
#include "persiststream.h"

#include "ole32/ole32.h"

#include <cstring>

namespace {

constexpr BYTE RecordVersion = 2;
constexpr DWORD RecordBytes = 120;
// Without this flag in the save flags, the body is recorded with length 0 and none of its bytes
// are written.
constexpr DWORD SaveBodyFlag = 0x04000000;

constexpr DWORD FlagSecure = 0x1;
constexpr DWORD FlagKeepAlive = 0x2;
constexpr DWORD FlagLoginMode = 0x4;
constexpr DWORD FlagReserved = 0x8;
constexpr DWORD FlagCharset = 0x10;

// memcpy lets a field be written at any offset whatever the buffer's alignment.
void Put(BYTE* record, DWORD offset, DWORD value) { memcpy(record + offset, &value, 4); }
DWORD Get(const BYTE* record, DWORD offset)
{
    DWORD Value;
    memcpy(&Value, record + offset, 4);
    return Value;
}

// Wide texts are recorded in characters without the terminator: a Url of 5 characters records 5
// and takes 10 bytes in the stream.
DWORD CharsOf(const WString& text) { return (DWORD)text.GetLength(); }

HRESULT WriteWide(IStream* stream, const WString& text)
{
    DWORD Chars = CharsOf(text);
    return Chars != 0 ? stream->Write(text.GetText(), Chars * sizeof(WCHAR), NULL) : S_OK;
}

// The buffer is made at the recorded size before anything is read, so the count must already be
// checked against the stream.
HRESULT ReadNarrow(IStream* stream, DWORD bytes, std::string& out)
{
    out.assign(bytes, '\0');
    return bytes != 0 ? Stream_ReadExact(stream, out.data(), bytes) : S_OK;
}

}  // namespace

// Writes the fixed head, then the header bytes, the body bytes, the wide texts and last the four
// narrow texts. Header and body are gathered first because the head holds their sizes, and a
// failure there leaves the stream untouched. LoadStream reads in the same order, so the two must
// change together.
HRESULT CClientRequest::SaveStream(IStream* stream, DWORD flags)
{
    CHttpMessageHeaderBuffer* Outgoing = m_content != NULL ? m_content->GetHeaderBuffer() : NULL;
    std::string HeaderBytes, BodyBytes;
    HRESULT Hr = MessageRecord_HeaderBytes(Outgoing, HeaderBytes);
    if (SUCCEEDED(Hr) && (flags & SaveBodyFlag))
        Hr = MessageRecord_BodyBytes(Body(), BodyBytes);
    if (FAILED(Hr))
        return Hr;
    std::string ContentType = Outgoing != NULL ? Outgoing->ContentType : "";
    // Bytes that no field fills, such as 1 to 3 and 116 to 119, are written as zero.
    BYTE Record[RecordBytes] = {RecordVersion};
    Put(Record, 4, (DWORD)HeaderBytes.size());
    Put(Record, 8, (DWORD)BodyBytes.size());
    Put(Record, 12, CharsOf(Url));
    Put(Record, 16, CharsOf(Action));
    Put(Record, 20, (DWORD)ActionId);
    memcpy(Record + 24, &DispatchedTime, 8);
    // The place in this list fixes the offset: Path is at 32, Scheme at 36, and UserAgent, the
    // twelfth, at 76. One more entry would run into the length of Method at 80.
    const WString* Counted[] = {&Path,         &Scheme,        &Host,       &Address,  &Proxy,    &ReservedText1,
                                &ExtraHeaders, &MessageHeader, &Parameters, &Language, &DumpFile, &UserAgent};
    DWORD Offset = 32;
    for (const WString* Text : Counted) {
        Put(Record, Offset, CharsOf(*Text));
        Offset += 4;
    }
    Put(Record, 80, (DWORD)Method.GetLength());
    Put(Record, 84, (DWORD)OverrideMethod.GetLength());
    Put(Record, 88, (DWORD)OverrideTarget.GetLength());
    Put(Record, 92, (DWORD)ContentType.size());
    Put(Record, 96, LoginKind);
    Put(Record, 100, (DWORD)ReservedNumber2);
    Put(Record, 104, ProtocolVersion);
    Put(Record, 108, (DWORD)Port);
    // ReservedNumber1 is kept as a single bit, so a value of 7 loads back as 1.
    Put(Record, 112, (Secure ? FlagSecure : 0) | (KeepAlive ? FlagKeepAlive : 0) | (LoginMode ? FlagLoginMode : 0) |
                         (ReservedNumber1 != 0 ? FlagReserved : 0) | (Charset ? FlagCharset : 0));
    Hr = stream->Write(Record, RecordBytes, NULL);
    if (SUCCEEDED(Hr) && !HeaderBytes.empty())
        Hr = stream->Write(HeaderBytes.data(), (ULONG)HeaderBytes.size(), NULL);
    if (SUCCEEDED(Hr) && !BodyBytes.empty())
        Hr = stream->Write(BodyBytes.data(), (ULONG)BodyBytes.size(), NULL);
    // Action comes before Url in the stream, although its length stands after Url's in the head
    // (16 against 12).
    const WString* Texts[] = {&Action,        &Url,           &Path,       &Scheme,   &Host,     &Address,  &Proxy,
                              &ReservedText1, &ExtraHeaders,  &MessageHeader, &Parameters, &Language, &DumpFile,
                              &UserAgent};
    for (const WString* Text : Texts)
        if (SUCCEEDED(Hr))
            Hr = WriteWide(stream, *Text);
    for (const std::string& Text : {std::string(Method.GetText()), std::string(OverrideMethod.GetText()),
                                    std::string(OverrideTarget.GetText()), ContentType})
        if (SUCCEEDED(Hr) && !Text.empty())
            Hr = stream->Write(Text.data(), (ULONG)Text.size(), NULL);
    // The commit is reached only when every write has succeeded.
    return SUCCEEDED(Hr) ? stream->Commit(STGC_DEFAULT) : Hr;
}

HRESULT CClientRequest::LoadStream(IStream* stream)
{
    BYTE Record[RecordBytes];
    HRESULT Hr = Stream_ReadRecord(stream, Record, RecordBytes, RecordVersion);
    if (FAILED(Hr))
        return Hr;
    // Every count is bounded by what the stream holds before anything is made.
    ULONGLONG Needed = (ULONGLONG)Get(Record, 4) + Get(Record, 8);
    // Offsets 20, 24 and 28 hold the action id and the time, not lengths, so they are left out.
    // The other counts are characters: 10 of them need 20 bytes. The 64-bit sum cannot wrap with
    // this many 32-bit counts.
    for (DWORD Offset = 12; Offset <= 76; Offset += 4)
        if (Offset != 20 && Offset != 24 && Offset != 28)
            Needed += (ULONGLONG)Get(Record, Offset) * sizeof(WCHAR);
    // These four lengths are already in bytes.
    for (DWORD Offset = 80; Offset <= 92; Offset += 4)
        Needed += Get(Record, Offset);
    ULONGLONG Remaining = 0;
    // Needed may be smaller than what remains, so data after this record is accepted.
    if (!Stream_Remaining(stream, &Remaining) || Needed > Remaining)
        return E_FAIL;

    // Clearing waits until the counts have passed, so a record refused above leaves the request as
    // it was. A failure from here on leaves it partly loaded.
    Clear();
    ActionId = (LONG)Get(Record, 20);
    memcpy(&DispatchedTime, Record + 24, 8);
    LoginKind = Get(Record, 96);
    ReservedNumber2 = (LONG)Get(Record, 100);
    ProtocolVersion = Get(Record, 104);
    Port = (LONG)Get(Record, 108);
    DWORD Flags = Get(Record, 112);
    Secure = (Flags & FlagSecure) != 0;
    KeepAlive = (Flags & FlagKeepAlive) != 0;
    LoginMode = (Flags & FlagLoginMode) != 0;
    ReservedNumber1 = (Flags & FlagReserved) != 0;
    Charset = (Flags & FlagCharset) != 0;

    // The body step below goes through m_content, so this call and its check have to stay ahead of
    // it.
    CHttpMessageHeaderBuffer* Outgoing = Header();
    if (Outgoing == NULL)
        return E_OUTOFMEMORY;
    std::string HeaderBytes;
    Hr = ReadNarrow(stream, Get(Record, 4), HeaderBytes);
    if (SUCCEEDED(Hr) && !HeaderBytes.empty())
        Hr = Outgoing->AppendRaw(HeaderBytes.data(), (DWORD)HeaderBytes.size());
    if (SUCCEEDED(Hr) && Get(Record, 8) != 0) {
        CHttpContentData* Content = m_content->EnsureBody(FALSE);
        Hr = Content != NULL ? MessageRecord_ReadBody(stream, Get(Record, 8), Content) : E_OUTOFMEMORY;
    }
    // Rows stand in stream order, and each names the head offset of its length. Reordering them
    // would read one text's characters into another.
    struct {
        WString* Text;
        DWORD Offset;
    } Texts[] = {{&Action, 16},       {&Url, 12},          {&Path, 32},       {&Scheme, 36},    {&Host, 40},
                 {&Address, 44},      {&Proxy, 48},        {&ReservedText1, 52}, {&ExtraHeaders, 56},
                 {&MessageHeader, 60}, {&Parameters, 64},  {&Language, 68},   {&DumpFile, 72},  {&UserAgent, 76}};
    for (const auto& Text : Texts)
        if (SUCCEEDED(Hr))
            Hr = Stream_ReadWide(stream, Get(Record, Text.Offset), *Text.Text);
    // Index 0 to 3 reads the lengths at 80, 84, 88 and 92: method, override method, override
    // target and content type.
    std::string Narrow[4];
    for (int Index = 0; Index < 4 && SUCCEEDED(Hr); Index++)
        Hr = ReadNarrow(stream, Get(Record, 80 + 4 * Index), Narrow[Index]);
    if (FAILED(Hr))
        return Hr;
    if (!Method.Assign(Narrow[0].c_str()) || !OverrideMethod.Assign(Narrow[1].c_str()) ||
        !OverrideTarget.Assign(Narrow[2].c_str()))
        return E_OUTOFMEMORY;
    // Set after the raw header bytes are appended, so the recorded content type is the one that
    // stands.
    Outgoing->ContentType = Narrow[3];
    return S_OK;
}
