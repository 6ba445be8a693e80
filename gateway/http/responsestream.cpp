// The server response's IPersistStream record.
#include "gateway/http/serverresponse.h"
#include "gateway/base/persiststream.h"
#include "gateway/http/messagerecord.h"
#include "support/wstring.h"

#include "ole32/ole32.h"

#include <cstring>

namespace {

constexpr BYTE RecordVersion = 2;
constexpr DWORD RecordBytes = 24;
// Without this flag the body is left out and its count saved as 0, which LoadStream takes as no
// body.
constexpr DWORD SaveBodyFlag = 0x08000000;

// The record's six words by index: the version byte with three zero bytes,
// then the counts of the parts after it, then the two codes.
enum RecordWord { WordVersion, WordHeaderBytes, WordBodyBytes, WordDescriptionChars, WordStatus, WordError,
                  RecordWords };
static_assert(RecordWords * 4 == RecordBytes, "six words of four bytes");

}  // namespace

// Header and body are gathered before the first write, so a failure there leaves the stream
// untouched. The record goes first because its counts are the only thing that separates the parts;
// LoadStream reads them back in the same order.
HRESULT CServerResponse::SaveStream(IStream* stream, DWORD flags)
{
    std::string HeaderBytes, BodyBytes;
    HRESULT Hr = MessageRecord_HeaderBytes(m_content != NULL ? m_content->GetHeaderBuffer() : NULL, HeaderBytes);
    if (SUCCEEDED(Hr) && (flags & SaveBodyFlag))
        Hr = MessageRecord_BodyBytes(m_content != NULL ? m_content->GetBody() : NULL, BodyBytes);
    if (FAILED(Hr))
        return Hr;
    DWORD Record[RecordWords] = {};
    Record[WordVersion] = RecordVersion;
    Record[WordHeaderBytes] = (DWORD)HeaderBytes.size();
    Record[WordBodyBytes] = (DWORD)BodyBytes.size();
    // Counted in characters, not bytes: "Denied" is saved as 6 and takes 12 bytes.
    Record[WordDescriptionChars] = (DWORD)ErrorDescription.GetLength();
    Record[WordStatus] = (DWORD)StatusCode;
    Record[WordError] = (DWORD)ErrorCode;
    Hr = stream->Write(Record, RecordBytes, NULL);
    if (SUCCEEDED(Hr) && !HeaderBytes.empty())
        Hr = stream->Write(HeaderBytes.data(), (ULONG)HeaderBytes.size(), NULL);
    if (SUCCEEDED(Hr) && !BodyBytes.empty())
        Hr = stream->Write(BodyBytes.data(), (ULONG)BodyBytes.size(), NULL);
    if (SUCCEEDED(Hr) && !ErrorDescription.IsEmpty())
        Hr = stream->Write(ErrorDescription.GetText(), (ULONG)ErrorDescription.GetLength() * sizeof(WCHAR), NULL);
    return SUCCEEDED(Hr) ? stream->Commit(STGC_DEFAULT) : Hr;
}

// Checks the record against the stream before it changes anything, then fills header, body and
// description in the order they were saved.
HRESULT CServerResponse::LoadStream(IStream* stream)
{
    DWORD Record[RecordWords];
    HRESULT Hr = Stream_ReadRecord(stream, Record, RecordBytes, RecordVersion);
    if (FAILED(Hr))
        return Hr;
    ULONGLONG Remaining = 0;
    // Added in 64 bits, as the three counts come from the stream and could wrap a DWORD. Counts
    // beyond what the stream still holds are refused before any memory is taken for them.
    ULONGLONG Needed = (ULONGLONG)Record[WordHeaderBytes] + Record[WordBodyBytes] +
                       (ULONGLONG)Record[WordDescriptionChars] * sizeof(WCHAR);
    if (!Stream_BytesLeft(stream, Remaining) || Needed > Remaining)
        return E_FAIL;
    // Called only once the counts are accepted, so a refused record leaves the response as it was.
    // A failure further down leaves it partly loaded. Clear keeps the codes, which are therefore
    // set after it.
    Clear();
    StatusCode = (LONG)Record[WordStatus];
    ErrorCode = (LONG)Record[WordError];
    if (Record[WordHeaderBytes] != 0) {
        CHttpMessageHeaderBuffer* Received = EnsureContentData();
        HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE, Record[WordHeaderBytes]);
        // Both are tested together, so the block has to be freed when only the header is missing.
        if (Received == NULL || Block == NULL) {
            if (Block != NULL)
                GlobalFree(Block);
            return E_OUTOFMEMORY;
        }
        Hr = Stream_ReadExact(stream, GlobalLock(Block), Record[WordHeaderBytes]);
        GlobalUnlock(Block);
        if (FAILED(Hr)) {
            GlobalFree(Block);
            return Hr;
        }
        Hr = Received->LoadFromGlobal(Block, Record[WordHeaderBytes]);
        if (FAILED(Hr))
            return Hr;
    }
    if (Record[WordBodyBytes] != 0) {
        CHttpContentData* Body = EnsureBody();
        if (Body == NULL)
            return E_OUTOFMEMORY;
        Hr = MessageRecord_ReadBody(stream, Record[WordBodyBytes], Body);
        if (FAILED(Hr))
            return Hr;
    }
    // Read last, as the description closes the record.
    return Stream_ReadWide(stream, Record[WordDescriptionChars], ErrorDescription);
}
