/*
 * Turns the bytes of a reply, in whatever pieces they arrive, into header lines and a stored body,
 * and writes a trace of the chunks. Data enters through ProcessData: until HeadersComplete it goes
 * to ProcessHeaderData, which hands what follows the blank line straight to ProcessBodyData, and
 * body bytes end in StoreContentData. A piece may stop anywhere, so ChunkLine, ChunkOutstanding
 * and ChunkTerminator carry the place in the chunk framing from one call to the next. Init must
 * run before each request, and after Fail no further piece is taken.
 */
#include "gateway/http/responsedecoder.h"
#include "gateway/base/gatewaylog.h"
#include "gateway/base/secretmask.h"
#include "lvgateway.h"

#include "support/lvsupcore.h"
#include "support/regkey.h"

#include <algorithm>
#include <cstring>

namespace {

// ChunkLine has 16 bytes: 15 characters and the terminating zero.
constexpr DWORD LineLimit = 15;

// The result is cut at 511 characters, so callers append packet data to the formatted text instead
// of passing it through here.
std::string Format(const char* format, ...)
{
    va_list Arguments;
    va_start(Arguments, format);
    char Text[512];
    vsnprintf(Text, sizeof Text, format, Arguments);
    va_end(Arguments);
    return Text;
}

// Cells past the end of the data are padded with three blanks, which keeps the character column in
// line: of 20 bytes the second row shows 4 and pads 12.
void DumpRows(int rows, const BYTE* data, DWORD length, const char* lineEnd, std::string& out)
{
    for (int Row = 0; Row < rows; Row++) {
        DWORD Offset = (DWORD)Row * 16;
        out += Format("%08X  ", Offset);
        for (DWORD i = 0; i < 16; i++)
            out += Offset + i < length ? Format("%02X ", data[Offset + i]) : "   ";
        out += " ";
        for (DWORD i = 0; i < 16 && Offset + i < length; i++) {
            BYTE c = data[Offset + i];
            // Control characters become dots, so a line end in the data cannot break the row.
            out += c < 32 || c > 127 ? '.' : (char)c;
        }
        out += lineEnd;
    }
}

// Rounds up without adding 15 first, which could wrap for a length near the top of a DWORD. 33
// bytes give 3 rows, 0 bytes none.
int RowsOf(DWORD length) { return (int)(length / 16 + (length % 16 != 0 ? 1 : 0)); }

}  // namespace

void HexDump(int rowLimit, const void* data, DWORD length, std::string& out)
{
    int Rows = RowsOf(length);
    // A limit of 0 means no limit. With 100 bytes and a limit of 4, Rows is 7 and Shown 4, so the
    // closing line tells of 3 rows and 36 bytes.
    int Shown = rowLimit != 0 && rowLimit < Rows ? rowLimit : Rows;
    DumpRows(Shown, (const BYTE*)data, length, "\n", out);
    if (Shown < Rows)
        out += Format("(%d rows, %d bytes not shown)\n", Rows - Shown, (int)(length - (DWORD)Shown * 16));
}

int HexDumpCrLf(const void* data, DWORD length, std::string& out)
{
    int Rows = RowsOf(length);
    DumpRows(Rows, (const BYTE*)data, length, "\r\n", out);
    return Rows;
}

