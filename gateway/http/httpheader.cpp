/*
 * Collects the head of an HTTP message and turns it into typed fields. The base class holds the
 * fields and answers questions about them. The buffer class keeps the text with a NUL after each
 * finished line, and its Parse fills the fields; the contiguous class keeps the text as it
 * arrives. The path is Reset, then AppendLine or AppendRaw, then Parse, and LoadFromGlobal runs
 * through all of it in one call. Once LockText has been called, resetting and appending fail.
 */
#include "gateway/http/httpheader.h"

#include "support/gatewayoptions.h"
#include "support/gmttime.h"
#include "support/records/itemhandle.h"
#include "support/texthelpers.h"

#include <cctype>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr DWORD LocationOption = 0x20;
const char CompressionWord[] = "gzip";

std::string Lower(const std::string& text)
{
    std::string Out = text;
    // tolower is undefined for negative characters, hence the cast. The length stays the same, so
    // Parse can use positions found in the lowered line on the original one.
    for (char& c : Out)
        c = (char)tolower((unsigned char)c);
    return Out;
}

bool StartsNoCase(const std::string& text, const char* prefix)
{
    size_t Length = strlen(prefix);
    return text.size() >= Length && strncasecmp(text.c_str(), prefix, Length) == 0;
}

// The value after a name found at pos of a lower-cased line, past blanks.
std::string ValueAfter(const std::string& line, size_t pos, const char* name)
{
    // For "Content-Length:  42" with pos 0, At moves from 15 past two blanks to 17 and "42" is
    // returned. Blanks at the end of the line are kept.
    size_t At = pos + strlen(name);
    while (At < line.size() && (line[At] == ' ' || line[At] == '\t'))
        At++;
    return line.substr(At);
}

// The number after the last '-' of a handle text.
DWORD NumberAfterLastHyphen(const std::string& text)
{
    size_t Hyphen = text.rfind('-');
    return Hyphen == std::string::npos ? 0 : (DWORD)strtoul(text.c_str() + Hyphen + 1, NULL, 10);
}

// A value ending in ';' (trailing blanks aside) continues on the next line.
bool Continues(const std::string& value)
{
    size_t End = value.find_last_not_of(" \t");
    return End != std::string::npos && value[End] == ';';
}

// The value of lines[index] extended by the following lines without ':'.
std::string FoldedValue(const std::vector<std::string>& lines, size_t& index, std::string value)
{
    // Moves index on to the last line used, so the caller's loop does not read it again. "a=1;"
    // followed by "  b=2" becomes "a=1; b=2" and stops there, since the new end is not ';'. A line
    // with ':' is taken for the next header and ends the value.
    while (Continues(value) && index + 1 < lines.size() && lines[index + 1].find(':') == std::string::npos) {
        const std::string& Next = lines[++index];
        size_t Start = Next.find_first_not_of(" \t");
        value += " ";
        if (Start != std::string::npos)
            value += Next.substr(Start);
    }
    return value;
}

}  // namespace

// Accepts decimal digits with blanks around them and a trailing CR. A sign, another character or
// an empty text gives FALSE, and *out is then left alone.
BOOL HttpContentLength_Parse(const char* text, size_t length, ULONGLONG* out)
{
    size_t Start = 0;
    while (Start < length && (text[Start] == ' ' || text[Start] == '\t'))
        Start++;
    size_t End = length;
    while (End > Start && (text[End - 1] == ' ' || text[End - 1] == '\t' || text[End - 1] == '\r'))
        End--;
    if (Start == End)
        return FALSE;
    ULONGLONG Value = 0;
    for (size_t i = Start; i < End; i++) {
        if (text[i] < '0' || text[i] > '9')
            return FALSE;
        ULONGLONG Digit = (ULONGLONG)(text[i] - '0');
        // Tests for overflow before multiplying. With Value 1844674407370955161 the digit 5 passes
        // and gives the largest 64-bit number, while 6 lowers the limit to 1844674407370955160 and
        // is refused.
        if (Value > (~0ULL - Digit) / 10)
            return FALSE;
        Value = Value * 10 + Digit;
    }
    *out = Value;
    return TRUE;
}

