/*
 * Holds the target, options and content of one outgoing HTTP request and exposes them as COM
 * properties. ApplyAccessData comes before SetUrl, because SetUrl reads Proxy to decide what Path,
 * Host, Scheme and Port mean. Cookie text, content type and HTTP version live in the header buffer
 * inside m_content, while caller-supplied header lines gather in MessageHeader. WriteBody fills
 * the body in the same m_content and records its final length in the header buffer. Methods that
 * need m_content check it, since its creation can fail.
 */
#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/base/persiststream.h"

#include "support/bstring.h"
#include "support/gmttime.h"
#include "support/lvsupcore.h"
#include "support/texthelpers.h"

#include <algorithm>
#include <cstring>

namespace {

// Reported by get_LvHttpProtocolVersion while ProtocolVersion is 0, so putting 0 brings this value
// back.
constexpr DWORD DefaultProtocolVersion = 0x60002;
// These two are bits of RequestAccessData::CapabilityFlags, tested in ApplyAccessData.
constexpr DWORD CapabilityOutsideLogin = 0x40;
constexpr DWORD CapabilityCompression = 0x80;
// The limits count characters without a terminator. The scheme length includes "://", and the host
// length still includes a ":port" part, because SetUrl checks it before TakePort cuts that off.
constexpr size_t LongestScheme = 39;
constexpr size_t LongestHost = 79;
constexpr size_t LongestPath = 4095;

bool StartsNoCase(const std::u16string& text, const char16_t* prefix)
{
    size_t Length = std::char_traits<char16_t>::length(prefix);
    return text.size() >= Length && _wcsnicmp((const WCHAR*)text.c_str(), (const WCHAR*)prefix, Length) == 0;
}

// scheme with "://", host up to the next "/", path from there (empty
// without one); false without "://".
bool SplitUrl(const std::u16string& url, std::u16string& scheme, std::u16string& host, std::u16string& path)
{
    size_t Mark = url.find(u"://");
    if (Mark == std::u16string::npos)
        return false;
    scheme = url.substr(0, Mark + 3);
    size_t Slash = url.find(u'/', Mark + 3);
    host = url.substr(Mark + 3, Slash == std::u16string::npos ? std::u16string::npos : Slash - Mark - 3);
    path = Slash == std::u16string::npos ? u"" : url.substr(Slash);
    return true;
}

// A port after the host's last colon overrides port and is cut off; false
// for a port that is no number from 1 to 65535.
bool TakePort(std::u16string& host, LONG* port)
{
    size_t Colon = host.rfind(u':');
    // Without a colon the caller's port stands, so callers put the default there first.
    if (Colon == std::u16string::npos)
        return true;
    std::u16string Digits = host.substr(Colon + 1);
    // At most five digits keeps the sum below at 99999 or less, well inside a LONG, before the
    // range check. A bare trailing colon as in "host:" is refused as well.
    if (Digits.empty() || Digits.size() > 5 || !std::all_of(Digits.begin(), Digits.end(), [](char16_t c) {
            return c >= u'0' && c <= u'9';
        }))
        return false;
    LONG Number = 0;
    for (char16_t c : Digits)
        Number = Number * 10 + (c - u'0');
    if (Number < 1 || Number > 65535)
        return false;
    *port = Number;
    // Host and port change only after every check has passed, so a refused port leaves both as
    // they were.
    host.resize(Colon);
    return true;
}

// A line break inside a URL or a header value would end the line it is
// written into and start another of the text's choosing.
bool HasLineBreak(const std::u16string& text) { return text.find_first_of(u"\r\n") != std::u16string::npos; }

// Expects the scheme with its "://", as SplitUrl returns it; anything but https gets 80.
LONG DefaultPort(const std::u16string& scheme) { return StartsNoCase(scheme, u"https://") ? 443 : 80; }

HRESULT Narrow(BSTR text, AString& out) { return out.AssignWide(text) ? S_OK : E_OUTOFMEMORY; }

}  // namespace

// A constructor can't return an error, so a failed creation leaves m_content NULL and shows up
// later as E_UNEXPECTED, FALSE or an empty result from the methods that need it.
CClientRequest::CClientRequest()
{
    if (SUCCEEDED(MessageContent_Create(&m_content)))
        m_content->EnsureHeaderBuffer(TRUE);
}

