// The GET and POST builders: each writes the request's lines in its own
// order, then hands over to the common SendReq.
#include "gateway/client/httpclientget.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"

#include "support/texthelpers.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// Builds the GET and POST requests as chains of header writes that stop at the first failure, and
// gives the outcome to SendBuilt, which either starts the common send or posts the fail step. The
// POST classes share one SendReq and differ through the virtual BuildHeaders and SetBody. XML
// bodies pass through FormValueText, which picks Latin-1 or UTF-8 for each text.
constexpr DWORD NoProtocolVersion = 0xFFFFFFFF;

// Index 0 holds NULL, so a DepthIndex left at its default writes no Depth line. From there the
// text runs one behind the index: 1 gives "0", 7 gives "6", 8 gives "infinity".
const char* const DepthTexts[] = {NULL, "0", "1", "2", "3", "4", "5", "6", "infinity", "root"};

}  // namespace

// The bound is the table's length and must change with it; a larger index counts as no line.
const char* DepthText(DWORD index) { return index < 10 ? DepthTexts[index] : NULL; }

void CHttpClientGet::SendBuilt(BOOL written)
{
    if (!written) {
        SetKind(HttpKind_OutOfMemory, 14);
        PostStep(HttpStep_Fail);
        return;
    }
    // Named by class, because a plain SendReq call is virtual and would re-enter the builder that
    // called here.
    CHttpClient::SendReq();
}

void CHttpClientGet::SendReq()
{
    SendBuilt(m_request->WriteStandardHeaders(this, "GET", "*/*, text/html") &&
              m_request->WriteAcceptEncodingHeader() && m_request->WriteCookieHeader());
}

void CHttpClientEx::SendReq() { SendBuilt(SUCCEEDED(m_request->WriteHeadersForRawRequest(this))); }

void CHttpClientGetRange::SendReq()
{
    m_request->ProtocolVersion = NoProtocolVersion;
    m_request->UserAgent.Assign(u"[none]");
    BOOL Written = m_request->WriteStandardHeaders(this, "GET", Accept.IsEmpty() ? "*/*" : Accept.GetText());
    if (Written) {
        m_request->SetExtraHeaders(HeaderText.IsEmpty() ? u"" : HeaderText.GetText());
        Written = m_request->WriteExtraHeaders() && m_request->WriteAcceptEncodingHeader() &&
                  m_request->WriteCookieHeader();
    }
    SendBuilt(Written);
}

void CHttpClientXmlGet::SendReq()
{
    SendBuilt(m_request->WriteStandardHeaders(this, "GET", "*/*, text/xml") &&
              m_request->WriteAcceptEncodingHeader() && m_request->WriteExtraHeaders() &&
              m_request->WriteCookieHeader());
}

void CHttpClientPost::SendReq() { SendBuilt(BuildHeaders()); }

// Goes through the ANSI code page, so a character outside it may be lost; the XML class overrides
// this to keep such text.
int CHttpClientPost::SetBody(const WCHAR* text) { return SetBodyText(Wide_ToNarrow(text, CP_ACP).c_str()); }

int CHttpClientPost::SetBodyText(const char* text)
{
    return m_request->WriteBody(text, TRUE, FALSE) ? 0 : HttpKind_OutOfMemory;
}

BOOL CHttpClientPost::BuildHeaders()
{
    return m_request->WriteStandardHeaders(this, "POST", "*/*, text/html") && m_request->WriteCookieHeader() &&
           m_request->WriteContentHeaders("application/x-www-form-urlencoded");
}

int CHttpClientXmlPost::SetBody(const WCHAR* text)
{
    // Value owns the narrow bytes, so it has to live until SetBodyText returns.
    FormValueText Value(text);
    return SetBodyText(Value.GetNarrow());
}

BOOL CHttpClientXmlPost::BuildHeaders()
{
    if (!m_request->WriteStandardHeaders(this, "POST", "*/*, text/xml"))
        return FALSE;
    const char* Depth = DepthText(DepthIndex);
    if (Depth != NULL && !m_request->AppendHeaderText(("Depth: " + std::string(Depth) + "\r\n").c_str()))
        return FALSE;
    // A scope line needs both a mode and a non-empty scope text in the settings; the exclude line
    // is written only after it, never alone.
    if (ClassScope != ClassScope_None && m_settings != NULL && m_settings->ClassScope != NULL &&
        m_settings->ClassScope[0] != 0) {
        if (!m_request->AppendHeaderText(
                ("LV-Class-Scope: " + Wide_ToNarrow(m_settings->ClassScope, CP_ACP) + "\r\n").c_str()))
            return FALSE;
        if (ClassScope == ClassScope_ExcludeSubclasses && !m_request->AppendHeaderText("LV-Exclude-Clones: 1\r\n"))
            return FALSE;
    }
    return m_request->WriteAcceptEncodingHeader() && m_request->WriteExtraHeaders() &&
           m_request->WriteCookieHeader() && m_request->WriteContentHeaders("text/xml");
}

FormValueText::FormValueText(const WCHAR* source) : m_source(source)
{
    if (source == NULL)
        return;
    for (const WCHAR* At = source; *At != 0 && !NeedsUtf8; At++)
        NeedsUtf8 = *At > 0xFF;
    // Looked for only in text that stays Latin-1: U+00E9 sets HasEightBit, while U+20AC sets
    // NeedsUtf8 and leaves HasEightBit 0.
    if (!NeedsUtf8)
        for (const WCHAR* At = source; *At != 0 && !HasEightBit; At++)
            HasEightBit = *At >= 0x80;
}

// The source is held by pointer, not copied, so it must stay valid until the first call. A failed
// allocation leaves the cache NULL, and the next call tries again.
const char* FormValueText::GetNarrow()
{
    if (m_narrow != NULL || m_source == NULL)
        return m_narrow;
    if (NeedsUtf8) {
        WideToUtf8(m_source, &m_narrow);
        return m_narrow;
    }
    size_t Length = 0;
    while (m_source[Length] != 0)
        Length++;
    m_narrow = new (std::nothrow) char[Length + 1];
    if (m_narrow == NULL)
        return NULL;
    // The bound includes the closing NUL. The mask drops nothing, since the constructor found no
    // character above 0xFF.
    for (size_t i = 0; i <= Length; i++)
        m_narrow[i] = (char)(m_source[i] & 0xFF);
    return m_narrow;
}

int WideToUtf8(const WCHAR* text, char** out)
{
    *out = NULL;
    if (text == NULL)
        return 0;
    std::string Utf8 = Wide_ToUtf8(text);
    *out = new (std::nothrow) char[Utf8.size() + 1];
    // Out of memory returns 0 just as a null text does, with *out NULL in both cases.
    if (*out == NULL)
        return 0;
    memcpy(*out, Utf8.c_str(), Utf8.size() + 1);
    return (int)Utf8.size() + 1;
}