// Versions are held as major << 16 | minor, so 0x10001 is HTTP/1.1. PersistentByDefault has to be
// set before Reset, which derives CloseFlag from it.
CHttpMessageHeader::CHttpMessageHeader() : Version(0x10001), PersistentByDefault(1)
{
    CHttpMessageHeader::Reset();
}

// Version and PersistentByDefault are not touched, so they carry over to the next message.
HRESULT CHttpMessageHeader::Reset()
{
    memset(&ServerDate, 0, sizeof ServerDate);
    memset(&ReceiveTime, 0, sizeof ReceiveTime);
    Status = 0;
    HandleNumber = 0;
    RenditionHandleNumber = 0;
    LineCount = 0;
    UnfinishedLength = 0;
    PackedContentLength = HttpContentLength_Unset;
    ContentLength = HttpContentLength_Unset;
    BodyKind = HttpBody_Other;
    Compression = HttpCompression_Plain;
    CloseFlag = PersistentByDefault ? 0 : 1;
    Chunked = 0;
    for (std::string* Text : {&TransferEncoding, &RequestUrl, &SetCookie, &ContentType, &ContentEncoding, &LvHandle,
                              &LvVersion, &LvError, &LvUser, &LvSchemaVersion, &LvCapabilities, &LvDomain})
        Text->clear();
    for (std::string& Text : Texts)
        Text.clear();
    ErrorCode = 0;
    return S_OK;
}

// Returns 0 without a challenge, 1 for a scheme outside the table, else the table's number. Only
// the start of the text is compared, so "NTLM abc" gives 3.
int CHttpMessageHeader::GetAuthScheme(int index) const
{
    if (index < 0 || index > 1 || Texts[index].empty())
        return 0;
    const std::string& Value = Texts[index];
    static const struct {
        const char* Word;
        int Kind;
    } Schemes[] = {{"NTLM", 3}, {"Negotiate", 5}, {"Kerberos", 4}, {"Basic", 2}, {"Digest", 6}};
    for (const auto& Scheme : Schemes)
        if (StartsNoCase(Value, Scheme.Word))
            return Scheme.Kind;
    return 1;
}

int CHttpMessageHeader::GetAuthChallenge(int index, std::string& out) const
{
    out.clear();
    if (index < 0 || index > 3 || Texts[index].empty())
        return 0;
    // The challenge is what follows the scheme word: Basic realm="x" gives realm="x". A bare
    // "NTLM" gives an empty text but still returns 1.
    size_t Blank = Texts[index].find(' ');
    if (Blank != std::string::npos)
        out = Texts[index].substr(Blank + 1);
    else if (index == HttpText_Location)
        out = Texts[index];
    return 1;
}

BOOL CHttpMessageHeader::GetBodyKind()
{
    // A kind set by Parse or by an earlier call is kept. The exact types are tested before the
    // "text/" search, because "text/xml" and "text/html" would match that too.
    if (BodyKind == HttpBody_Other && !ContentType.empty()) {
        std::string Type = Lower(ContentType);
        if (StartsNoCase(Type, "text/xml") || StartsNoCase(Type, "application/xml"))
            BodyKind = HttpBody_Xml;
        else if (StartsNoCase(Type, "text/html"))
            BodyKind = HttpBody_Html;
        else if (StartsNoCase(Type, "application/x-www-form-urlencoded"))
            BodyKind = HttpBody_Form;
        else if (StartsNoCase(Type, "multipart/x-byteranges"))
            BodyKind = HttpBody_ByteRanges;
        else if (Type.find("text/") != std::string::npos)
            BodyKind = HttpBody_Text;
    }
    return BodyKind >= HttpBody_Text && BodyKind <= HttpBody_Form;
}

void CHttpMessageHeader::SetCompressed(BOOL on)
{
    Compression = on ? HttpCompression_Compressed : HttpCompression_Plain;
    if (on)
        ContentEncoding = CompressionWord;
    else
        ContentEncoding.clear();
}