// Each early return leaves Flags at 0, which is what keeps the trace off; the counters run either
// way.
ChunkLog::ChunkLog()
{
    WCHAR Folder[MAX_PATH];
    if (LvsupCore::GetLogFolder(Folder, MAX_PATH) == 0)
        return;
    std::u16string Path = std::u16string(Folder) + u"\\CallTrace";
    // Off without the folder. The program's name costs a look-up of its file
    // (each response makes a trace), so it is taken only when tracing is on.
    DWORD Attributes = GetFileAttributesW(Path.c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES || (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return;
    WCHAR Program[MAX_PATH];
    DWORD Length = GetModuleFileNameW(NULL, Program, MAX_PATH);
    // On a failed or truncated look-up a fixed name stands in. Otherwise folder and extension are
    // cut off and the process id added: C:\Apps\tool.exe in process 0x1A2C gives tool(PID-1A2C).
    std::u16string Name = Length != 0 && Length < MAX_PATH ? std::u16string(Program) : std::u16string(u"LVX");
    size_t Slash = Name.find_last_of(u'\\');
    if (Slash != std::u16string::npos)
        Name.erase(0, Slash + 1);
    size_t Dot = Name.find_last_of(u'.');
    if (Dot != std::u16string::npos && Dot > 0)
        Name.erase(Dot);
    WString Pid;
    Pid.Format(u"(PID-%X)", GetCurrentProcessId());
    Name += Pid.GetText();
    Path += u"\\" + Name;
    // The folder is shared by all traces of the process, so finding it there already is no
    // failure.
    if (!CreateDirectoryW(Path.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
        return;
    SYSTEMTIME Now;
    GetLocalTime(&Now);
    WString File;
    // The object's address tells apart traces that start within the same second.
    File.Format(u"%s\\LVXCHUNK-%02d%02d%02d-%p.log", Path.c_str(), Now.wHour, Now.wMinute, Now.wSecond, (void*)this);
    FileName = File.GetText();
    // Set only now that FileName is complete, because WriteText appends to that file as soon as
    // IsOn answers TRUE.
    Flags = 1;
    if (LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(u"WriteChunkingLogInHex", 0) != 0)
        Flags |= 0x10;
}

void ChunkLog::WriteText(const std::string& text)
{
    if (IsOn())
        GatewayFile_Append(FileName.c_str(), text);
}

void ChunkLog::Marker(ULONGLONG value1, ULONGLONG value2, const char* name)
{
    // Tested before Format, so that a marker costs no formatting while the trace is off.
    if (IsOn())
        WriteText(Format("\n***[Chunk-%s: Data1=0x%llX Data2=%llu]***\n", name, value1, value2));
}

void ChunkLog::Packet(DWORD length, const char* data)
{
    // Counted before the test, so the totals do not depend on the trace being on.
    TotalBytes += (int)length;
    BytesSinceChunk += (int)length;
    if (!IsOn())
        return;
    WriteText(Format("\n***[Chunk-%s: DataLen %u, ChunkCount %u, ChunkSize %llu, TotalSize %u]***\n", "NewPacket",
                     length, ChunkCount, ChunkSize, TotalBytes));
    if (Flags & 0x10)
        PacketHex(data, length, "NewPacket", 0);
    else
        PacketText(data, length);
}

void ChunkLog::PacketText(const char* data, DWORD length)
{
    // The string is built with its length, since received data has no terminating zero. Len is the
    // count received, taken before masking.
    WriteText(Format("\n***[DataStart %s: Len=%d]***\n", "NewPacket", (int)length) +
              GatewaySecret_Mask(std::string(data, length)) +
              Format("\n***[DataStop %s: Len=%d]***\n", "NewPacket", (int)length));
}

void ChunkLog::PacketHex(const char* data, DWORD length, const char* name, int rowLimit)
{
    if (!IsOn())
        return;
    std::string Text = Format("\n***[HexStart %s: Len=%d]***\n", name, (int)length);
    HexDump(rowLimit, data, length, Text);
    Text += Format("***[HexStop %s: Len=%d]***\n", name, (int)length);
    WriteText(Text);
}

// Runs for every size line parsed, the closing one of size 0 included, so ChunkCount is one higher
// than the chunks with data once the reply has ended.
void ChunkLog::NextChunk(ULONGLONG size)
{
    ChunkCount++;
    ChunkSize = size;
    BytesSinceChunk = 0;
    if (IsOn())
        WriteText(Format("\n***[Chunk-SetNextChunk: Size=%llu]***\n", size));
}

// A pair at the very start also gives 0, so callers must look at the first two characters to tell
// it from no pair. The test is i + 1 < length because length - 1 would wrap for an empty text.
DWORD FindCrLf(DWORD length, const char* text)
{
    for (DWORD i = 0; i + 1 < length; i++)
        if (text[i] == '\r' && text[i + 1] == '\n')
            return i;
    return 0;
}

// The line must end in a zero or another character that is no hexadecimal digit. "1a;name=x" gives
// 26: the semicolon ends the number and the extension is ignored. On FALSE the caller's value
// stays untouched.
BOOL ChunkSize_Parse(const char* line, ULONGLONG* out)
{
    const char* At = line;
    while (*At == ' ' || *At == '\t')
        At++;
    ULONGLONG Value = 0;
    const char* First = At;
    for (;; At++) {
        int Digit;
        if (*At >= '0' && *At <= '9')
            Digit = *At - '0';
        else if (*At >= 'a' && *At <= 'f')
            Digit = *At - 'a' + 10;
        else if (*At >= 'A' && *At <= 'F')
            Digit = *At - 'A' + 10;
        else
            break;
        // With any of the top four bits in use the next shift would lose them. The value is tested
        // and not the number of digits, so leading zeros do no harm.
        if (Value >> 60)
            return FALSE;
        Value = Value << 4 | (ULONGLONG)Digit;
    }
    if (At == First)
        return FALSE;
    *out = Value;
    return TRUE;
}

HttpResponseDecoder::HttpResponseDecoder(CHttpMessageHeader* header, CHttpContentData* body)
    : Header(header), Body(body)
{
}

// Header, Body and Trace are left as they are; the trace's counters therefore run on over several
// requests.
void HttpResponseDecoder::Init()
{
    HeadersComplete = FALSE;
    HeaderParsed = FALSE;
    ResponsePhase = 0;
    ResponseComplete = FALSE;
    ResponseFailed = FALSE;
    ReceiveCount = 0;
    LastError = S_OK;
    ChunkOutstanding = 0;
    ChunkTerminator = 0;
    // Clearing the first character is enough, as strlen decides whether part of a size line is
    // held.
    ChunkLine[0] = 0;
    HeaderBytes = 0;
    HeaderLines = 0;
    Ended = FALSE;
}

void HttpResponseDecoder::ProcessData(const char* data, DWORD length)
{
    // Trailer lines after the last chunk are not read.
    if (ResponseFailed || (ResponseComplete && HeadersComplete && Header != NULL && Header->Chunked))
        return;
    ReceiveCount += length;
    if (!HeadersComplete)
        ProcessHeaderData(data, length);
    else
        ProcessBodyData(data, length);
}

// HeaderParsed keeps a block from being parsed twice, however often this is called.
void HttpResponseDecoder::FinishHeaders()
{
    if (HeadersComplete && Header != NULL && !HeaderParsed) {
        HeaderParsed = TRUE;
        Header->Parse();
    }
}

// Meant for the moment the connection is gone. Without chunks or a known length the close is the
// regular end, so such a reply is not cut. FALSE also comes back while the header is unfinished; a
// caller has to check HeadersComplete for that.
BOOL HttpResponseDecoder::IsCut() const
{
    if (ResponseFailed)
        return TRUE;
    if (!HeadersComplete || Header == NULL || Ended)
        return FALSE;
    return Header->Chunked || Header->IsContentLengthKnown();
}

// Only sets the state; the running method has to return by itself. The trace gets the header
// counts whatever the reason.
void HttpResponseDecoder::Fail(const char* reason, HRESULT error)
{
    Trace.Marker(HeaderBytes, HeaderLines, reason);
    ResponseFailed = TRUE;
    LastError = error;
}

void HttpResponseDecoder::ProcessHeaderData(const char* data, DWORD length)
{
    if (length == 0 || Header == NULL)
        return;
    // The start of a line went to the header with the last piece, so an empty rest only ends that
    // line. After "Host: a" a piece of "\r\n" is the end of the Host line, not the blank line.
    bool Pending = Header->UnfinishedLength != 0;
    DWORD Start = 0;
    for (DWORD i = 0; i < length; i++) {
        if (data[i] != '\n')
            continue;
        // A header block is held whole until its blank line: a server
        // that never sends one is stopped at the bound.
        if (HeaderBytes + (i + 1) > HttpHeaderBytesMax || ++HeaderLines > HttpHeaderLinesMax) {
            Fail("HeaderTooLarge");
            return;
        }
        std::string Line;
        for (DWORD j = Start; j < i; j++)
            if (data[j] != '\r')
                Line += data[j];
        Start = i + 1;
        // Handed over even when empty, since that closes a line begun in the last piece.
        Header->AppendLine(Line.data(), (DWORD)Line.size(), FALSE);
        if (!Line.empty() || Pending) {
            Pending = false;
            continue;
        }
        HeadersComplete = TRUE;
        FinishHeaders();
        DWORD Status = Header->Status;
        // An interim 100 is dropped and the real reply's header expected next, possibly in this
        // same piece. For "HTTP/1.1 100 Continue" with its blank line Start is 25, so data moves
        // on by 25 bytes.
        if (Status == 100) {
            ResponsePhase = 1;
            Header->Reset();
            HeadersComplete = FALSE;
            HeaderParsed = FALSE;
            ReceiveCount = 0;
            HeaderBytes = 0;
            HeaderLines = 0;
            data += Start;
            length -= Start;
            // The loop's increment wraps this to 0, the first byte after the interim block.
            i = (DWORD)-1;
            Start = 0;
            continue;
        }
        // A reply without a body is complete here, as no body byte would come to complete it.
        if (Status == 417)
            ResponsePhase = 3;
        else if (Status == 204 || Header->ContentLength == 0)
            ResponseComplete = Ended = TRUE;
        else
            ResponsePhase = 2;
        // The piece that brings the blank line may already hold the start of the body.
        if (Start < length)
            ProcessBodyData(data + Start, length - Start);
        return;
    }
    // Added only when the piece is used up, which is why the test in the loop adds i + 1 for the
    // part of this piece read so far.
    HeaderBytes += length;
    if (HeaderBytes > HttpHeaderBytesMax) {
        Fail("HeaderTooLarge");
        return;
    }
    // The line is not finished: TRUE tells the header so, and the next piece finds it through
    // UnfinishedLength. A CR is left out, as its LF may come with the next piece.
    std::string Rest;
    for (DWORD j = Start; j < length; j++)
        if (data[j] != '\r')
            Rest += data[j];
    if (!Rest.empty())
        Header->AppendLine(Rest.data(), (DWORD)Rest.size(), TRUE);
}

void HttpResponseDecoder::StoreContentData(const char* data, DWORD length)
{
    if (Body == NULL)
        return;
    // Only a body stored in a file may grow as far as the server likes.
    bool Announced = Header != NULL && Header->IsContentLengthKnown() && Header->ContentLength > HttpReplyMemoryBytesMax;
    // Tested before the write, so a body in memory never passes the bound. An announced length
    // beyond it refuses the reply at the first body byte.
    if (Body->GetMedium() != STGMEDIUM_FILE && (Announced || Body->GetSize() + length > HttpReplyMemoryBytesMax)) {
        Fail("BodyTooLarge", HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
        return;
    }
    bool Chunked = Header != NULL && Header->Chunked;
    if (Chunked)
        Trace.Marker(Body->GetSize(), length, "StoreContentData");
    HRESULT Hr = Body->Write(data, length);
    if (FAILED(Hr)) {
        LastError = Body->LastError;
        return;
    }
    // A chunked body is not finished here: its end is the chunk of size 0, which ProcessBodyData
    // sees.
    if (!ResponseComplete && !Chunked)
        ResponseComplete = Ended = Body->IsComplete(data, length);
}

// ChunkTerminator is 0 when nothing is due, 1 when CR LF is due and -1 when the CR came and the LF
// is due. TRUE comes back only when both bytes were there and have been skipped.
BOOL HttpResponseDecoder::CheckChunkTerminator(DWORD& length, const char*& data)
{
    Trace.PacketHex(data, std::min<DWORD>(length, 64), "ChunkTerminationData", 4);
    if (length >= 2 && data[0] == '\r' && data[1] == '\n') {
        data += 2;
        length -= 2;
        ChunkTerminator = 0;
        return TRUE;
    }
    if (length == 1 && data[0] == '\r') {
        data += 1;
        length = 0;
        Trace.Marker(0, 0, "CrTerminating");
        ChunkTerminator = -1;
        return FALSE;
    }
    ChunkTerminator = 1;
    // Running out of data just means waiting for the next packet; a wrong byte breaks the framing.
    if (length != 0)
        Fail("CrLfNotFound");
    return FALSE;
}

// First settles what the last packet left open, in the order LF, chunk data, CR LF, and then reads
// whole chunks. For "5\r\nhel" and then "lo\r\n0\r\n" the first call stores 3 bytes and leaves
// ChunkOutstanding at 2; the second stores "lo", skips the CR LF and ends at the 0.
void HttpResponseDecoder::ProcessBodyData(const char* data, DWORD length)
{
    if (Header == NULL || !Header->Chunked) {
        StoreContentData(data, length);
        return;
    }
    Trace.Packet(length, data);
    if (ChunkTerminator == -1 && length >= 1) {
        if (data[0] != '\n') {
            Fail("LfTerminationMissing");
            return;
        }
        data++;
        length--;
        ChunkTerminator = 0;
        Trace.Marker(0, length, "LfTerminationDetected");
    }
    if (ChunkOutstanding != 0) {
        Trace.Marker(ChunkOutstanding, length, "ProcessMoreChunk");
        // Compared in 64 bits, since a chunk may be larger than a DWORD can tell; the smaller
        // value always fits.
        DWORD Part = (DWORD)std::min<ULONGLONG>(ChunkOutstanding, length);
        StoreContentData(data, Part);
        data += Part;
        length -= Part;
        ChunkOutstanding -= Part;
        if (ChunkOutstanding != 0) {
            Trace.Marker(ChunkOutstanding, length, "StillIncomplete");
            return;
        }
        if (!CheckChunkTerminator(length, data))
            return;
    } else if (ChunkTerminator != 0) {
        // The last packet ended exactly with the chunk's data, so its CR LF should open this one.
        if (length == 0 || !CheckChunkTerminator(length, data))
            return;
    }
    while (length > 0) {
        // The bytes of this packet up to and with the line's CR LF.
        DWORD Consumed;
        size_t Held = strlen(ChunkLine);
        if (Held != 0) {
            // Leaves room for the terminating zero. Bytes of the chunk itself may be copied along;
            // they are not lost, as only Consumed moves data on.
            DWORD Take = std::min<DWORD>(length, LineLimit - (DWORD)Held);
            memcpy(ChunkLine + Held, data, Take);
            ChunkLine[Held + Take] = 0;
            DWORD CrLf = FindCrLf((DWORD)(Held + Take), ChunkLine);
            if (CrLf == 0 && !(ChunkLine[0] == '\r' && ChunkLine[1] == '\n')) {
                // A size line (with its extension) longer than the line
                // buffer would hold the reply for ever.
                if (Held + Take == LineLimit)
                    Fail("ChunkSizeTooLong");
                return;
            }
            // Counts only the bytes taken from this packet. With "1" held and "0\r\nabc" arriving,
            // CrLf is 2 and Consumed 3, so data goes on at "abc".
            Consumed = CrLf + 2 - (DWORD)Held;
            ChunkLine[CrLf] = 0;
        } else {
            DWORD CrLf = FindCrLf(length, data);
            if (CrLf == 0 && !(length >= 2 && data[0] == '\r' && data[1] == '\n')) {
                // The line may go on in the next packet, so its start is kept.
                if (length < LineLimit) {
                    memcpy(ChunkLine, data, length);
                    ChunkLine[length] = 0;
                    return;
                }
                Fail("ChunkSizeTooLong");
                return;
            }
            if (CrLf >= LineLimit) {
                Fail("ChunkSizeTooLong");
                return;
            }
            memcpy(ChunkLine, data, CrLf);
            ChunkLine[CrLf] = 0;
            Consumed = CrLf + 2;
        }
        ULONGLONG Size = 0;
        if (!ChunkSize_Parse(ChunkLine, &Size)) {
            Fail("ChunkSizeInvalid");
            return;
        }
        Trace.NextChunk(Size);
        data += Consumed;
        length -= Consumed;
        // Without this the next size line would be joined to the one just read.
        ChunkLine[0] = 0;
        if (Size == 0) {
            Trace.Marker(0, length, "ReachedEndOfChunkedData");
            ResponseComplete = Ended = TRUE;
            return;
        }
        if (Size > length) {
            if (length != 0)
                StoreContentData(data, length);
            ChunkOutstanding = Size - length;
            Trace.Marker(ChunkOutstanding, length, "MoreChunk");
            return;
        }
        // Size is at most length here, so the cast loses nothing. When they are equal, the CR LF
        // is left for the next packet.
        StoreContentData(data, (DWORD)Size);
        data += Size;
        length -= (DWORD)Size;
        if (!CheckChunkTerminator(length, data))
            return;
    }
}
