// The multipart upload client: one local file and its form fields sent as
// a multipart/form-data POST. The form part goes out as the request body,
// the file block by block (one step per block, the thread's messages
// dispatched between them), then the closing boundary. The bulk and the
// multi-rendition clients derive from it and reuse its block sending, its
// closing step and its file handling.
//
// Sizes, Content-Length and the byte counts are 64-bit; the owner's
// progress figures are capped at 2,147,483,647 as its interface takes them.
#pragma once

#include "gateway/client/httpclient.h"

#include "support/narrowstring.h"
#include "support/fileutil.h"
#include "support/wstring.h"

#include <string>
#include <vector>

constexpr DWORD Upload_MaxFields = 512;
constexpr DWORD Upload_DefaultBlockSize = 32768;

// One (name, value) pair of an upload's property list.
struct UploadProperty {
    const WCHAR* Name;
    const WCHAR* Value;
};

// What the upload request hands to Prepare: the form fields, the file and
// its content type, and what the bulk client reads of the item.
struct UploadFileRecord {
    DWORD Filled = 0;
    DWORD FieldCount = 0;
    WCHAR* FieldNames[Upload_MaxFields] = {};
    WCHAR* FieldValues[Upload_MaxFields] = {};
    WCHAR* FilePath = NULL;
    WCHAR* ContentType = NULL;
    DWORD ObjectType = 0;
    DWORD ClassNumber = 0;
    DWORD AttachmentKind = 0;
    WCHAR* LinkType = NULL;

    // The pairs copied as fields, a non-empty "content_type" taken as the
    // content type instead; *title (when asked) the last non-empty "title".
    // 1, or 0 when a copy fails or the list has more than 512 pairs.
    static int FillFromProperties(const UploadProperty* list, DWORD count, UploadFileRecord* record,
                                  const WCHAR* filePath, const WCHAR** title);
    // The link type, names and values; with all the content type and path.
    static void Free(UploadFileRecord* record, BOOL all);
    static int SetLinkTarget(const WCHAR* text, UploadFileRecord* record);
    // A copy of a text for a record to own (delete[]); NULL for NULL or
    // when memory is short.
    static WCHAR* CopyText(const WCHAR* text);
};

// A boundary of 16 lower-case hexadecimal digits from the system's random
// source; FALSE when none could be had.
BOOL MakeBoundaryText(AString& out);
// A name or file name as a part header carries it: quote, CR and LF
// written %22, %0D and %0A, as the server reads them back.
std::string PartHeaderName(const std::string& text);
// A part's opening line and its Content-Disposition line with the name and
// file name, when given, escaped as above.
std::string DispositionLine(const char* boundary, const char* kind, const std::string* name,
                            const std::string* fileName);

class CHttpClientUpload : public CHttpClient {
public:
    explicit CHttpClientUpload(HttpClientOwner* owner);
    ~CHttpClientUpload() override;

    void SendReq() override;
    void SendPart1() final { SendData(); }
    void SendPart2() final { SendNextPart(); }
    void SendPart3() final { SendStop(); }
    void ReconnectForAuth() override;

    // 0; 5 the cookie text could not be stored; -202 the form part could
    // not be built; -210 the file could not be opened; the compression's
    // or Attach's status.
    virtual int Prepare(CLVAccessData* access, CGatewaySettings* settings, BOOL openFile, UploadFileRecord* record);
    virtual BOOL BuildHeader();
    virtual void MakeBoundary();

    int OpenFile();
    void CloseFile();
    ULONGLONG GetFileSize() const { return m_noBodyRound ? 0 : m_fileSize; }
    int CompressFile();
    BOOL IsCompressible(const WCHAR* contentType);
    // The file packed into the Cache folder as "<name>.gz", a copy this
    // client deletes; target names it. 0 or -202.
    int CompressInto(const WString& source, WString& target);
    // Whether the path names a gzip copy this client made: each file part
    // says gzip only for its own file.
    BOOL IsCompressedCopy(const WCHAR* path) const;
    // The kilobytes per second of what was sent since the send began.
    DWORD Throughput() const;

    const AString& GetBoundary() const { return m_boundary; }
    BOOL IsCompressed() const { return m_compressed; }
    const WString& GetFilePath() const { return m_filePath; }

protected:
    virtual void SendData();
    virtual void SendNextPart() {}
    virtual void SendStop();
    // The common head of BuildHeader: standard lines, Cookie, then the
    // body's length and type; the sessions' lines and the end follow in
    // FinishHeader.
    BOOL WriteHeaderStart(const char* contentType, ULONGLONG bodySize);
    BOOL FinishHeader(ULONGLONG bodySize);
    // The text sent as the body: the request's body store replaced, no
    // line end, no compression; its length, or FALSE.
    BOOL SetRequestBodyText(const std::string& text, ULONGLONG* length);
    // Attach, the access data's cookie text and the block size.
    int AttachUpload(CLVAccessData* access, CGatewaySettings* settings);
    // The form-data parts of the fields with a name.
    static std::string FieldParts(const char* boundary, WCHAR* const* names, WCHAR* const* values, DWORD count);
    // The Content-Type, Content-Encoding and Content-Transfer-Encoding
    // lines of a file part and its empty line.
    std::string ContentHeaders(const WCHAR* contentType, BOOL alwaysBinary, BOOL compressed);
    // After the header went out: the body waits for another authentication
    // round (only when it was held back, or the server already asked).
    BOOL BodyWaitsForAuth();
    // Pending messages dispatched; FALSE when a quit or end-session came.
    // *gone: they deleted this client, which the caller then leaves alone.
    BOOL DispatchPending(BOOL* gone);
    // A failed send of protocol text: kind 14 with the socket's error.
    void FailSend();
    void FailStep(int kind, int code);
    // Moving to a part outside the list: kind 16, -503.
    void FailPosition(int position, int total);
    BOOL SendProtocolText(const std::string& text);

    CMyFile* m_file = NULL;
    DWORD m_headerLength = 0;
    ULONGLONG m_bodySize = 0;
    ULONGLONG m_formPartLength = 0;
    ULONGLONG m_suffixLength = 0;
    ULONGLONG m_fileBytesSent = 0;
    ULONGLONG m_fileSize = 0;
    BOOL m_compressed = FALSE;
    DWORD m_sendStart = 0;
    DWORD m_replyWaitStart = 0;
    DWORD m_blockSize = Upload_DefaultBlockSize;
    WString m_filePath;
    AString m_boundary;
    std::string m_suffix;
    std::string m_formPart;
    BOOL m_noBodyRound = FALSE;
    AString m_linkType;
    BOOL m_utf8Charset = FALSE;
    int m_afterFileStep = HttpStep_Part3;
    // The message's whole size and what of it went out.
    ULONGLONG m_totalSize = 0;
    ULONGLONG m_uploadSent = 0;
    // The .gz copies this client made, deleted with it.
    std::vector<std::u16string> m_compressedCopies;
};
