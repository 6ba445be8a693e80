// The request line and header lines of a client request, each appended to
// the outgoing header buffer in the orders the transport relies on.
#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewaytext.h"
#include "support/httpcookie.h"

#include "support/lvsupcore.h"
#include "support/texthelpers.h"

#include <cstdarg>
#include <cstring>

namespace {

// Major number 6 in the high word, minor number 2 in the low one; it stands in when
// ProtocolVersion is 0.
constexpr DWORD DefaultProtocolVersion = 0x60002;
// With this value WriteVersionHeader writes no line and still succeeds.
constexpr DWORD NoProtocolVersion = 0xFFFFFFFF;

}  // namespace

// Formats the string table's pattern for id with the arguments and appends the result to the
// header. The pattern is loaded at run time, so the compiler cannot check the arguments: each
// caller must pass exactly the types and the order its pattern expects. A pattern that is not
// found fails the call.
BOOL CClientRequest::WriteFormatted(UINT id, ...)
{
    CHttpMessageHeaderBuffer* Outgoing = Header();
    const WCHAR* Pattern = StringTable_Get(&LvsupModuleCore.StringCache, LvsupModuleCore.ResourceModule, id);
    AString Format, Line;
    if (Outgoing == NULL || Pattern == NULL || !Format.AssignWide(Pattern))
        return FALSE;
    va_list Arguments;
    va_start(Arguments, id);
    int Made = Line.FormatV(Format.GetText(), Arguments);
    va_end(Arguments);
    return Made && AppendHeaderText(Line.GetText());
}

// The text goes in as a finished line, up to its terminating zero, so callers put the CR LF in
// themselves. NULL adds nothing and counts as success, but only when there is a header buffer.
BOOL CClientRequest::AppendHeaderText(const char* text)
{
    CHttpMessageHeaderBuffer* Outgoing = Header();
    if (Outgoing == NULL)
        return FALSE;
    if (text == NULL)
        return TRUE;
    return SUCCEEDED(Outgoing->AppendLine(text, (DWORD)strlen(text), FALSE));
}

BOOL CClientRequest::AppendCrLf()
{
    CHttpMessageHeaderBuffer* Outgoing = Header();
    return Outgoing != NULL && SUCCEEDED(Outgoing->AppendRaw("\r\n", 2));
}

// OverrideTarget alone makes the choice: when it is set, OverrideMethod and OverrideTarget replace
// Method and Path together. The version is packed with the major number in the high word, so
// 0x10001 is passed as 1 and 1.
BOOL CClientRequest::WriteRequestLine()
{
    CHttpMessageHeaderBuffer* Outgoing = Header();
    if (Outgoing == NULL)
        return FALSE;
    std::string Target =
        !OverrideTarget.IsEmpty() ? OverrideTarget.GetText() : Wide_ToNarrow(WString_Text(Path), CP_ACP);
    const char* Verb = !OverrideTarget.IsEmpty() ? OverrideMethod.GetText() : Method.GetText();
    return WriteFormatted(2515, Verb, Target.c_str(), (int)(Outgoing->Version >> 16), (int)(Outgoing->Version & 0xFFFF));
}

// Without a proxy the line names Host and Port. With one it must still name the server the URL
// points to, so both values come from the URL, and a URL that does not yield them fails the
// header.
BOOL CClientRequest::WriteHostHeader()
{
    std::u16string UrlHost;
    LONG UrlPort = Port;
    if (!Proxy.IsEmpty() && !UrlHostAndPort(UrlHost, &UrlPort))
        return FALSE;
    std::string Name = Wide_ToNarrow(Proxy.IsEmpty() ? WString_Text(Host) : (const WCHAR*)UrlHost.c_str(), CP_ACP);
    return WriteFormatted(2521, Name.c_str(), (int)(Proxy.IsEmpty() ? Port : UrlPort));
}

BOOL CClientRequest::WriteVersionHeader()
{
    if (ProtocolVersion == NoProtocolVersion)
        return TRUE;
    DWORD Version = ProtocolVersion != 0 ? ProtocolVersion : DefaultProtocolVersion;
    return WriteFormatted(2516, (unsigned)(Version >> 16), (unsigned)(Version & 0xFFFF));
}

