// The multipart upload client: preparing the form part, the header, and
// the steps that send the form part, the file's blocks and the closing
// boundary.
#include "gateway/client/httpclientupload.h"

#include "gateway/content/contentobject.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/client/httpclientget.h"
#include "gateway/http/httpdump.h"
#include "gateway/content/itemdescriptors.h"
#include "gateway/base/messagepump.h"
#include "gateway/http/serverresponse.h"

#include "crypt/wincrypt.h"
#include "support/lvsupcore.h"
#include "support/texthelpers.h"

#include <cstring>
#include <new>
#include <zlib.h>

namespace {

// Sends one file as a multipart POST: a form part with the fields and the file's part header, the
// file's bytes, then a closing boundary. Prepare comes first; it may swap the file for a gzip
// copy, and it fixes the boundary that m_formPart and m_suffix share. SendReq computes the lengths
// and sends header and form part, SendData sends one block per call, and SendStop sends the suffix
// and waits for the reply. The steps follow each other through PostStep, and one that finds the
// socket renegotiating posts itself again. Totals are 64-bit, capped at 2147483647 for OnTransfer.
constexpr LONG CapLong(ULONGLONG value) { return value > 2147483647ull ? 2147483647 : (LONG)value; }

const WCHAR* const PackedTypes[] = {u"application/x-zip-compressed", u"application/x-gzip", u"application/x-compress",
                                    u"application/x-tar", u"image/jpeg", u"video/mpeg"};
const WCHAR* const PackedExtensions[] = {u".zip", u".gz", u".z", u".tar", u".cab", u".jpg", u".jpeg", u".mpg", u".mpeg"};


// Clearing the caller's pointer makes a second release of the same field harmless.
void FreeText(WCHAR*& text)
{
    delete[] text;
    text = NULL;
}

BOOL IsEmptyText(const WCHAR* text) { return text == NULL || text[0] == 0; }

// The source packed as one gzip member into the target, a block at a time;
// the sizes before and after.
BOOL GzipFileInto(CMyFile& source, CMyFile& target, ULONGLONG* plainSize, ULONGLONG* packedSize)
{
    // The sizes are added to, not set, so the caller passes them in as zero.
    z_stream Z = {};
    // Window bits of 15 give the largest window, and the added 16 asks zlib for a gzip header and
    // trailer instead of the zlib ones.
    if (deflateInit2(&Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return FALSE;
    static constexpr DWORD BlockSize = 65536;
    Bytef* In = new (std::nothrow) Bytef[BlockSize];
    Bytef* Out = new (std::nothrow) Bytef[BlockSize];
    BOOL Ok = In != NULL && Out != NULL;
    int Result = Z_OK;
    while (Ok && Result != Z_STREAM_END) {
        DWORD Read = source.Read(In, BlockSize);
        if (source.GetLastErrorCode() != 0) {
            Ok = FALSE;
            break;
        }
        *plainSize += Read;
        Z.next_in = In;
        Z.avail_in = Read;
        // A read of 0 bytes is the end of the source and finishes the stream. An empty file
        // finishes on the first pass and still yields a valid gzip member.
        int Flush = Read == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full output block means deflate may hold more, so it is called again until it leaves
        // room. Only then may the input buffer be refilled.
        do {
            Z.next_out = Out;
            Z.avail_out = BlockSize;
            Result = deflate(&Z, Flush);
            DWORD Produced = BlockSize - Z.avail_out;
            if (Result == Z_STREAM_ERROR) {
                Ok = FALSE;
                break;
            }
            if (Produced != 0) {
                target.Write(Out, Produced);
                if (target.GetLastErrorCode() != 0) {
                    Ok = FALSE;
                    break;
                }
            }
            *packedSize += Produced;
        } while (Z.avail_out == 0);
    }
    deflateEnd(&Z);
    delete[] In;
    delete[] Out;
    // Reaching the end of the stream is part of success; a loop left early would have produced a
    // truncated member.
    return Ok && Result == Z_STREAM_END;
}

}  // namespace

// Sorts the caller's pairs: a non-empty content_type becomes the file's own type, and the rest
// become form fields in their given order. Returns 1, or 0 for too many pairs or no memory; after
// a failure the record may be partly filled and still needs Free.
int UploadFileRecord::FillFromProperties(const UploadProperty* list, DWORD count, UploadFileRecord* record,
                                         const WCHAR* filePath, const WCHAR** title)
{
    if (count > Upload_MaxFields)
        return 0;
    record->Filled = 1;
    for (DWORD i = 0; i < count; i++) {
        const UploadProperty& Pair = list[i];
        if (Pair.Name != NULL && wcscmp(Pair.Name, u"content_type") == 0 && !IsEmptyText(Pair.Value)) {
            delete[] record->ContentType;
            if ((record->ContentType = UploadFileRecord::CopyText(Pair.Value)) == NULL)
                return 0;
            continue;
        }
        // The title is handed back as a pointer into the caller's list, not a copy, and is still
        // sent as a field.
        if (title != NULL && Pair.Name != NULL && wcscmp(Pair.Name, u"title") == 0 && !IsEmptyText(Pair.Value))
            *title = Pair.Value;
        DWORD Slot = record->FieldCount;
        record->FieldNames[Slot] = UploadFileRecord::CopyText(Pair.Name != NULL ? Pair.Name : u"");
        record->FieldValues[Slot] = UploadFileRecord::CopyText(Pair.Value != NULL ? Pair.Value : u"");
        // Counted before the copies are checked, so that Free also reaches a slot where only one
        // of the two succeeded.
        record->FieldCount++;
        if (record->FieldNames[Slot] == NULL || record->FieldValues[Slot] == NULL)
            return 0;
    }
    // Without a given type the file's extension decides, and an unknown extension falls back to
    // application/octet-stream.
    if (record->ContentType == NULL) {
        const WCHAR* JobTicket = MimeTypeForExtension(filePath);
        record->ContentType = UploadFileRecord::CopyText(JobTicket[0] != 0 ? JobTicket : u"application/octet-stream");
        if (record->ContentType == NULL)
            return 0;
    }
    delete[] record->FilePath;
    record->FilePath = UploadFileRecord::CopyText(filePath);
    // A null path is allowed and stays NULL; only a failed copy of a real path is an error.
    return filePath == NULL || record->FilePath != NULL ? 1 : 0;
}

// Without all, the content type and file path survive while the fields and link type go. Prepare
// uses that form once the fields have been built into m_formPart.
void UploadFileRecord::Free(UploadFileRecord* record, BOOL all)
{
    FreeText(record->LinkType);
    for (DWORD i = 0; i < record->FieldCount; i++) {
        FreeText(record->FieldNames[i]);
        FreeText(record->FieldValues[i]);
    }
    record->FieldCount = 0;
    if (all) {
        FreeText(record->ContentType);
        FreeText(record->FilePath);
    }
}

// Replaces the link type that WriteHeaderStart later sends as a header line; a null text clears it
// and counts as success.
int UploadFileRecord::SetLinkTarget(const WCHAR* text, UploadFileRecord* record)
{
    delete[] record->LinkType;
    record->LinkType = UploadFileRecord::CopyText(text);
    return text == NULL || record->LinkType != NULL ? 1 : 0;
}

// Turns 8 random bytes into 16 hex digits, high half first, so the byte 0xA3 becomes "a3". FALSE
// means that no boundary was made.
BOOL MakeBoundaryText(AString& out)
{
    HCRYPTPROV Provider = 0;
    BYTE Random[8];
    if (!CryptAcquireContextW(&Provider, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return FALSE;
    BOOL Made = CryptGenRandom(Provider, sizeof Random, Random);
    CryptReleaseContext(Provider, 0);
    if (!Made)
        return FALSE;
    static const char Digits[] = "0123456789abcdef";
    char Text[17];
    for (size_t i = 0; i < sizeof Random; i++) {
        Text[2 * i] = Digits[Random[i] >> 4];
        Text[2 * i + 1] = Digits[Random[i] & 0xF];
    }
    Text[16] = 0;
    return out.Assign(Text);
}

// Escapes the three characters that would end the quoted value or the header line: a"b becomes
// a%22b. A percent sign is left as it is, so the result cannot always be turned back.
std::string PartHeaderName(const std::string& text)
{
    std::string Out;
    for (char C : text) {
        if (C == '"')
            Out += "%22";
        else if (C == '\r')
            Out += "%0D";
        else if (C == '\n')
            Out += "%0A";
        else
            Out += C;
    }
    return Out;
}

// Opens a part but leaves its header unfinished: the caller adds further lines, or the blank line
// that starts the content. A null name or fileName omits that attribute.
std::string DispositionLine(const char* boundary, const char* kind, const std::string* name, const std::string* fileName)
{
    std::string Line = std::string("--") + boundary + "\r\nContent-Disposition: " + kind;
    if (name != NULL)
        Line += "; name=\"" + PartHeaderName(*name) + "\"";
    if (fileName != NULL)
        Line += "; filename=\"" + PartHeaderName(*fileName) + "\"";
    return Line + "\r\n";
}

CHttpClientUpload::CHttpClientUpload(HttpClientOwner* owner) : CHttpClient(owner) {}

CHttpClientUpload::~CHttpClientUpload()
{
    // The file is closed before the copies are deleted, since the open file may be one of them.
    CloseFile();
    for (const std::u16string& Copy : m_compressedCopies)
        DeleteFileW(Copy.c_str());
}

// Returns 0, or a code that stops the upload before anything is sent. The order matters: the file
// name is taken before CompressFile points m_filePath at the packed copy, and the content headers
// are built after it, when m_compressed is known.
int CHttpClientUpload::Prepare(CLVAccessData* access, CGatewaySettings* settings, BOOL openFile,
                               UploadFileRecord* record)
{
    int Status = AttachUpload(access, settings);
    if (Status != 0)
        return Status;
    if (!m_filePath.Assign(record->FilePath) || !m_linkType.AssignWide(record->LinkType))
        return HttpKind_OutOfMemory;
    // The name as given: a compressed copy is sent under it.
    WString Name(Path_FileName(m_filePath.GetText()));
    BOOL NonAscii = FALSE;
    Utf8Text FileName(Name.GetText(), &NonAscii);
    // A non-ASCII file name switches the whole access to UTF-8, which then adds the charset to the
    // request's Content-Type.
    if (NonAscii && access != NULL)
        access->utf8 = TRUE;
    if (access != NULL && access->utf8)
        m_utf8Charset = TRUE;
    GatewayLog& Log = GatewayApp.Log();
    if (Log.IsEnabled())
        Log.PrintfW(u"Preprocessing upload\r\n File path: %s\r\n Tx buffer size: %d", m_filePath.GetText(),
                    (int)m_blockSize);
    if (openFile) {
        // The m_compressed test keeps a file that is already packed from being packed again.
        if (settings != NULL && settings->CompressRequestData && !m_compressed &&
            (settings->IgnoreFileTypeOnCompress || IsCompressible(record->ContentType))) {
            Status = CompressFile();
            if (Status != 0)
                return Status;
        }
        if (!OpenFile())
            return LVOSTR_E_OPENFILE;
    }
    MakeBoundary();
    if (m_boundary.IsEmpty())
        return LVOSTR_E_SYSRES;
    const char* Boundary = m_boundary.GetText();
    // With the 16-digit boundary the suffix is 26 bytes: 4 before it and 6 after. Its leading CR
    // LF ends the file's data, which has no line end of its own.
    m_suffix = std::string("\r\n--") + Boundary + "--\r\n\r\n";
    m_suffixLength = m_suffix.size();
    m_formPart += FieldParts(Boundary, record->FieldNames, record->FieldValues, record->FieldCount);
    std::string File1 = "file1", Utf8Name = FileName.GetUtf8();
    m_formPart += DispositionLine(Boundary, "form-data", &File1, &Utf8Name);
    m_formPart += ContentHeaders(record->ContentType, FALSE, m_compressed);
    if (record->Filled)
        UploadFileRecord::Free(record, FALSE);
    return 0;
}

// A transmission buffer size of 0 in the settings keeps the block size the client already has.
int CHttpClientUpload::AttachUpload(CLVAccessData* access, CGatewaySettings* settings)
{
    int Status = Attach(access, settings, NULL);
    if (Status != 0)
        return Status;
    if (access != NULL && !access->cookieText.empty())
        m_request->SetCookieText(access->cookieText.c_str());
    if (settings != NULL && settings->TransmissionBufferSize != 0)
        m_blockSize = settings->TransmissionBufferSize;
    return 0;
}

// Fields without a name are skipped. Each value chooses Latin-1 or UTF-8 by itself, so two fields
// of one form can differ in encoding; names go through the ANSI code page. A value that cannot be
// converted is sent empty.
std::string CHttpClientUpload::FieldParts(const char* boundary, WCHAR* const* names, WCHAR* const* values,
                                          DWORD count)
{
    std::string Parts;
    for (DWORD i = 0; i < count; i++) {
        if (IsEmptyText(names[i]))
            continue;
        std::string Name = Wide_ToNarrow(names[i], CP_ACP);
        FormValueText Value(values[i]);
        const char* Narrow = Value.GetNarrow();
        Parts += DispositionLine(boundary, "form-data", &Name, NULL) + "\r\n" + (Narrow != NULL ? Narrow : "") + "\r\n";
    }
    return Parts;
}

// Ends with the blank line after which the part's content starts. alwaysBinary overrides the
// IgnoreMIMEType setting; without it, a missing content type gives application/octet-stream and no
// transfer encoding line.
std::string CHttpClientUpload::ContentHeaders(const WCHAR* contentType, BOOL alwaysBinary, BOOL compressed)
{
    std::string Type, Encoding, Transfer;
    if (!alwaysBinary && m_settings != NULL && m_settings->IgnoreMIMEType) {
        Type = "application/octet-stream";
        Transfer = "binary";
    } else if (!IsEmptyText(contentType)) {
        Type = Wide_ToNarrow(contentType, CP_ACP);
        Transfer = "binary";
    } else {
        Type = "application/octet-stream";
        if (alwaysBinary)
            Transfer = "binary";
    }
    if (compressed)
        Encoding = "gzip";
    std::string Lines = "Content-Type: " + Type + "\r\n";
    if (!Encoding.empty())
        Lines += "Content-Encoding: " + Encoding + "\r\n";
    if (!Transfer.empty())
        Lines += "Content-Transfer-Encoding: " + Transfer + "\r\n";
    return Lines + "\r\n";
}

void CHttpClientUpload::MakeBoundary()
{
    // A failure leaves the boundary empty, which is what Prepare tests for.
    if (!MakeBoundaryText(m_boundary))
        m_boundary.Clear();
}

BOOL CHttpClientUpload::SetRequestBodyText(const std::string& text, ULONGLONG* length)
{
    if (!m_request->WriteBody(text.c_str(), FALSE, TRUE))
        return FALSE;
    *length = m_request->GetContentLength();
    return TRUE;
}

// Leaves the header open, so that FinishHeader can still add the authorization lines.
BOOL CHttpClientUpload::WriteHeaderStart(const char* mediaType, ULONGLONG bodySize)
{
    if (!m_request->WriteStandardHeaders(this, "POST", "*/*, text/html") || !m_request->WriteCookieHeader())
        return FALSE;
    if (!m_linkType.IsEmpty() &&
        !m_request->AppendHeaderText((std::string("Lumavault-Link-Type: ") + m_linkType.GetText() + "\r\n").c_str()))
        return FALSE;
    std::string Lines = "Content-Length: " + std::to_string(bodySize) + "\r\nContent-Type: " + mediaType +
                        (m_utf8Charset ? "; charset=UTF-8" : "") + "; boundary=" + m_boundary.GetText() + "\r\n";
    return m_request->AppendHeaderText(Lines.c_str());
}

BOOL CHttpClientUpload::FinishHeader(ULONGLONG bodySize)
{
    // Authorization lines have to go in before the header is terminated, and the length is
    // measured only after both.
    if (AddAuthorizationHeaders() < 0) {
        GatewayApp.Log().Printf("Could not obtain authentication data from SSPI");
        return FALSE;
    }
    if (!m_request->TerminateHeader())
        return FALSE;
    m_headerLength = m_request->Header()->GetLength();
    m_totalSize = m_headerLength + bodySize;
    return TRUE;
}

// Computes the sizes anew for each round. A file of 1000 bytes with a form part of 300 and a
// suffix of 26 announces 1326; an authentication round without a body announces 0.
BOOL CHttpClientUpload::BuildHeader()
{
    // This comes first because it sets m_formPartLength, which the body size below includes.
    if (!SetRequestBodyText(m_formPart, &m_formPartLength))
        return FALSE;
    BOOL Refused = FALSE;
    m_noBodyRound = CanResendAfterAuth(&Refused);
    m_bodySize = m_noBodyRound ? 0 : m_fileSize + m_suffixLength + m_formPartLength;
    return WriteHeaderStart("multipart/form-data", m_bodySize) && FinishHeader(m_bodySize);
}

void CHttpClientUpload::FailStep(int kind, int code)
{
    SetKind(kind, code);
    PostStep(HttpStep_Fail);
}

void CHttpClientUpload::FailPosition(int position, int total)
{
    GatewayApp.Log().Printf("Invalid rendition position: %d (total renditions %d)", position, total);
    FailStep(HttpKind_Transfer, LVOSTR_E_MAXELEMENTS);
}

void CHttpClientUpload::FailSend() { FailStep(HttpKind_Winsock, (int)m_socket->m_lastError); }

// Logs, dumps and sends the text. On FALSE the fail step is already posted, so the caller only has
// to stop.
BOOL CHttpClientUpload::SendProtocolText(const std::string& text)
{
    GatewayApp.Log().Write(text.c_str(), FALSE, FALSE);
    if (GatewayApp.Options().IsOn(HttpOption_Dump))
        HttpDump_AppendData(text.data(), m_dump, (DWORD)text.size(), TRUE);
    if (!m_socket->SendAll(text.data(), (DWORD)text.size())) {
        FailSend();
        return FALSE;
    }
    return TRUE;
}

// Handling messages can delete this client. When *gone comes back TRUE, the caller must return
// without touching a member; the return value is FALSE once a quit was seen.
BOOL CHttpClientUpload::DispatchPending(BOOL* gone)
{
    DeletionWatch Watch(this);
    BOOL Going = PumpMessagesUntilQuit(NULL) == 0;
    *gone = Watch.Gone();
    return Going;
}

void CHttpClientUpload::SendReq()
{
    GatewayLog& Log = GatewayApp.Log();
    if (m_socket->IsRenegotiating()) {
        PostStep(HttpStep_Send);
        return;
    }
    if (m_cancel != 0) {
        Log.Printf("SendReq canceled");
        PostStep(HttpStep_Cancel);
        return;
    }
    if (!BuildHeader()) {
        Log.Printf("SendReq failed. Could not build request data");
        PostStep(HttpStep_Cancel);
        return;
    }
    if (Log.IsEnabled())
        Log.Printf("Message size: %I64u bytes total (%I64u file, %I64u header, %I64u suffix)", m_totalSize,
                   GetFileSize(), m_headerLength + m_formPartLength, m_suffixLength);
    WriteRequestDump(m_noBodyRound);
    Log.Printf("Sending message:");
    // The counters restart here because an authentication round sends the request again from the
    // beginning.
    m_uploadSent = 0;
    m_fileBytesSent = 0;
    m_sending = TRUE;
    m_sendStart = GetTickCount();
    // What follows the form part: for a body of 1326 with a form part of 300 this is 1026, the
    // file and the suffix.
    ULONGLONG Extra = m_noBodyRound ? 0 : m_bodySize - m_formPartLength;
    int Result = SendHeader(Extra);
    if (Result == 0 && !m_noBodyRound)
        Result = SendBody(TRUE, Extra);
    // The client may no longer exist here, so not even the failure handling may run.
    if (Result == HttpSend_ClientGone)
        return;
    if (Result != 0) {
        EndFailedSend(Result);
        return;
    }
    m_uploadSent += m_headerLength + (m_noBodyRound ? 0 : m_formPartLength);
    Log.Printf("Header Sent");
    m_socket->AfterRequestSent();
    BOOL Refused = FALSE;
    BOOL Again = CanResendAfterAuth(&Refused);
    if (Refused) {
        Log.Printf("Detected ConnectionAbort.");
        return;
    }
    // Part1 goes on to the file's data; Part3 skips it and goes straight to SendStop.
    PostStep(Again && BodyWaitsForAuth() ? HttpStep_Part3 : HttpStep_Part1);
}

BOOL CHttpClientUpload::BodyWaitsForAuth()
{
    if (m_noBodyRound)
        return TRUE;
    // A body announced whole is sent whole unless the server has already
    // asked for the next round.
    CHttpMessageHeaderBuffer* Answer = m_response != NULL ? m_response->EnsureContentData() : NULL;
    return Answer != NULL && Answer->Status == 401;
}

// Sends at most one block and then posts the next step. A full block means more may follow; a
// short one ends the file. With blocks of 65536, a file of 100000 bytes takes two calls, the
// second reading 34464; a file of exactly 65536 needs a second call that reads 0.
void CHttpClientUpload::SendData()
{
    GatewayLog& Log = GatewayApp.Log();
    if (m_socket->IsRenegotiating() || m_socket->IsPumping()) {
        PostStep(HttpStep_Part1);
        return;
    }
    if (m_cancel != 0) {
        Log.Printf("SendData canceled");
        CloseFile();
        PostStep(HttpStep_Cancel);
        return;
    }
    HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE, m_blockSize);
    BYTE* Data = Block != NULL ? (BYTE*)GlobalLock(Block) : NULL;
    if (Data == NULL) {
        if (Block != NULL)
            GlobalFree(Block);
        CloseFile();
        FailStep(HttpKind_OutOfMemory, 8);
        return;
    }
    DWORD Read = m_file != NULL ? m_file->Read(Data, m_blockSize) : 0;
    int Next = 0;
    if (m_file != NULL && m_file->GetLastErrorCode() != 0) {
        // The error is read from the file before CloseFile deletes it.
        SetKind(HttpKind_ReadFile, (int)m_file->GetLastErrorCode());
        CloseFile();
        Next = HttpStep_Fail;
    } else if (Read > 0) {
        m_requestTimerStart = 0;
        if (GatewayApp.Options().IsOn(HttpOption_Dump))
            HttpDump_AppendData(Data, m_dump, Read, FALSE);
        if (!m_socket->SendAll(Data, Read)) {
            SetKind(HttpKind_Winsock, (int)m_socket->m_lastError);
            CloseFile();
            Next = HttpStep_Fail;
        } else {
            m_uploadSent += Read;
            m_fileBytesSent += Read;
            if (Log.IsEnabled())
                Log.Printf("Sending file: block=%u, sent=%I64u, status=%u", Read, m_uploadSent, (DWORD)m_kind);
            // The flag is checked again because it may have been set while the block was being
            // sent.
            if (m_cancel != 0) {
                Log.Printf("SendData canceled");
                CloseFile();
                Next = HttpStep_Cancel;
            } else {
                m_owner->OnTransfer(CapLong(m_totalSize), CapLong(m_uploadSent), &m_cancel);
            }
        }
    }
    // Freed before messages are dispatched, since the checks after that can return early.
    GlobalUnlock(Block);
    GlobalFree(Block);
    if (Next == 0) {
        BOOL Full = Read == m_blockSize;
        if (!Full)
            CloseFile();
        BOOL Gone = FALSE;
        BOOL Going = DispatchPending(&Gone);
        // The messages dispatched may have ended the exchange, and with it
        // deleted this client.
        if (Gone || !IsOpen())
            return;
        if (Full)
            Next = Going ? HttpStep_Part1 : HttpStep_Cancel;
        else
            Next = Read == 0 && !Going ? HttpStep_Cancel : m_afterFileStep;
        if (Next == HttpStep_Cancel)
            CloseFile();
    }
    PostStep(Next);
}

// In KB per second, rounded up: 1500000 bytes in 2000 ms are 750000 a second, which gives 733. The
// unsigned tick difference stays right when the counter wraps once, and an elapsed time of 0 gives
// 0 instead of a division by zero.
DWORD CHttpClientUpload::Throughput() const
{
    DWORD Elapsed = GetTickCount() - m_sendStart;
    if (Elapsed == 0)
        return 0;
    ULONGLONG PerSecond = (ULONGLONG)((double)m_uploadSent * 1000.0 / Elapsed);
    return (DWORD)((PerSecond + 1023) / 1024);
}

void CHttpClientUpload::SendStop()
{
    GatewayLog& Log = GatewayApp.Log();
    if (m_socket->IsRenegotiating()) {
        PostStep(HttpStep_Part3);
        return;
    }
    if (!m_noBodyRound) {
        Log.Write(m_suffix.c_str(), FALSE, FALSE);
        if (GatewayApp.Options().IsOn(HttpOption_Dump))
            HttpDump_AppendData(m_suffix.data(), m_dump, (DWORD)m_suffix.size(), TRUE);
    }
    m_socket->BeginTransfer();
    // A round without a body has no suffix to send and counts as sent, so it goes straight to
    // waiting for the reply.
    BOOL Sent = m_noBodyRound || m_socket->SendAll(m_suffix.data(), (DWORD)m_suffix.size());
    if (Sent) {
        m_socket->AsyncSelect(FD_READ | FD_CLOSE);
        Log.Printf("Throughput: %d KB per second\r\nFile sent. Now waiting for reply from server", (int)Throughput());
        if (!m_noBodyRound) {
            m_uploadSent += m_suffixLength;
            m_owner->OnTransfer(CapLong(m_totalSize), CapLong(m_uploadSent), &m_cancel);
        }
        m_replyWaitStart = GetTickCount();
        // A tick count of exactly 0 is moved to 1, so that a started wait never holds zero.
        if (m_replyWaitStart == 0)
            m_replyWaitStart = 1;
        StartRequestTimer();
    } else if (m_deferredCloseCount != 0) {
        Log.Printf("Handling deferred HttpClose.");
        OnClose(m_savedCloseCode);
    } else {
        FailSend();
    }
    m_sending = FALSE;
    m_request->StampDispatchedTime();
}

void CHttpClientUpload::ReconnectForAuth()
{
    // The file starts again from its first byte.
    CloseFile();
    // OpenFile has already set the error kind, so only the step is left to post.
    if (!OpenFile()) {
        PostStep(HttpStep_Fail);
        return;
    }
    CHttpClient::ReconnectForAuth();
}

// Returns 1 with m_file and m_fileSize set, or 0 with the error kind set. The new file is opened
// before the old one is closed, so a failure leaves m_file as it was.
int CHttpClientUpload::OpenFile()
{
    GatewayLog& Log = GatewayApp.Log();
    CMyFile* File = new (std::nothrow) CMyFile;
    if (File == NULL) {
        SetKind(HttpKind_OpenFile, ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    DWORD Error = 0;
    ULONGLONG Size = 0;
    if (File->Open(m_filePath.GetText(), MYFILE_READ | MYFILE_SHARE, &Error)) {
        Size = File->GetSize64();
        // A size that cannot be read counts as a failed open, because the announced Content-Length
        // depends on it.
        Error = File->GetLastErrorCode();
    }
    if (Error != 0) {
        SetKind(HttpKind_OpenFile, (int)(Error & 0xFFFF));
        Log.PrintfW(u"OS error %d. Could not open file '%s'", m_code, m_filePath.GetText());
        delete File;
        return 0;
    }
    CloseFile();
    m_file = File;
    m_fileSize = Size;
    if (Log.IsEnabled())
        Log.PrintfW(u"Opened file '%s' (%I64u bytes)", m_filePath.GetText(), m_fileSize);
    return 1;
}

void CHttpClientUpload::CloseFile()
{
    if (m_file == NULL)
        return;
    m_file->Close();
    delete m_file;
    m_file = NULL;
    GatewayApp.Log().Printf("File closed");
}

// Packs the source into the cache folder under its own name plus .gz, then points target at the
// copy. Returns 0 or LVOSTR_E_SYSRES.
int CHttpClientUpload::CompressInto(const WString& source, WString& target)
{
    GatewayLog& Log = GatewayApp.Log();
    WCHAR Cache[MAX_PATH];
    LvsupModuleCore.CopyCacheFolder(Cache, MAX_PATH);
    WString Packed;
    if (!Packed.Format(u"%s\\%s.gz", Cache, Path_FileName(source.GetText())))
        return LVOSTR_E_SYSRES;
    Log.Printf("Compressing original file");
    Log.PrintfW(u" Compressed file: %s", Packed.GetText());
    CMyFile In, Out;
    ULONGLONG PlainSize = 0, PackedSize = 0;
    BOOL Packed1 = In.Open(source.GetText(), MYFILE_READ | MYFILE_SHARE) &&
                   Out.Open(Packed.GetText(), MYFILE_CREATE | MYFILE_READ | MYFILE_WRITE) &&
                   GzipFileInto(In, Out, &PlainSize, &PackedSize);
    // Closed before the copy is deleted on failure or opened again for sending.
    Out.Close();
    if (!Packed1) {
        DeleteFileW(Packed.GetText());
        // An all-ones packed size marks the failure in the log.
        Log.LogCompression(PlainSize, ~0ull);
        return LVOSTR_E_SYSRES;
    }
    Log.LogCompression(PlainSize, PackedSize);
    // Recorded before target is assigned, so the destructor deletes the copy even if that
    // assignment fails.
    m_compressedCopies.emplace_back(Packed.GetText());
    if (!target.Assign(Packed.GetText()))
        return LVOSTR_E_SYSRES;
    m_compressed = TRUE;
    return 0;
}

BOOL CHttpClientUpload::IsCompressedCopy(const WCHAR* path) const
{
    for (const std::u16string& Copy : m_compressedCopies)
        if (path != NULL && Copy == path)
            return TRUE;
    return FALSE;
}

// The source is a separate copy of the path, because m_filePath is also the target that gets
// overwritten.
int CHttpClientUpload::CompressFile() { return CompressInto(WString(m_filePath.GetText()), m_filePath); }

// Refuses types and extensions that are already packed, ignoring case: photo.JPG is sent as it is,
// whatever content type was given.
BOOL CHttpClientUpload::IsCompressible(const WCHAR* contentType)
{
    if (contentType != NULL)
        for (const WCHAR* Type : PackedTypes)
            if (_wcsicmp(contentType, Type) == 0)
                return FALSE;
    const WCHAR* Extension = Path_FindExtension(m_filePath.GetText());
    if (Extension == NULL)
        return FALSE;
    for (const WCHAR* Packed : PackedExtensions)
        if (_wcsicmp(Extension, Packed) == 0)
            return FALSE;
    return TRUE;
}

// NULL means either a null text or no memory; callers that care test the input to tell the two
// apart. The caller frees the copy with delete[].
WCHAR* UploadFileRecord::CopyText(const WCHAR* text)
{
    if (text == NULL)
        return NULL;
    size_t Length = wcslen(text);
    WCHAR* Copy = new (std::nothrow) WCHAR[Length + 1];
    if (Copy != NULL)
        memcpy(Copy, text, (Length + 1) * sizeof(WCHAR));
    return Copy;
}
