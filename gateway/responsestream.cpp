// The server response's IPersistStream record.
#include "serverresponse.h"
#include "persiststream.h"

#include "ole32/ole32.h"

#include <cstring>

namespace {

constexpr BYTE RecordVersion = 2;
// Six DWORDs: the version, the header's bytes, the body's bytes, the description's characters, the
// status code and the error code.
constexpr DWORD RecordBytes = 24;
constexpr DWORD SaveBodyFlag = 0x08000000;

}  // namespace

HRESULT CServerResponse::SaveStream(IStream* stream, DWORD flags)
{
    std::string HeaderBytes, BodyBytes;
    // Header and body are gathered before the first write because the record in front states their
    // sizes. A failure here leaves the stream untouched.
    HRESULT Hr = MessageRecord_HeaderBytes(m_content != NULL ? m_content->GetHeaderBuffer() : NULL, HeaderBytes);
    if (SUCCEEDED(Hr) && (flags & SaveBodyFlag))
        Hr = MessageRecord_BodyBytes(m_content != NULL ? m_content->GetBody() : NULL, BodyBytes);
    if (FAILED(Hr))
        return Hr;
    // Without SaveBodyFlag the body's size stands as 0. The description is counted in characters,
    // so one of 5 characters is recorded as 5 and written as 10 bytes.
    DWORD Record[RecordBytes / 4] = {RecordVersion, (DWORD)HeaderBytes.size(), (DWORD)BodyBytes.size(),
                                     (DWORD)ErrorDescription.GetLength(), (DWORD)StatusCode, (DWORD)ErrorCode};
    Hr = stream->Write(Record, RecordBytes, NULL);
    if (SUCCEEDED(Hr) && !HeaderBytes.empty())
        Hr = stream->Write(HeaderBytes.data(), (ULONG)HeaderBytes.size(), NULL);
    if (SUCCEEDED(Hr) && !BodyBytes.empty())
        Hr = stream->Write(BodyBytes.data(), (ULONG)BodyBytes.size(), NULL);
    if (SUCCEEDED(Hr) && !ErrorDescription.IsEmpty())
        Hr = stream->Write(ErrorDescription.GetText(), (ULONG)ErrorDescription.GetLength() * sizeof(WCHAR), NULL);
    return SUCCEEDED(Hr) ? stream->Commit(STGC_DEFAULT) : Hr;
}

HRESULT CServerResponse::LoadStream(IStream* stream)
{
    DWORD Record[RecordBytes / 4];
    HRESULT Hr = Stream_ReadRecord(stream, Record, RecordBytes, RecordVersion);
    if (FAILED(Hr))
        return Hr;
    ULONGLONG Remaining = 0;
    // The sizes are checked against what the stream still holds before Clear, so a short stream
    // leaves the response as it was. The sum is made in 64 bits, where large sizes cannot wrap to
    // a small total.
    if (!Stream_Remaining(stream, &Remaining) ||
        (ULONGLONG)Record[1] + Record[2] + (ULONGLONG)Record[3] * sizeof(WCHAR) > Remaining)
        return E_FAIL;
    // From here on a failure leaves the response cleared or partly filled, not as it was.
    Clear();
    StatusCode = (LONG)Record[4];
    ErrorCode = (LONG)Record[5];
    if (Record[1] != 0) {
        CHttpMessageHeaderBuffer* Received = EnsureContentData();
        HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE, Record[1]);
        // One test covers both failures; a block got without a header buffer is freed here.
        if (Received == NULL || Block == NULL) {
            if (Block != NULL)
                GlobalFree(Block);
            return E_OUTOFMEMORY;
        }
        Hr = Stream_ReadExact(stream, GlobalLock(Block), Record[1]);
        GlobalUnlock(Block);
        if (FAILED(Hr)) {
            GlobalFree(Block);
            return Hr;
        }
        Hr = Received->LoadFromGlobal(Block, Record[1]);
        if (FAILED(Hr))
            return Hr;
    }
    if (Record[2] != 0) {
        CHttpContentData* Body = EnsureBody();
        if (Body == NULL)
            return E_OUTOFMEMORY;
        Hr = MessageRecord_ReadBody(stream, Record[2], Body);
        if (FAILED(Hr))
            return Hr;
    }
    return Stream_ReadWide(stream, Record[3], ErrorDescription);
}