CClientRequest::~CClientRequest()
{
    if (m_content != NULL)
        m_content->Release();
}

BOOL CClientRequest::FindInterface(REFIID riid, void** out) { return ClientRequestBase::FindInterface(riid, out); }

HRESULT CClientRequest::FindExtraInterface(REFIID riid, void** out)
{
    return CPersistStream<CClientRequest>::Make(this, static_cast<IClientRequest*>(this), riid, out);
}

CHttpMessageHeaderBuffer* CClientRequest::Header()
{
    return m_content != NULL ? m_content->EnsureHeaderBuffer(TRUE) : NULL;
}

// S_FALSE tells that no time has been stamped yet. It still counts as success and value is set to
// 0, so a caller that needs the difference must compare with S_OK.
HRESULT CClientRequest::get_DispatchedTime(DATE* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = DispatchedTime;
    return DispatchedTime == 0 ? S_FALSE : S_OK;
}

HRESULT CClientRequest::get_url(BSTR* value) { return Bstr_CopyChecked(WString_Text(Url), value); }

HRESULT CClientRequest::get_MessageHeader(BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    // Once header text has been built, that is the answer; until then the lines set through
    // put_MessageHeader and put_Header are returned.
    CHttpMessageHeaderBuffer* Built = m_content != NULL ? m_content->GetHeaderBuffer() : NULL;
    if (Built != NULL && Built->GetLength() != 0)
        return Built->GetTextBstr(value);
    return Bstr_CopyChecked(WString_Text(MessageHeader), value);
}