// The old length is saved before it is overwritten: 1000 packed bytes expanded to 4000 leave
// PackedContentLength 1000 and ContentLength 4000. A second call for the same message would
// replace the 1000 by 4000.
void CHttpMessageHeader::SetExpandedLength(ULONGLONG length)
{
    PackedContentLength = ContentLength;
    ContentLength = length;
    Compression = HttpCompression_Expanded;
}

DWORD CHttpMessageHeader::GetLvHandle(int* type) const
{
    if (type != NULL) {
        *type = -1;
        if (!LvHandle.empty()) {
            // The cursor holds only a pointer into Wide, so Wide has to live until the parse is
            // done.
            std::u16string Wide(LvHandle.begin(), LvHandle.end());
            HandleParseCursor Cursor = {(const WCHAR*)Wide.c_str(), FALSE, FALSE};
            int Id = 0;
            LVXITEM_StringHandle_ParseClass(Cursor, type, &Id, NULL);
        }
    }
    return HandleNumber;
}

// Compares the start of the server's error text, case included; 0 means that no entry fits. Parse
// puts the number into the login message.
int CHttpMessageHeader::GetLoginFailureKind() const
{
    static const struct {
        const char* Start;
        int Kind;
    } Kinds[] = {
        {"Lumavault session has expired, please login again.", 1},
        {"Failed password policy:", 3},
        {"Password must be changed at first login.", 2},
        {"Password is expired.", 2},
        {"Login failed ", 4},
    };
    for (const auto& Entry : Kinds)
        if (LvError.compare(0, strlen(Entry.Start), Entry.Start) == 0)
            return Entry.Kind;
    return 0;
}

DWORD CHttpMessageHeader::GetServerVersion() const
{
    // major.point.minor, an optional a or b, a build number.
    unsigned Major = 0, Point = 0, Minor = 0;
    // "10.2.7a3" gives 0x000A0007: the middle number is read only to reach the third, and scanning
    // stops at the 'a'. Fewer than three numbers give 0.
    if (sscanf(LvVersion.c_str(), "%u.%u.%u", &Major, &Point, &Minor) < 3)
        return 0;
    return (Major & 0xFFFF) << 16 | (Minor & 0xFFFF);
}

CHttpMessageHeaderBuffer::CHttpMessageHeaderBuffer(GatewayOptions* options) : m_locked(0), m_options(options)
{
    m_store.Init(1);
}

CHttpMessageHeaderBuffer::~CHttpMessageHeaderBuffer() { m_store.Free(); }

HRESULT CHttpMessageHeaderBuffer::Reset()
{
    if (m_locked)
        return E_FAIL;
    m_store.SetLength(0);
    // The bytes are cleared as well as the length, reserve included, so text of the previous
    // message does not stay in the store.
    if (m_store.Data != NULL)
        memset(m_store.Data, 0, m_store.Capacity + m_store.ReserveBytes);
    return CHttpMessageHeader::Reset();
}

// Builds a line from one or more pieces; the NUL stands for the line end. "Connec" as unfinished
// and "tion: close" as finished are stored as one line, with UnfinishedLength 6 in between and
// LineCount up by 1 at the end.
HRESULT CHttpMessageHeaderBuffer::AppendLine(const char* data, DWORD length, BOOL unfinished)
{
    if (m_locked)
        return E_FAIL;
    DWORD Bytes = length + (unfinished ? 0 : 1);
    // The old end has to be read before Extend changes the length.
    DWORD At = m_store.Length;
    if (m_store.Extend(Bytes) == NULL) {
        ErrorCode = 8;
        return E_OUTOFMEMORY;
    }
    if (length != 0)
        memcpy(m_store.Data + At, data, length);
    if (!unfinished) {
        m_store.Data[At + length] = 0;
        LineCount++;
        UnfinishedLength = 0;
    } else {
        UnfinishedLength += length;
    }
    return S_OK;
}