// The text "[none]" suppresses the line, while an empty UserAgent falls back to the module's own
// resource text. Failing to load that text is an error, not a reason to leave the line out.
BOOL CClientRequest::WriteUserAgentHeader()
{
    if (UserAgent.Compare(u"[none]") == 0)
        return TRUE;
    WString Agent(WString_Text(UserAgent));
    if (Agent.IsEmpty() && !Agent.LoadModuleResourceText(2436))
        return FALSE;
    return WriteFormatted(2520, Wide_ToNarrow(WString_Text(Agent), CP_ACP).c_str());
}

BOOL CClientRequest::WriteAcceptLanguageHeader()
{
    return WriteFormatted(2518, Wide_ToNarrow(WString_Text(Language), CP_ACP).c_str());
}

BOOL CClientRequest::WriteAcceptHeader(const char* value)
{
    return WriteFormatted(2519, value != NULL ? value : Accept.GetText());
}

BOOL CClientRequest::WriteAcceptEncodingHeader()
{
    if (!AcceptCompressed)
        return TRUE;
    WString Encodings;
    if (!Encodings.LoadModuleResourceText(2533))
        return FALSE;
    return WriteFormatted(2517, Wide_ToNarrow(WString_Text(Encodings), CP_ACP).c_str());
}

BOOL CClientRequest::WriteContentEncodingHeader()
{
    CHttpMessageHeaderBuffer* Outgoing = Header();
    if (Outgoing == NULL)
        return FALSE;
    // Only a body marked as compressed announces its encoding; for any other state, leaving the
    // line out is success.
    if (Outgoing->Compression != HttpCompression_Compressed)
        return TRUE;
    return WriteFormatted(2525, Outgoing->ContentEncoding.c_str());
}

// The length as unsigned 64 bits: a signed 32-bit number would corrupt
// bodies of 2 GiB and more.
BOOL CClientRequest::WriteContentLengthHeader() { return WriteFormatted(2523, (unsigned long long)GetContentLength()); }

// A body without a known type is sent as a plain byte stream. Charset only selects the other
// pattern; the type passed to it is the same.
BOOL CClientRequest::WriteContentTypeHeader()
{
    CHttpMessageHeaderBuffer* Outgoing = Header();
    if (Outgoing == NULL)
        return FALSE;
    const char* Type = !Outgoing->ContentType.empty() ? Outgoing->ContentType.c_str() : "application/octet-stream";
    return WriteFormatted(Charset ? 2558 : 2524, Type);
}

BOOL CClientRequest::WriteConnectionHeader() { return AppendHeaderText("Connection: Keep-Alive\r\n"); }

BOOL CClientRequest::WriteExpectHeader() { return AppendHeaderText("Expect: 100-Continue\r\n"); }

std::string CClientRequest::CookieValue()
{
    CHttpMessageHeaderBuffer* Outgoing = Header();
    if (Outgoing == NULL)
        return "";
    std::string RequestPath = Wide_ToNarrow(WString_Text(Path), CP_ACP);
    std::u16string Absolute = WString_Text(Url);
    if (!Proxy.IsEmpty() && Absolute.size() >= 7 && _wcsnicmp((const WCHAR*)Absolute.c_str(), u"http://", 7) == 0) {
        WCHAR UrlPath[4096] = {};
        if (Url_Split(WString_Text(Url), NULL, NULL, UrlPath)) {
            CutAtQuery(UrlPath);
            RequestPath = Wide_ToNarrow(UrlPath, CP_ACP);
        }
    }
    std::string Value;
    HttpCookieString Cookies;
    Cookies = Outgoing->SetCookie;
    Cookies.BuildCookieHeader(Value, RequestPath.c_str());
    return Value;
}

BOOL CClientRequest::WriteCookieHeader()
{
    std::string Value = CookieValue();
    // An empty value has two causes, so the buffer is checked again: no cookie to send is success,
    // no buffer is failure.
    if (Value.empty())
        return Header() != NULL;
    return AppendHeaderText(("Cookie: " + Value + "\r\n").c_str());
}

BOOL CClientRequest::WriteExtraHeaders() { return ExtraHeaders.IsEmpty() || WriteHeaderLines(ExtraHeaders.GetText()); }

