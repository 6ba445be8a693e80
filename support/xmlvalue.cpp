/*
 * Turns a value into text for an XML document, as CDATA sections or with entities, as the flag
 * bits and the characters in the value decide. XmlValue_Escape takes the flags from the registry,
 * cached after the first read, and XmlValue_EscapeWith tests them in a fixed order before it scans
 * the value and picks a writer. An answer of 1 means that out holds the text to use; 0 means that
 * no escaped text was produced, either because none was needed or because a step failed.
 */
#include "support/xmlvalue.h"

#include "msxml/msxml.h"
#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/xmltext.h"

#include <string>

namespace {

const WCHAR CdataOpen[] = u"<![CDATA[";
const WCHAR CdataClose[] = u"]]>";
constexpr size_t CdataOpenLength = 9;
constexpr size_t CdataCloseLength = 3;

// The cached flags count only while FlagsRead is set; a change in the registry is not seen until
// XmlValue_ResetFlags clears it.
BOOL FlagsRead = FALSE;
DWORD Flags = XmlEscapeDefault;

bool IsControl(WCHAR c) { return c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r'; }

// Matches the two UTF-8 bytes of a no-break space when each has become a character of its own. A
// single U+00A0 does not match.
bool IsNbspPair(const std::u16string& text, size_t at)
{
    return text[at] == 0xC2 && at + 1 < text.size() && text[at + 1] == 0xA0;
}

bool StartsWith(const std::u16string& text, size_t at, const WCHAR* word)
{
    // compare shortens the range at the end of the text, so a remainder shorter than the word is
    // simply unequal.
    return text.compare(at, wcslen(word), word) == 0;
}

// A value that is one whole CDATA section and nothing else: written as it
// stands, since the caller wrapped it. Anything after the section would be
// markup of the caller's making, so such a value is escaped instead.
bool IsOneCdataSection(const std::u16string& value)
{
    if (!StartsWith(value, 0, CdataOpen) || value.size() < CdataOpenLength + CdataCloseLength)
        return false;
    // The first closing marker has to be the end of the value. In <![CDATA[a]]> it is at 10, which
    // is 13 - 3; with one more character behind it the sizes no longer agree.
    return value.find(CdataClose, CdataOpenLength) == value.size() - CdataCloseLength;
}

int Result(const std::u16string& text, WString& out) { return out.Assign(text.c_str()) ? 1 : 0; }

// "<![CDATA[" part "]]>" followed by the given marker text.
void AppendSection(std::u16string& out, const std::u16string& value, size_t from, size_t to, const WCHAR* marker)
{
    out += CdataOpen;
    out.append(value, from, to - from);
    out += CdataClose;
    out += marker;
}

// Encloses the text in sections and writes the markers found inside it between them, with an
// entity for their angle bracket. a]]>b becomes <![CDATA[a]]>]]&gt;<![CDATA[b]]>. The answer is 0
// when no character calls for wrapping.
int CdataWrap(const std::u16string& value, std::u16string& out)
{
    out.clear();
    size_t Rest = 0;
    for (size_t i = 0; i < value.size();) {
        WCHAR C = value[i];
        if (!(C < 0x20 || C == u'&' || C == u'<' || C == u'>')) {
            i++;
            continue;
        }
        if (i == 0 && StartsWith(value, 0, CdataOpen))
            return 0;
        // Rest is where the unwritten text begins. An opening marker starts with "<" and a closing
        // one ends in ">", and both stop the scan, so no marker after Rest has been passed unseen
        // and each turn moves Rest beyond i.
        size_t Open = value.find(CdataOpen, Rest);
        size_t Close = value.find(CdataClose, Rest);
        if (Open == std::u16string::npos && Close == std::u16string::npos) {
            if (out.empty()) {
                out = CdataOpen + value + CdataClose;
                return 1;
            }
            break;
        }
        if (Close == std::u16string::npos) {
            AppendSection(out, value, Rest, Open, u"&lt;![CDATA[");
            Rest = Open + CdataOpenLength;
        } else if (Open == std::u16string::npos) {
            AppendSection(out, value, Rest, Close, u"]]&gt;");
            Rest = Close + CdataCloseLength;
        } else if (Open < Close) {
            AppendSection(out, value, Rest, Open, u"&lt;![CDATA[");
            // Close is the first closing marker after Rest, so Inner contains none. If it has
            // nothing to wrap, it stands as plain characters between the two written-out markers.
            std::u16string Inner = value.substr(Open + CdataOpenLength, Close - Open - CdataOpenLength);
            std::u16string Wrapped;
            out += CdataWrap(Inner, Wrapped) ? Wrapped : Inner;
            out += u"]]&gt;";
            Rest = Close + CdataCloseLength;
        } else {
            AppendSection(out, value, Rest, Close, u"]]&gt;");
            AppendSection(out, value, Close + CdataCloseLength, Open, u"&lt;![CDATA[");
            Rest = Open + CdataOpenLength;
        }
        i = Rest;
    }
    if (out.empty())
        return 0;
    // The text after the last marker; this section is empty when the value ends with that marker.
    AppendSection(out, value, Rest, value.size(), u"");
    return 1;
}

}  // namespace

DWORD XmlValue_Flags()
{
    if (!FlagsRead) {
        Flags = LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(u"XmlEscapeFlags", XmlEscapeDefault);
        FlagsRead = TRUE;
    }
    return Flags;
}

void XmlValue_ResetFlags()
{
    FlagsRead = FALSE;
    Flags = XmlEscapeDefault;
}

int XmlValue_Escape(const WCHAR* value, WString& out) { return XmlValue_EscapeWith(value, XmlValue_Flags(), out); }

// XmlEscapeNone comes first and leaves out untouched; XmlEscapeCdataMode comes next and skips the
// scan below.
int XmlValue_EscapeWith(const WCHAR* value, DWORD flags, WString& out)
{
    if ((flags & XmlEscapeNone) != 0)
        return 0;
    if ((flags & XmlEscapeCdataMode) != 0)
        return XmlValue_CdataWrap(value, out);
    // XmlText_AppendCData appends, so out has to be empty first. This happens before value is
    // read, so value must not point into out's own text.
    out.Clear();
    std::u16string Value = value != NULL ? value : u"";
    if (IsOneCdataSection(Value))
        return 0;
    size_t Special = 0, Pairs = 0, Stop = 0;
    // The scan ends early at a control character or an opening CDATA marker, so Stop below the
    // size means that one was found.
    for (; Stop < Value.size(); Stop++) {
        WCHAR C = Value[Stop];
        if (IsControl(C) || (C == u'<' && StartsWith(Value, Stop, CdataOpen)))
            break;
        if (C == u'&' || C == u'<' || C == u'>')
            Special++;
        else if (IsNbspPair(Value, Stop))
            Pairs++;
    }
    if (Pairs != 0) {
        Special += Value.size();
        // The replacement lengthens Value, so Stop can no longer be compared with its size. A lone
        // pair gives Stop 2, but "&nbsp;" has 6 characters and would look like an early end; the
        // flag records that the scan was complete.
        if (Stop == Value.size())
            flags |= XmlEscapeNbspScanned;
        WString Replaced;
        if (!Replaced.Assign(Value.c_str()))
            return 0;
        XmlValue_ReplaceNbsp(Replaced);
        Value = Replaced.GetText();
    }
    // Takes precedence over the two choices below and applies even when the scan found nothing
    // special.
    if ((flags & XmlEscapeDomCdata) != 0)
        return SUCCEEDED(XmlValue_MsxmlCdata(Value.c_str(), out)) ? 1 : 0;
    // The whole value is written with entities, not just the part from Stop on. The function
    // answers 0 for success, which becomes 1 here.
    if ((flags & XmlEscapeNbspScanned) == 0 && Stop < Value.size())
        return XmlValue_EscapeEntities(Value.c_str(), (int)Value.size(), flags, out) == 0 ? 1 : 0;
    if (Special != 0)
        return XmlText_AppendCData(out, Value.c_str());
    return 0;
}

int XmlValue_CdataWrap(const WCHAR* value, WString& out)
{
    out.Clear();
    std::u16string Text;
    if (!CdataWrap(value != NULL ? value : u"", Text))
        return 0;
    return Result(Text, out);
}

HRESULT XmlValue_EscapeEntities(const WCHAR* value, int length, DWORD flags, WString& out)
{
    std::u16string Text;
    for (int i = 0; i < length; i++) {
        WCHAR C = value[i];
        switch (C) {
        case u'"': Text += u"&quot;"; break;
        case u'&': Text += u"&amp;"; break;
        case u'\'': Text += u"&apos;"; break;
        case u'<': Text += u"&lt;"; break;
        case u'>': Text += u"&gt;"; break;
        default:
            if (!IsControl(C)) {
                Text += C;
            } else if ((flags & XmlEscapeUnderscore) != 0) {
                Text += u'_';
            } else {
                // A control character such as 0x1F is written as "&#x1F;".
                WString Reference;
                Reference.Format(u"&#x%02X;", (UINT)C);
                Text += Reference.GetText();
            }
        }
    }
    return Result(Text, out) ? 0 : E_OUTOFMEMORY;
}

// Answers the length of the new text, not the number of replacements: "a", one pair and "b" are 4
// characters and become the 8 of "a&nbsp;b".
int XmlValue_ReplaceNbsp(WString& text)
{
    std::u16string In = text.IsEmpty() ? u"" : text.GetText(), Out;
    for (size_t i = 0; i < In.size(); i++) {
        if (IsNbspPair(In, i)) {
            Out += u"&nbsp;";
            i++;
        } else {
            Out += In[i];
        }
    }
    text.Assign(Out.c_str());
    return (int)Out.size();
}

// Lets MSXML write the section. The element serves only as the parent of the section node, and
// just the node's own XML goes to out. COM has to be initialized on the calling thread.
HRESULT XmlValue_MsxmlCdata(const WCHAR* value, WString& out)
{
    LvComPtr<IXMLDOMDocument> Document;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, Document.PutVoid()));
    LvComPtr<IXMLDOMElement> Element;
    LvComPtr<IXMLDOMNode> Section;
    LvBstr Name(u"escapedValue"), Data(value != NULL ? value : u""), Xml;
    HRESULT Hr =
        Name.Get() != NULL && Data.Get() != NULL ? Document->createElement(Name.Get(), Element.Put()) : E_OUTOFMEMORY;
    if (SUCCEEDED(Hr))
        Hr = Document->createCDATASection(Data.Get(), Section.Put());
    if (SUCCEEDED(Hr))
        Hr = Element->appendChild(Section.Get(), NULL);
    if (SUCCEEDED(Hr))
        Hr = Section->get_xml(Xml.Put());
    if (SUCCEEDED(Hr))
        Hr = out.Assign(Xml.Get() != NULL ? Xml.Get() : u"") ? S_OK : E_OUTOFMEMORY;
    return Hr;
}
