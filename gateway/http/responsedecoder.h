// The decoder of a connection's received bytes, in whatever pieces they
// arrive: the header phase cuts them into header lines and decides at the
// blank line what follows; the body phase stores the body, decoding the
// chunked transfer coding when the header announces it. Every socket of
// the transport holds one. Beside it the chunk trace, a file per socket
// while the log folder has a "CallTrace" folder.
#pragma once

#include "gateway/http/contentdata.h"

#include <string>

// Rows of 16 bytes: offset, bytes in hexadecimal, bytes as characters;
// with a row limit below the row count only that many rows and a line
// telling what was left out.
void HexDump(int rowLimit, const void* data, DWORD length, std::string& out);
// The same without limit and with CR LF line ends; the number of rows.
int HexDumpCrLf(const void* data, DWORD length, std::string& out);

class ChunkLog {
public:
    ChunkLog();
    ChunkLog(const ChunkLog&) = delete;
    ChunkLog& operator=(const ChunkLog&) = delete;

    void WriteText(const std::string& text);
    void Marker(ULONGLONG value1, ULONGLONG value2, const char* name);
    void Packet(DWORD length, const char* data);
    void PacketText(const char* data, DWORD length);
    void PacketHex(const char* data, DWORD length, const char* name, int rowLimit);
    // A chunk-size line was parsed.
    void NextChunk(ULONGLONG size);

    BOOL IsOn() const { return (Flags & 1) != 0; }
    const WCHAR* GetFileName() const { return FileName.c_str(); }

    DWORD Flags = 0;
    int ChunkCount = 0;
    ULONGLONG ChunkSize = 0;
    int BytesSinceChunk = 0;
    int TotalBytes = 0;
    std::u16string FileName;
};

// What one header block may hold (an interim 100 starts a new one): a
// block beyond either bound fails the reply.
constexpr DWORD HttpHeaderBytesMax = 256 * 1024;
constexpr DWORD HttpHeaderLinesMax = 1000;

class HttpResponseDecoder {
public:
    // The response's header and body store (not owned).
    HttpResponseDecoder(CHttpMessageHeader* header, CHttpContentData* body);

    // Before each request.
    void Init();
    void ProcessData(const char* data, DWORD length);
    void ProcessHeaderData(const char* data, DWORD length);
    void ProcessBodyData(const char* data, DWORD length);
    void StoreContentData(const char* data, DWORD length);
    // Consumes the CR LF that ends a chunk; TRUE when it was there.
    BOOL CheckChunkTerminator(DWORD& length, const char*& data);
    void FinishHeaders();
    // The reply failed, or ended (as the connection closed) before its
    // length or its last chunk: a reply cut short, never a success.
    BOOL IsCut() const;
    // The reply is broken, or too large for memory; nothing more is taken.
    void Fail(const char* reason, HRESULT error = HRESULT_FROM_WIN32(ERROR_INVALID_DATA));

    CHttpMessageHeader* Header;
    CHttpContentData* Body;
    BOOL HeadersComplete = FALSE;
    BOOL HeaderParsed = FALSE;
    int ResponsePhase = 0;
    // Complete, also when the connection's close ended the reply.
    BOOL ResponseComplete = FALSE;
    // The reply's own framing came to its end (its length, last chunk, or
    // the end of a body without length).
    BOOL Ended = FALSE;
    // A chunk size that is no unsigned hexadecimal number of 64 bits, broken
    // chunk framing, a header block beyond its bounds or a body in memory
    // beyond HttpReplyMemoryBytesMax fails the reply; nothing more is taken.
    BOOL ResponseFailed = FALSE;
    DWORD ReceiveCount = 0;
    HRESULT LastError = S_OK;
    ULONGLONG ChunkOutstanding = 0;
    int ChunkTerminator = 0;
    char ChunkLine[16] = {};
    DWORD HeaderBytes = 0;   // of the header block so far
    DWORD HeaderLines = 0;
    ChunkLog Trace;
};

// The index of the first CR LF pair, or 0 when there is none.
DWORD FindCrLf(DWORD length, const char* text);
// A chunk-size line's size: blanks, then hexadecimal digits up to the
// first other character, in 64 bits; FALSE without a digit, with a sign or
// on overflow.
BOOL ChunkSize_Parse(const char* line, ULONGLONG* out);