HRESULT CClientRequest::put_MessageHeader(BSTR value)
{
    size_t Length = value != NULL ? wcslen(value) : 0;
    if (!MessageHeader.Assign(value))
        return E_OUTOFMEMORY;
    // Ends the text with a line break so that put_Header can append its line straight after it:
    // "A: 1" is stored as "A: 1\r\n", while text already ending in a line feed is kept as it is.
    // NULL and empty text get no break.
    if (Length != 0 && value[Length - 1] != u'\n' && !MessageHeader.Append(u"\r\n"))
        return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT CClientRequest::get_Action(BSTR* value) { return Bstr_CopyChecked(WString_Text(Action), value); }

HRESULT CClientRequest::get_Parameters(BSTR* value) { return Bstr_CopyChecked(WString_Text(Parameters), value); }

HRESULT CClientRequest::get_ActionId(LVX_CMDID* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = (LVX_CMDID)ActionId;
    return S_OK;
}

HRESULT CClientRequest::get_Method(BSTR* value) { return Ansi_ToBstr(Method.GetText(), value); }

HRESULT CClientRequest::put_Method(BSTR value) { return Narrow(value, Method); }

HRESULT CClientRequest::get_RequestURI(BSTR* value) { return Bstr_CopyChecked(WString_Text(Path), value); }

// Replaces Path alone; Host, Port and Scheme still come from the last SetUrl, and the next
// successful SetUrl overwrites this value.
HRESULT CClientRequest::put_RequestURI(BSTR value) { return Path.Assign(value) ? S_OK : E_OUTOFMEMORY; }

// The member pointer selects which text of the header buffer is read, so content type and cookie
// share one path. Reading goes through Header() and may therefore create the buffer.
HRESULT CClientRequest::GetHeaderText(std::string CHttpMessageHeader::*field, BSTR* value)
{
    CHttpMessageHeaderBuffer* Outgoing = Header();
    if (Outgoing == NULL)
        return E_UNEXPECTED;
    return Ansi_ToBstr(Outgoing->*field, value);
}

HRESULT CClientRequest::PutHeaderText(std::string CHttpMessageHeader::*field, BSTR value)
{
    CHttpMessageHeaderBuffer* Outgoing = Header();
    if (Outgoing == NULL)
        return E_UNEXPECTED;
    // Narrowed into a local first, so a failed conversion leaves the old header text in place.
    AString Text;
    HRESULT Hr = Narrow(value, Text);
    if (SUCCEEDED(Hr))
        Outgoing->*field = Text.GetText();
    return Hr;
}

HRESULT CClientRequest::get_ContentType(BSTR* value) { return GetHeaderText(&CHttpMessageHeader::ContentType, value); }

HRESULT CClientRequest::put_ContentType(BSTR value)
{
    HRESULT Hr = PutHeaderText(&CHttpMessageHeader::ContentType, value);
    if (SUCCEEDED(Hr)) {
        // The new type makes the former body kind stale, so it is set back to HttpBody_Other
        // before GetBodyKind is called. Header() needs no check here, since PutHeaderText succeeds
        // only with a buffer.
        Header()->BodyKind = HttpBody_Other;
        Header()->GetBodyKind();
    }
    return Hr;
}

HRESULT CClientRequest::get_ContentData(IDispatch** value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    if (m_content == NULL)
        return E_UNEXPECTED;
    // QueryInterface adds a reference, which the caller must release.
    return m_content->QueryInterface(IID_IDispatch, (void**)value);
}

HRESULT CClientRequest::get_Cookie(BSTR* value) { return GetHeaderText(&CHttpMessageHeader::SetCookie, value); }

HRESULT CClientRequest::put_Cookie(BSTR value) { return PutHeaderText(&CHttpMessageHeader::SetCookie, value); }

// Version packs major in the high and minor in the low 16 bits: 0x10001 reads as major 1, minor 1.
HRESULT CClientRequest::GetVersionHalf(BOOL major, LONG* value)
{
    CHttpMessageHeaderBuffer* Outgoing = Header();
    if (value == NULL)
        return E_POINTER;
    if (Outgoing == NULL)
        return E_UNEXPECTED;
    *value = (LONG)(major ? Outgoing->Version >> 16 : Outgoing->Version & 0xFFFF);
    return S_OK;
}

// Replaces one half, keeps the other and checks the combined version, so only 1.0 and 1.1 can be
// stored. With 0x10001 in place, minor 0 gives 0x10000 and is taken; minor 2 gives 0x10002 and
// fails, leaving Version unchanged.
HRESULT CClientRequest::PutVersionHalf(BOOL major, LONG value)
{
    CHttpMessageHeaderBuffer* Outgoing = Header();
    if (Outgoing == NULL)
        return E_UNEXPECTED;
    DWORD Half = (DWORD)value & 0xFFFF;
    DWORD Version = major ? Half << 16 | (Outgoing->Version & 0xFFFF) : (Outgoing->Version & 0xFFFF0000) | Half;
    // The first test looks at the bits that the mask for Half dropped. Without it a minor of
    // 0x10001 would be cut to 1 and accepted.
    if (((DWORD)value & ~0xFFFFu) != 0 || (Version != 0x10000 && Version != 0x10001))
        return E_FAIL;
    Outgoing->Version = Version;
    return S_OK;
}

HRESULT CClientRequest::get_HTTPVersionMajor(LONG* value) { return GetVersionHalf(TRUE, value); }

HRESULT CClientRequest::get_HTTPVersionMinor(LONG* value) { return GetVersionHalf(FALSE, value); }

HRESULT CClientRequest::put_HTTPVersionMajor(LONG value) { return PutVersionHalf(TRUE, value); }

HRESULT CClientRequest::put_HTTPVersionMinor(LONG value) { return PutVersionHalf(FALSE, value); }

HRESULT CClientRequest::get_Header(BSTR Name, VARIANT* value)
{
    if (value == NULL)
        return E_POINTER;
    // Makes value an empty VARIANT first, so the error returns below leave the caller something
    // valid to clear.
    VariantInit(value);
    AString NameText, HeaderText;
    if (!NameText.AssignWide(Name) || !HeaderText.AssignWide(WString_Text(MessageHeader)))
        return E_OUTOFMEMORY;
    std::string Whole = HeaderText.GetText();
    std::string Lowered = Ansi_Lower(Whole);
    std::string Wanted = Ansi_Lower(NameText.GetText());
    // An empty name would be found at position 0 of whatever text there is, so it is refused
    // before the search.
    if (Wanted.empty())
        return E_INVALIDARG;
    size_t At = Lowered.find(Wanted);
    if (At == std::string::npos)
        At = Whole.find(NameText.GetText());
    if (At == std::string::npos)
        return E_INVALIDARG;
    size_t End = Lowered.find_first_of("\r\n", At);
    std::string Line = End == std::string::npos ? "" : Lowered.substr(At, End - At);
    WString Wide(Line.c_str());
    return ComError_Guard([&] {
        Variant_SetBstr(value, WString_Text(Wide));
        return S_OK;
    });
}

// Turns value into text according to its type and appends "Name: value" as one line to
// MessageHeader. Earlier lines of the same name stay, so a second put adds a line and doesn't
// replace the first. Types other than the four handled here give E_INVALIDARG.
HRESULT CClientRequest::put_Header(BSTR Name, VARIANT value)
{
    static const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The Depth header of WebDAV spells unlimited depth as "infinity", so -1 is translated for
    // that name only.
    bool Depth = Name != NULL && _wcsicmp(Name, u"Depth") == 0;
    AString Text;
    switch (value.vt) {
    case VT_I2:
        if (Depth && value.iVal == -1 ? !Text.Assign("infinity") : !Text.Format("%d", value.iVal))
            return E_OUTOFMEMORY;
        break;
    case VT_I4:
        // 65535 is -1 read as an unsigned 16-bit number, so in a 32-bit value both forms mean
        // infinity.
        if (Depth && (value.lVal == -1 || value.lVal == 65535) ? !Text.Assign("infinity")
                                                               : !Text.Format("%d", (int)value.lVal))
            return E_OUTOFMEMORY;
        break;
    case VT_DATE: {
        SYSTEMTIME Local;
        if (!VariantTimeToSystemTime(value.date, &Local))
            return E_INVALIDARG;
        LvsupGMT Time;
        // The weekday has to be worked out for the UTC date, which can differ from the local one:
        // Sunday 23:30 at five hours behind UTC is Monday 04:30 GMT.
        if (!Time.SetLocal(&Local) || !Time.ComputeDayOfWeek())
            return E_INVALIDARG;
        const SYSTEMTIME& Utc = Time.UtcTime;
        // Writes the HTTP date form with English names from the tables, independent of the user's
        // locale. wMonth counts from 1, so January gives (1 + 11) % 12 = 0 and December 23 % 12 =
        // 11.
        if (!Text.Format("%s, %2.2d %s %d %2.2d:%2.2d:%2.2d GMT", Days[Utc.wDayOfWeek % 7], Utc.wDay,
                         Months[(Utc.wMonth + 11) % 12], Utc.wYear, Utc.wHour, Utc.wMinute, Utc.wSecond))
            return E_OUTOFMEMORY;
        break;
    }
    case VT_BSTR:
        if (!Text.AssignWide(value.bstrVal))
            return E_OUTOFMEMORY;
        break;
    default:
        return E_INVALIDARG;
    }
    WString Value(Text.GetText());
    // Checked after the conversion, so all value types pass through the same test, and before the
    // first Append, so a refused header leaves MessageHeader untouched.
    if (HasLineBreak(Name != NULL ? Name : u"") || HasLineBreak(WString_Text(Value)))
        return E_INVALIDARG;
    if (!MessageHeader.Append(Name != NULL ? Name : u"") || !MessageHeader.Append(u": ") ||
        !MessageHeader.Append(WString_Text(Value)) || !MessageHeader.Append(u"\r\n"))
        return E_OUTOFMEMORY;
    return S_OK;
}

// Frees only what m_content holds. The object itself stays, so Header() can make a buffer again,
// and the URL, MessageHeader and the other members keep their values.
HRESULT CClientRequest::Clear()
{
    if (m_content != NULL)
        m_content->FreeBuffers();
    return S_OK;
}

HRESULT CClientRequest::get_Broker(VARIANT* value) { return value == NULL ? E_POINTER : E_NOTIMPL; }

HRESULT CClientRequest::put_Broker(VARIANT value) { return E_NOTIMPL; }

HRESULT CClientRequest::get_LvHttpProtocolVersion(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = (LONG)(ProtocolVersion != 0 ? ProtocolVersion : DefaultProtocolVersion);
    return S_OK;
}

HRESULT CClientRequest::put_LvHttpProtocolVersion(LONG value)
{
    ProtocolVersion = (DWORD)value;
    return S_OK;
}

HRESULT CClientRequest::get_UserAgent(BSTR* value)
{
    // The resource text is loaded on each call and not stored, so UserAgent stays empty until a
    // caller sets one.
    if (!UserAgent.IsEmpty())
        return Bstr_CopyChecked(UserAgent.GetText(), value);
    WString BuiltIn;
    BuiltIn.LoadModuleResourceText(2436);
    return Bstr_CopyChecked(WString_Text(BuiltIn), value);
}

HRESULT CClientRequest::put_UserAgent(BSTR value) { return UserAgent.Assign(value) ? S_OK : E_OUTOFMEMORY; }

// Copies login cookie, proxy, compression, login and language choices from the connection. The
// proxy, compression, login and charset members are only switched on or replaced here, never
// reset, so values set earlier survive when access doesn't mention them.
void CClientRequest::ApplyAccessData(const RequestAccessData& access, CGatewaySettings* settings)
{
    SetCookieText(access.AuthToken.c_str());
    if (!access.ProxyAddress.empty())
        Proxy.Assign((const WCHAR*)access.ProxyAddress.c_str());
    // Compression needs both sides: the capability bit has to be present and the matching setting
    // on, separately for request and response.
    if (access.CapabilityFlags & CapabilityCompression) {
        if (settings->CompressRequestData)
            CompressBody = 1;
        if (settings->CompressResponseData)
            AcceptCompressed = 1;
    }
    if (access.CapabilityFlags & CapabilityOutsideLogin) {
        LoginMode = TRUE;
        // The kind sits in bits 8 to 11: flags of 0x340 have the 0x40 bit set and give LoginKind
        // 3.
        LoginKind = (access.CapabilityFlags >> 8) & 0xF;
    }
    if (access.Utf8)
        Charset = TRUE;
    std::u16string Locale = access.DefaultLocale;
    // Language tags in HTTP use a hyphen, so "de_DE" becomes "de-DE". The fallback from the
    // settings is used as it stands.
    std::replace(Locale.begin(), Locale.end(), u'_', u'-');
    if (Locale.empty())
        Language.Assign(WString_Text(settings->LanguageTag));
    else
        Language.Assign((const WCHAR*)Locale.c_str());
    KeepAlive = settings->CanKeepAlive != 0;
    Accept.Assign("*/*");
}

// Works out where to connect and what to request. Without a proxy both come from the URL; with
// one, Scheme, Host and Port describe the proxy. Url is stored before the checks, so after a
// failed check it holds the new text while Path, Host, Scheme and Port still belong to the
// previous URL.
HRESULT CClientRequest::SetUrl(const WCHAR* url)
{
    if (!Url.Assign(url))
        return E_OUTOFMEMORY;
    std::u16string Text = WString_Text(Url);
    if (HasLineBreak(Text))
        return E_INVALIDARG;
    // Follows the URL's own scheme, even when a proxy supplies Scheme.
    Secure = StartsNoCase(Text, u"https://");
    std::u16string UrlScheme, UrlHost, UrlPath;
    bool Split = SplitUrl(Text, UrlScheme, UrlHost, UrlPath);
    std::u16string NewScheme, NewHost, NewPath;
    LONG NewPort = 0;
    if (Proxy.IsEmpty()) {
        if (!Split)
            return E_FAIL;
        if (UrlScheme.size() > LongestScheme || UrlHost.size() > LongestHost)
            return E_INVALIDARG;
        NewScheme = UrlScheme;
        NewHost = UrlHost;
        NewPath = UrlPath;
        NewPort = DefaultPort(UrlScheme);
    } else {
        // A proxy needs the complete URL in the request line of a plain http request to know the
        // target. Other schemes send just the path.
        if (StartsNoCase(Text, u"http://"))
            NewPath = Text;
        else if (Split)
            NewPath = UrlPath;
        else
            return E_INVALIDARG;
        std::u16string ProxyPath;
        if (!SplitUrl(WString_Text(Proxy), NewScheme, NewHost, ProxyPath))
            return E_FAIL;
        if (NewScheme.size() > LongestScheme || NewHost.size() > LongestHost)
            return E_INVALIDARG;
        NewPort = 8000;
    }
    // The path limit covers the complete URL when that is what goes to a proxy.
    if (NewPath.size() > LongestPath || !TakePort(NewHost, &NewPort))
        return E_INVALIDARG;
    if (!Path.Assign((const WCHAR*)NewPath.c_str()) || !Host.Assign((const WCHAR*)NewHost.c_str()) ||
        !Scheme.Assign((const WCHAR*)NewScheme.c_str()))
        return E_OUTOFMEMORY;
    Port = NewPort;
    return S_OK;
}

// Reads Url again because Host and Port may describe the proxy. A FALSE return can still have
// changed host and port, so callers must not use them then.
BOOL CClientRequest::UrlHostAndPort(std::u16string& host, LONG* port)
{
    std::u16string UrlScheme, UrlPath;
    if (!SplitUrl(WString_Text(Url), UrlScheme, host, UrlPath))
        return FALSE;
    *port = DefaultPort(UrlScheme);
    return TakePort(host, port);
}

void CClientRequest::SetAction(LONG id, const WCHAR* text)
{
    ActionId = id;
    Action.Assign(text);
}

// The text is read back through get_Parameters. An id of 0x1A with 2 reconnects and name "x" gives
// "ID=0000001A, RECONNECTS=2, NAME=x".
void CClientRequest::SetTraceName(const WCHAR* name, DWORD id, int reconnects)
{
    Parameters.Format(u"ID=%08X, RECONNECTS=%d, NAME=%s", id, reconnects, name != NULL ? name : u"");
}

void CClientRequest::SetExtraHeaders(const WCHAR* text) { ExtraHeaders.Assign(text); }

void CClientRequest::AddExtraHeader(const WCHAR* line)
{
    // The break goes between lines and not after the last one, unlike MessageHeader, where each
    // line put there ends with its own.
    if (!ExtraHeaders.IsEmpty())
        ExtraHeaders.Append(u"\r\n");
    ExtraHeaders.Append(line);
}

// Writes the same field that put_Cookie sets, so the later call wins. NULL clears the text.
void CClientRequest::SetCookieText(const char* text)
{
    CHttpMessageHeaderBuffer* Outgoing = Header();
    if (Outgoing != NULL)
        Outgoing->SetCookie = text != NULL ? text : "";
}

// Stores local time, not UTC; if the conversion fails, the earlier stamp stays.
HRESULT CClientRequest::StampDispatchedTime()
{
    SYSTEMTIME Now;
    GetLocalTime(&Now);
    DATE When = 0;
    if (!SystemTimeToVariantTime(&Now, &When))
        return E_FAIL;
    DispatchedTime = When;
    return S_OK;
}

// An OverrideMethod of exactly "GET" reports 0 even when a body is present.
ULONGLONG CClientRequest::GetContentLength()
{
    CHttpContentData* Content = Body();
    if (Content == NULL || (!OverrideMethod.IsEmpty() && strcmp(OverrideMethod.GetText(), "GET") == 0))
        return 0;
    return Content->GetSize();
}

// Replaces the body with text, an optional line break and optional compression. The order matters:
// all bytes must be written before Compress, and the length is taken after it, so that
// ContentLength matches what is sent. NULL text is an empty body, or 2 bytes with lineEnd.
BOOL CClientRequest::WriteBody(const char* text, BOOL lineEnd, BOOL noCompression)
{
    CHttpMessageHeaderBuffer* Outgoing = Header();
    CHttpContentData* Content = m_content != NULL ? m_content->EnsureBody(FALSE) : NULL;
    if (Outgoing == NULL || Content == NULL)
        return FALSE;
    Content->Reset();
    size_t Length = text != NULL ? strlen(text) : 0;
    if (Length != 0 && FAILED(Content->Write(text, (DWORD)Length)))
        return FALSE;
    if (lineEnd && FAILED(Content->Write("\r\n", 2)))
        return FALSE;
    // Clears the member itself, so compression stays off for later bodies too until something sets
    // it again.
    if (noCompression)
        CompressBody = 0;
    // Told in both cases, so a flag left from an earlier compressed body doesn't describe a plain
    // one.
    Outgoing->SetCompressed(CompressBody);
    if (CompressBody && FAILED(Content->Compress()))
        return FALSE;
    // Uncompressed, "abc" with lineEnd gives 5.
    Outgoing->ContentLength = Content->GetSize();
    return TRUE;
}