// Splits the text after each line feed and appends the pieces one at a time. A last line without a
// line feed gets CR LF added, so "A: 1\r\nB: 2" becomes "A: 1\r\n" and "B: 2\r\n". NULL or empty
// text appends nothing.
BOOL CClientRequest::WriteHeaderLines(const WCHAR* text)
{
    std::u16string Rest = text != NULL ? text : u"";
    while (!Rest.empty()) {
        size_t Feed = Rest.find(u'\n');
        std::u16string Line = Feed == std::u16string::npos ? Rest + u"\r\n" : Rest.substr(0, Feed + 1);
        Rest = Feed == std::u16string::npos ? u"" : Rest.substr(Feed + 1);
        if (!AppendHeaderText(Wide_ToNarrow((const WCHAR*)Line.c_str(), CP_ACP).c_str()))
            return FALSE;
    }
    return TRUE;
}

// Empties the header for a new build but carries the cookies and the content type across the
// reset, because later lines are made from them. The compression state is set anew from
// CompressBody.
BOOL CClientRequest::ResetHeader()
{
    CHttpMessageHeaderBuffer* Outgoing = Header();
    if (Outgoing == NULL)
        return FALSE;
    std::string Cookie = Outgoing->SetCookie;
    std::string Type = Outgoing->ContentType;
    if (FAILED(Outgoing->Reset()))
        return FALSE;
    Outgoing->SetCookie = Cookie;
    Outgoing->ContentType = Type;
    Outgoing->SetCompressed(CompressBody);
    return TRUE;
}

// Starts the header over and writes the lines that do not depend on the body. It leaves the header
// open: the cookie, content and extra lines and the closing blank line are separate calls. A
// method given here replaces Method for good and must be stored before the request line is
// written.
BOOL CClientRequest::WriteStandardHeaders(RequestTransportClient* client, const char* method, const char* accept)
{
    if (!ResetHeader())
        return FALSE;
    if (method != NULL && !Method.Assign(method))
        return FALSE;
    if (!WriteRequestLine() || !WriteHostHeader() || !WriteVersionHeader() || !WriteUserAgentHeader() ||
        !WriteAcceptLanguageHeader())
        return FALSE;
    CHttpMessageHeaderBuffer* Outgoing = Header();
    // The line is written only when the request wants to keep the connection, the header's version
    // is at least 1.1 without a close mark, and no proxy is set. Otherwise it is skipped without
    // an error.
    if (KeepAlive && Outgoing->IsKeepAlive() && Proxy.IsEmpty() && !WriteConnectionHeader())
        return FALSE;
    if (client != NULL && client->UsesContinueHandshake() && !WriteExpectHeader())
        return FALSE;
    if (client != NULL)
        client->UpdateSessionCookies(Outgoing->SetCookie);
    return WriteAcceptHeader(accept);
}

// Builds the whole header around lines supplied in MessageHeader. Those lines follow the request
// line directly, and the standard lines are then added only where the supplied text does not
// already name them. Unlike WriteStandardHeaders, it also closes the header.
HRESULT CClientRequest::WriteHeadersForRawRequest(RequestTransportClient* client)
{
    if (!ResetHeader() || !WriteRequestLine())
        return E_OUTOFMEMORY;
    if (!MessageHeader.IsEmpty() && !WriteHeaderLines(MessageHeader.GetText()))
        return E_OUTOFMEMORY;
    // Lower case lets the names below match however the supplied text spells them.
    std::string Given = Ansi_Lower(Wide_ToNarrow(WString_Text(MessageHeader), CP_ACP));
    auto Absent = [&](const char* name) { return Given.find(name) == std::string::npos; };
    // Each pair reads as "already supplied, or written now", and the first failed write stops the
    // chain. The content type is also left out when the body is empty.
    BOOL Written = (!Absent("host:") || WriteHostHeader()) && (!Absent("lumavault-version:") || WriteVersionHeader()) &&
                   (!Absent("user-agent:") || WriteUserAgentHeader()) &&
                   (!Absent("accept-language:") || WriteAcceptLanguageHeader()) &&
                   (!Absent("accept:") || WriteAcceptHeader("*/*, text/xml")) &&
                   (!Absent("expect:") || client == NULL || !client->UsesContinueHandshake() || WriteExpectHeader()) &&
                   (!Absent("cookie:") || WriteCookieHeader()) &&
                   (!Absent("content-encoding:") || WriteContentEncodingHeader()) &&
                   (!Absent("content-length:") || WriteContentLengthHeader()) &&
                   (GetContentLength() == 0 || !Absent("content-type:") || WriteContentTypeHeader());
    if (!Written)
        return E_OUTOFMEMORY;
    size_t Connection = Given.find("connection:");
    // A supplied Connection line also decides what happens to the connection itself, so the
    // request and the transport client are set to match it. For "Connection: close", the search
    // starts 11 characters in, skips the blank and finds "close", which turns KeepAlive off. Other
    // values change nothing.
    if (Connection != std::string::npos) {
        size_t Value = Given.find_first_not_of(" \t", Connection + 11);
        std::string Word = Value != std::string::npos ? Given.substr(Value) : "";
        if (Word.compare(0, 10, "keep-alive") == 0) {
            KeepAlive = TRUE;
            if (client != NULL)
                client->SetKeepConnection(TRUE);
        } else if (Word.compare(0, 5, "close") == 0) {
            KeepAlive = FALSE;
            if (client != NULL)
                client->SetKeepConnection(FALSE);
        }
    }
    return TerminateHeader() ? S_OK : E_OUTOFMEMORY;
}