// Leaves LineCount and UnfinishedLength to the caller; LoadFromGlobal works them out itself.
HRESULT CHttpMessageHeaderBuffer::AppendRaw(const char* data, DWORD length)
{
    if (m_locked)
        return E_FAIL;
    if (m_store.Append(length, data) != S_OK) {
        ErrorCode = 8;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CHttpMessageHeaderBuffer::Truncate(DWORD length)
{
    if (length > m_store.Capacity)
        return E_INVALIDARG;
    m_store.SetLength(length);
    return S_OK;
}

// Returns the store itself, not a copy. The lock makes Reset and the appends fail, as they could
// move or overwrite the bytes behind the pointer.
BYTE* CHttpMessageHeaderBuffer::LockText()
{
    m_locked = 1;
    return m_store.Data;
}

// "A", NUL, "B" gives "A\r\nB": a stored NUL becomes CRLF, and an unfinished last line gets none.
// An empty stored line thus yields the blank line that closes a head.
std::string CHttpMessageHeaderBuffer::Text() const
{
    std::string Out;
    DWORD Start = 0;
    for (DWORD i = 0; i < m_store.Length; i++) {
        if (m_store.Data[i] == 0) {
            Out.append((const char*)m_store.Data + Start, i - Start);
            Out += "\r\n";
            Start = i + 1;
        }
    }
    if (Start < m_store.Length)
        Out.append((const char*)m_store.Data + Start, m_store.Length - Start);
    return Out;
}

// Hands out a new[] copy that the caller releases with delete[]. On failure *out is NULL, and an
// empty store is a failure, not an empty text.
HRESULT CHttpMessageHeaderBuffer::GetTextA(char** out)
{
    *out = NULL;
    if (m_store.Length == 0)
        return E_UNEXPECTED;
    std::string Value = Text();
    char* Copy = new (std::nothrow) char[Value.size() + 1];
    if (Copy == NULL)
        return E_OUTOFMEMORY;
    memcpy(Copy, Value.c_str(), Value.size() + 1);
    *out = Copy;
    return S_OK;
}

HRESULT CHttpMessageHeaderBuffer::GetTextW(WCHAR** out)
{
    *out = NULL;
    if (m_store.Length == 0)
        return E_UNEXPECTED;
    std::string Value = Text();
    std::u16string Wide = Narrow_ToWide(Value, CP_ACP);
    WCHAR* Copy = new (std::nothrow) WCHAR[Wide.size() + 1];
    if (Copy == NULL)
        return E_OUTOFMEMORY;
    memcpy(Copy, Wide.c_str(), (Wide.size() + 1) * sizeof(WCHAR));
    *out = Copy;
    return S_OK;
}

HRESULT CHttpMessageHeaderBuffer::GetTextBstr(BSTR* out)
{
    WCHAR* Wide = NULL;
    HRESULT Hr = GetTextW(&Wide);
    if (FAILED(Hr)) {
        *out = NULL;
        return Hr;
    }
    *out = SysAllocString(Wide);
    // The wide copy was only a step on the way; the BSTR goes to the caller, who releases it with
    // SysFreeString.
    delete[] Wide;
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT CHttpMessageHeaderBuffer::GetStream(IStream** out)
{
    *out = NULL;
    if (m_store.Length == 0)
        return E_UNEXPECTED;
    HGLOBAL Block = NULL;
    HRESULT Hr = m_store.ToHGlobal(&Block);
    if (FAILED(Hr))
        return Hr;
    // TRUE makes the stream own the block and free it on its last release, so it is freed here
    // only if no stream was made.
    Hr = CreateStreamOnHGlobal(Block, TRUE, out);
    if (FAILED(Hr))
        GlobalFree(Block);
    return Hr;
}

HRESULT CHttpMessageHeaderBuffer::SaveToStream(IStream** out, DWORD* size)
{
    *size = m_store.Length;
    return GetStream(out);
}

// Takes over the block and frees it even when the header is locked and the load fails. The length
// must not exceed the block.
HRESULT CHttpMessageHeaderBuffer::LoadFromGlobal(HGLOBAL block, DWORD length)
{
    const char* Bytes = (const char*)GlobalLock(block);
    std::string Copy(Bytes != NULL ? Bytes : "", Bytes != NULL ? length : 0);
    GlobalUnlock(block);
    GlobalFree(block);
    HRESULT Hr = Reset();
    if (FAILED(Hr))
        return Hr;
    DWORD Start = 0;
    // AppendRaw does not count lines, so it is done here, after Reset has cleared the counters.
    // "A", NUL, "BC" gives one line and UnfinishedLength 2.
    for (DWORD i = 0; i < Copy.size(); i++)
        if (Copy[i] == 0 || Copy[i] == '\n') {
            LineCount++;
            Start = i + 1;
        }
    UnfinishedLength = (DWORD)Copy.size() - Start;
    Hr = AppendRaw(Copy.data(), (DWORD)Copy.size());
    return FAILED(Hr) ? Hr : Parse();
}

HRESULT CHttpMessageHeaderBuffer::GetValue(const char* name, std::string& out)
{
    out.clear();
    size_t NameLength = strlen(name);
    if (NameLength > 127)
        return E_INVALIDARG;
    std::vector<std::string> Lines;
    std::string Whole = Text();
    for (size_t At = 0; At < Whole.size();) {
        size_t End = Whole.find("\r\n", At);
        if (End == std::string::npos)
            End = Whole.size();
        Lines.push_back(Whole.substr(At, End - At));
        At = End + 2;
    }
    for (size_t i = 0; i < Lines.size(); i++) {
        const std::string& Line = Lines[i];
        // The name is passed without ':'. The size test makes Line[NameLength] readable, and the
        // ':' test keeps "Content" from matching "Content-Type:". The first matching line wins.
        if (Line.size() > NameLength && strncasecmp(Line.c_str(), name, NameLength) == 0 && Line[NameLength] == ':') {
            out = FoldedValue(Lines, i, ValueAfter(Line, 0, std::string(name).append(":").c_str()));
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

HRESULT CHttpMessageHeaderBuffer::Parse()
{
    // The lines as received, and lower-cased for the searches.
    std::vector<std::string> Lines;
    DWORD Start = 0;
    for (DWORD i = 0; i < m_store.Length; i++)
        if (m_store.Data[i] == 0) {
            Lines.emplace_back((const char*)m_store.Data + Start, i - Start);
            Start = i + 1;
        }
    if (Start < m_store.Length)
        Lines.emplace_back((const char*)m_store.Data + Start, m_store.Length - Start);
    std::vector<std::string> Lowered;
    for (const std::string& Line : Lines)
        Lowered.push_back(Lower(Line));

    if (!Lines.empty()) {
        size_t Blank = Lines[0].find(' ');
        if (Blank != std::string::npos)
            Status = (DWORD)strtoul(Lines[0].c_str() + Blank + 1, NULL, 10);
        // In "http/1.1" the digits sit at offsets 5 and 7, giving 0x10001. The size is checked
        // first so that these positions exist.
        size_t Http = Lowered[0].find("http/");
        if (Http != std::string::npos && Http + 7 < Lowered[0].size() && isdigit((unsigned char)Lowered[0][Http + 5]) &&
            Lowered[0][Http + 6] == '.' && isdigit((unsigned char)Lowered[0][Http + 7]))
            Version = (DWORD)(Lowered[0][Http + 5] - '0') << 16 | (DWORD)strtoul(Lowered[0].c_str() + Http + 7, NULL, 10);
    }

    bool Found[32] = {};
    enum { Length, Type, Encoding, Transfer, Www, Proxy, Version_, Error, User, Schema, Capabilities, Handle,
           Rendition, Date, Connection, Location, Domain };
    for (size_t i = 1; i < Lines.size(); i++) {
        const std::string& Line = Lines[i];
        const std::string& Low = Lowered[i];
        // Match only finds; the caller sets Found. A line that fails a further test, such as a
        // date without "gmt", therefore leaves the header open for a later line.
        auto Match = [&](int which, const char* name, size_t* at) {
            if (Found[which])
                return false;
            size_t Pos = Low.find(name);
            if (Pos == std::string::npos)
                return false;
            *at = Pos;
            return true;
        };
        size_t At = 0;
        if (Match(Length, "content-length:", &At)) {
            Found[Length] = true;
            std::string Value = ValueAfter(Line, At, "content-length:");
            ULONGLONG Parsed;
            // A malformed length leaves ContentLength as it was, and since Found is already set,
            // later Content-Length lines do not count.
            if (HttpContentLength_Parse(Value.c_str(), Value.size(), &Parsed))
                ContentLength = Parsed;
        }
        if (Match(Type, "content-type:", &At)) {
            Found[Type] = true;
            ContentType = ValueAfter(Line, At, "content-type:");
            std::string Rest = Low.substr(At + 13);
            static const struct {
                const char* Word;
                int Kind;
            } Kinds[] = {{"text", 1}, {"html", 2}, {"xml", 3}, {"urlencoded", 4}, {"x-byteranges", 5}};
            // The loop has no break, so the last matching word wins and the table's order counts:
            // "text/html" matches "text", then "html", and ends as 2.
            for (const auto& Kind : Kinds)
                if (Rest.find(Kind.Word) != std::string::npos)
                    BodyKind = Kind.Kind;
        }
        if (Match(Encoding, "content-encoding:", &At)) {
            Found[Encoding] = true;
            ContentEncoding = ValueAfter(Line, At, "content-encoding:");
            Compression = Low.find(CompressionWord, At + 17) != std::string::npos ? HttpCompression_Compressed
                                                                                  : HttpCompression_Plain;
        }
        if (Match(Transfer, "transfer-encoding:", &At)) {
            Found[Transfer] = true;
            TransferEncoding = Lower(ValueAfter(Line, At, "transfer-encoding:"));
            Chunked = TransferEncoding.find("chunked") != std::string::npos ? 1 : 0;
        }
        // Cookies are gathered from all their lines: "a=1" and "b=2" become "a=1; b=2". The
        // continue skips the other searches, so a cookie's text is not mistaken for another
        // header.
        size_t CookieAt = Low.find("set-cookie:");
        if (CookieAt != std::string::npos) {
            std::string Value = FoldedValue(Lines, i, ValueAfter(Line, CookieAt, "set-cookie:"));
            if (!SetCookie.empty())
                SetCookie += "; ";
            SetCookie += Value;
            continue;
        }
        // "Negotiate" followed by "NTLM" leaves "NTLM"; a first challenge of "Negotiate" with data
        // after it stays.
        size_t WwwAt = Low.find("www-authenticate:");
        if (WwwAt != std::string::npos) {
            std::string Value = ValueAfter(Line, WwwAt, "www-authenticate:");
            // A bare "Negotiate" gives way to a later challenge.
            if (!Found[Www] || strcasecmp(Texts[HttpText_WwwAuthenticate].c_str(), "negotiate") == 0) {
                Texts[HttpText_WwwAuthenticate] = Value;
                Found[Www] = true;
            }
        }
        if (Match(Proxy, "proxy-authenticate:", &At)) {
            Found[Proxy] = true;
            Texts[HttpText_ProxyAuthenticate] = ValueAfter(Line, At, "proxy-authenticate:");
        }
        static const struct {
            int Which;
            const char* Name;
            std::string CHttpMessageHeader::*Field;
        } Server[] = {
            {Version_, "lumavault-version:", &CHttpMessageHeader::LvVersion},
            {Error, "lumavault-error:", &CHttpMessageHeader::LvError},
            {User, "lumavault-user:", &CHttpMessageHeader::LvUser},
            {Schema, "lumavault-schema-version:", &CHttpMessageHeader::LvSchemaVersion},
            {Capabilities, "lumavault-capabilities:", &CHttpMessageHeader::LvCapabilities},
            {Domain, "lumavault-domain:", &CHttpMessageHeader::LvDomain},
        };
        // A further header of this sort needs a table row and its own number in the enum, which
        // indexes Found.
        for (const auto& Value : Server)
            if (Match(Value.Which, Value.Name, &At)) {
                Found[Value.Which] = true;
                this->*Value.Field = ValueAfter(Line, At, Value.Name);
            }
        if (Match(Rendition, "lumavault-rendition-handle:", &At)) {
            Found[Rendition] = true;
            RenditionHandleNumber = NumberAfterLastHyphen(ValueAfter(Line, At, "lumavault-rendition-handle:"));
        }
        if (Match(Handle, "lumavault-handle:", &At)) {
            Found[Handle] = true;
            LvHandle = ValueAfter(Line, At, "lumavault-handle:");
            HandleNumber = NumberAfterLastHyphen(LvHandle);
        }
        if (Match(Date, "date:", &At) && Low.find("gmt", At) != std::string::npos) {
            Found[Date] = true;
            std::string Value = ValueAfter(Line, At, "date:");
            std::u16string Wide(Value.begin(), Value.end());
            LvsupGMT3 Parser(&ServerDate);
            Parser.ParseHttpDate((const WCHAR*)Wide.c_str());
        }
        if (Match(Connection, "connection:", &At)) {
            Found[Connection] = true;
            // Only raises the flag: "keep-alive" does not clear a CloseFlag that Reset set.
            if (Low.find("close", At) != std::string::npos)
                CloseFlag = 1;
        }
        // Unless the match starts the line, a blank has to stand before it, which keeps
        // "Content-Location:" out. Without an options object the header is read too.
        if ((m_options == NULL || m_options->IsOn(LocationOption)) && Match(Location, "location:", &At) &&
            (At == 0 || Low[At - 1] == ' ' || Low[At - 1] == '\t')) {
            Found[Location] = true;
            Texts[HttpText_Location] = ValueAfter(Line, At, "location:");
        }
    }

    // Comes after the loop because error, user and domain may stand on different lines in any
    // order. Kind 3, user "u" and domain "d" give " 3:u\nd"; the leading blank is where
    // GetAuthChallenge cuts, so its text starts at the digit.
    int Failure = Status == 401 ? GetLoginFailureKind() : 0;
    if (Failure != 0) {
        char Kind[16];
        snprintf(Kind, sizeof Kind, " %d:", Failure);
        Texts[HttpText_LoginMessage] = Kind + LvUser + "\n" + LvDomain;
    }
    GetSystemTime(&ReceiveTime);
    // Version keeps its earlier value when the first line names none, 0x10001 in a new object. The
    // search below is reached with a version under 1.0: "HTTP/0.9" gives 9.
    if (Version >= 0x10000)
        return S_OK;
    // No usable status line: the first number that starts the text or
    // follows a NUL, a blank or '>'.
    for (DWORD i = 0; i < m_store.Length; i++) {
        BYTE Before = i == 0 ? 0 : m_store.Data[i - 1];
        if (isdigit(m_store.Data[i]) && (i == 0 || Before == 0 || Before == ' ' || Before == '>')) {
            Status = (DWORD)strtoul((const char*)m_store.Data + i, NULL, 10);
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT CHttpMessageHeaderBufferContiguous::AppendLine(const char* data, DWORD length, BOOL unfinished)
{
    if (m_locked)
        return E_FAIL;
    // The text so far ends with the blank line that closes a head. A pair is dropped so that the
    // new line joins the head: "A: 1\r\n\r\n" and "B: 2\r\n" become "A: 1\r\nB: 2\r\n".
    if (m_store.Length > 4 && memcmp(m_store.Data + m_store.Length - 4, "\r\n\r\n", 4) == 0)
        m_store.DropTrailingPair();
    if (m_store.Append(length, data) != S_OK) {
        ErrorCode = 8;
        return E_OUTOFMEMORY;
    }
    if (!unfinished)
        LineCount++;
    // "connection: close" has 17 characters and "connection: keep-alive" with CRLF has 24, so only
    // lines of about that size are searched. A Connection line that names neither word sets
    // CloseFlag too.
    if (length >= 17 && length <= 25) {
        std::string Line = Lower(std::string(data, length));
        size_t At = Line.find("connection:");
        if (At != std::string::npos) {
            std::string Rest = Line.substr(At + 11);
            if (Rest.find("close") != std::string::npos || Rest.find("keep-alive") == std::string::npos)
                CloseFlag = 1;
        }
    }
    return S_OK;
}

// The line ends are already part of the stored text, so nothing is converted. A store without
// memory gives an empty string.
std::string CHttpMessageHeaderBufferContiguous::Text() const
{
    return std::string((const char*)m_store.Data, m_store.Data != NULL ? m_store.Length : 0);
}