BOOL CClientRequest::WriteContentHeaders(const char* contentType)
{
    CHttpMessageHeaderBuffer* Outgoing = Header();
    if (Outgoing == NULL)
        return FALSE;
    if (contentType != NULL)
        Outgoing->ContentType = contentType;
    // A request without a body store gets an empty body before the length line is written.
    if (Body() == NULL && !WriteBody("", FALSE, TRUE))
        return FALSE;
    if (!WriteContentEncodingHeader() || !WriteContentLengthHeader())
        return FALSE;
    return GetContentLength() == 0 || WriteContentTypeHeader();
}

// May be called repeatedly: a header that already contains a blank line is left as it is.
// Otherwise one CR LF is enough, since the last header line has brought its own.
BOOL CClientRequest::TerminateHeader()
{
    CHttpMessageHeaderBuffer* Outgoing = Header();
    if (Outgoing == NULL)
        return FALSE;
    char* Text = NULL;
    BOOL Ended = SUCCEEDED(Outgoing->GetTextA(&Text)) && strstr(Text, "\r\n\r\n") != NULL;
    delete[] Text;
    return Ended || AppendCrLf();
}

// Puts a new token into a header that has already been built, without writing its other lines
// again. It needs an existing header buffer and returns E_UNEXPECTED without one.
HRESULT CClientRequest::ReplaceCookieHeader(const RequestAccessData& access)
{
    CHttpMessageHeaderBuffer* Outgoing = m_content != NULL ? m_content->GetHeaderBuffer() : NULL;
    if (Outgoing == NULL)
        return E_UNEXPECTED;
    // Set before anything else, because WriteCookieHeader builds its line from it and ResetHeader
    // carries it over.
    Outgoing->SetCookie = access.AuthToken;
    char* Text = NULL;
    std::string Built;
    if (SUCCEEDED(Outgoing->GetTextA(&Text)))
        Built = Text;
    delete[] Text;
    size_t Line = Built.find("Cookie: ");
    if (Line == std::string::npos) {
        // The new line goes before the blank line that ends a built header.
        BOOL Ended = Built.find("\r\n\r\n") != std::string::npos;
        if (!WriteCookieHeader() || (Ended && !TerminateHeader()))
            return E_OUTOFMEMORY;
        return S_OK;
    }
    // "Cookie: " is 8 characters long, so only the value up to the line's CR LF is replaced.
    size_t Start = Line + 8;
    size_t End = Built.find("\r\n", Start);
    Built.replace(Start, End == std::string::npos ? std::string::npos : End - Start, access.AuthToken);
    // The edited text is a separate copy, so the buffer can be emptied and refilled with it. It
    // goes in raw because it already holds complete lines.
    if (!ResetHeader() || FAILED(Outgoing->AppendRaw(Built.data(), (DWORD)Built.size())))
        return E_OUTOFMEMORY;
    return S_OK;
}
