/*
 * Wraps XML DOM elements so that readers can compare names, read and write text and attributes,
 * and walk children without handling COM references and strings themselves. CSafeXmlDomElement
 * holds one element reference; Attach replaces it and drops the cached tag name and text.
 * GetTagName and GetText fill those caches on first use, and the name test, the copies and the
 * parsers build on them. CXmlDomElementEnum hands out child elements by a cursor, while the href
 * and status classes parse what GetText returns.
 */
#include "xml/domaccess.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/texthelpers.h"
#include "support/variantholder.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
const WCHAR* TextOr(const WString& text) { return text.GetText() != NULL ? text.GetText() : u""; }

// Whether the text's characters hold a '!', four at a time: every text read
// is searched for a section, which few hold.
bool HasExclamation(const WCHAR* text, size_t length)
{
    size_t At = 0;
    for (; At + 4 <= length; At += 4) {
        uint64_t Four;
        // Copying the units out avoids any demand on the text's alignment.
        memcpy(&Four, text + At, sizeof Four);
        // A unit equal to '!' is a zero unit of the difference.
        uint64_t Difference = Four ^ 0x0021002100210021ull;
        // Subtracting 1 turns a zero unit into 0xFFFF and so sets its top bit, while ~Difference
        // rules out units whose top bit was set before. A '!' gives 0 and is found; an 'A' gives
        // 0x60, then 0x5F, and is not. A borrow can mark a wrong unit only above a real zero, so
        // the yes or no stays exact.
        if (((Difference - 0x0001000100010001ull) & ~Difference & 0x8000800080008000ull) != 0)
            return true;
    }
    for (; At < length; At++) {
        if (text[At] == u'!')
            return true;
    }
    return false;
}

int CopyToGlobal(const WCHAR* text, WCHAR** out)
{
    // The terminator is copied along, so an empty text still gives a block of one character.
    SIZE_T Chars = wcslen(text) + 1;
    *out = (WCHAR*)GlobalAlloc(GPTR, Chars * sizeof(WCHAR));
    if (*out == NULL)
        return 1;
    memcpy(*out, text, Chars * sizeof(WCHAR));
    return 0;
}
}

CSafeXmlDomElement::CSafeXmlDomElement(IXMLDOMElement* element, BOOL addRef) : m_element(NULL), m_node(NULL)
{
    // Attach takes over one reference. With addRef the caller keeps its own; without it the
    // caller's reference passes to this object.
    if (element != NULL && addRef)
        element->AddRef();
    Attach(element);
}

CSafeXmlDomElement::CSafeXmlDomElement(IXMLDOMDocument* document, const WCHAR* tagName) : m_element(NULL), m_node(NULL)
{
    IXMLDOMElement* Element = NULL;
    LvBstr Name(tagName);
    // Without a document, or when the name or the element cannot be created, the object stays
    // empty.
    if (document != NULL && Name.Get() != NULL && FAILED(document->createElement(Name.Get(), &Element)))
        Element = NULL;
    Attach(Element);
    if (Element != NULL)
        m_tagName = SysAllocString(tagName);
}

CSafeXmlDomElement::~CSafeXmlDomElement() { Attach(NULL); }

void CSafeXmlDomElement::Attach(IXMLDOMElement* element)
{
    // The old reference is released first, so a caller that passes the element already held needs
    // an extra reference on it, as CopyFrom takes.
    if (m_element != NULL)
        m_element->Release();
    // An element is a node: the node face needs no query or reference.
    m_element = element;
    m_node = element;
    // Every element visited comes and goes through here: the caches that
    // were never filled cost no call.
    Free(m_tagName);
    Free(m_rawText);
    // Only a text read fills the unwrapped text.
    if (m_haveText)
        m_text.Clear();
    m_haveText = false;
}

void CSafeXmlDomElement::Free(BSTR& text)
{
    if (text != NULL) {
        SysFreeString(text);
        text = NULL;
    }
}

const WCHAR* CSafeXmlDomElement::GetTagName()
{
    if (m_element == NULL)
        return u"";
    // A failure leaves the cache empty, so the next call asks the element again.
    if (m_tagName == NULL && FAILED(m_element->get_tagName(&m_tagName)))
        Free(m_tagName);
    return m_tagName != NULL ? m_tagName : u"";
}

namespace {
// _wcsicmp(a, b) == 0 without its table look-up per character: a reader
// compares each element's name with a hundred names, almost all of which
// differ in the first character. ASCII folds by itself; from the first other
// character on, the run time's folding decides.
bool SameNameNoCase(const WCHAR* a, const WCHAR* b)
{
    for (;; a++, b++) {
        WCHAR A = *a, B = *b;
        // A reply's tags are lower case and the readers' names upper case:
        // that pair is settled first.
        if ((unsigned)(A - u'a') < 26u) {
            // For 'b', 0x62, the upper case partner is 0x62 - 0x20 = 0x42, 'B'.
            if (B == A - 0x20 || B == A)
                continue;
            if (B >= 0x80)
                return _wcsicmp(a, b) == 0;
            return false;
        }
        if (A == B) {
            if (A == 0)
                return true;
            continue;
        }
        // Two ASCII units that differ are the same only as the two cases of
        // one letter, which differ in the case bit alone.
        WCHAR Lower = (WCHAR)(A | 0x20);
        // The range test matters: a NUL and a blank also differ by 0x20 alone, but Lower is then
        // 0x20, so a name that ends early does not match.
        if ((A ^ B) == 0x20 && Lower >= u'a' && Lower <= u'z')
            continue;
        if (A >= 0x80 || B >= 0x80)
            return _wcsicmp(a, b) == 0;
        return false;
    }
}
}

bool CSafeXmlDomElement::IsNamed(const WCHAR* name)
{
    const WCHAR* Tag = GetTagName();
    // An empty object, or an element whose tag name cannot be read, matches no name, not even an
    // empty one.
    return m_element != NULL && *Tag != 0 && SameNameNoCase(Tag, name);
}

bool FindCData(const WCHAR* text, const WCHAR** start, int* length)
{
    static const WCHAR Opening[] = u"![CDATA[";
    const WCHAR* Start = wcsstr(text, Opening);
    if (Start == NULL)
        return false;
    Start += wcslen(Opening);
    const WCHAR* LastBracket = wcsrchr(text, u']');
    // The last ']' must follow another one and lie beyond Start, so that the character before it
    // still belongs to the section. In "![CDATA[ab]]" Start is at 8 and the last bracket at 11,
    // which gives the length 11 - 1 - 8 = 2. The range runs from the first opening to the last
    // "]", so anything between two sections is part of it.
    if (LastBracket == NULL || LastBracket <= Start || LastBracket[-1] != u']')
        return false;
    *start = Start;
    *length = (int)(LastBracket - 1 - Start);
    return true;
}

void CSafeXmlDomElement::CopyFrom(const CSafeXmlDomElement& other)
{
    // The reference is taken before Attach releases the old element, so copying an object onto
    // itself keeps the element alive.
    if (other.m_element != NULL)
        other.m_element->AddRef();
    Attach(other.m_element);
}

const WCHAR* CSafeXmlDomElement::GetText()
{
    if (m_element == NULL)
        return u"";
    if (!m_haveText) {
        m_text.Clear();
        Free(m_rawText);
        // A failed read is not remembered: the caller gets an empty text, and the next call tries
        // again.
        if (FAILED(m_element->get_text(&m_rawText))) {
            Free(m_rawText);
            return u"";
        }
        // A "body" keeps its sections: the mail text is its own markup.
        const WCHAR* Start;
        int Length;
        // The quick search comes first, so the tag name and the section are looked at only for
        // texts that hold a '!'.
        if (m_rawText != NULL && HasExclamation(m_rawText, SysStringLen(m_rawText)) &&
            wcscmp(GetTagName(), u"body") != 0 && FindCData(m_rawText, &Start, &Length)) {
            // Start points into the raw text, so the copy must be made before that is freed. From
            // then on the empty m_rawText tells the return below to use m_text.
            m_text.AssignCount(Start, Length);
            Free(m_rawText);
        }
        m_haveText = true;
    }
    return m_rawText != NULL ? m_rawText : TextOr(m_text);
}

int CSafeXmlDomElement::CopyTextToGlobal(WCHAR** out) { return CopyToGlobal(GetText(), out); }

int CSafeXmlDomElement::CopyTagNameToGlobal(WCHAR** out) { return CopyToGlobal(GetTagName(), out); }

int CSafeXmlDomElement::GetAttribute(WString& out, const WCHAR* name)
{
    out.Clear();
    if (m_element == NULL)
        return 0;
    LvBstr Name(name);
    LvVariant Value;
    HRESULT Hr = Name.Get() != NULL ? m_element->getAttribute(Name.Get(), Value.Get()) : E_OUTOFMEMORY;
    // The DOM reports a missing attribute as S_FALSE, which SUCCEEDED would accept, hence the test
    // for S_OK. An attribute with an empty value counts as found.
    int Found = Hr == S_OK && Value.Value.vt == VT_BSTR ? 1 : 0;
    if (Found)
        out.Assign(Value.Value.bstrVal != NULL ? Value.Value.bstrVal : u"");
    return Found;
}

int CSafeXmlDomElement::SetAttribute(const WCHAR* value, const WCHAR* name)
{
    if (m_element == NULL)
        return 0;
    LvBstr Name(name);
    LvVariant Value;
    Value.Value.vt = VT_BSTR;
    Value.Value.bstrVal = SysAllocString(value != NULL ? value : u"");
    HRESULT Hr =
        Name.Get() != NULL && Value.Value.bstrVal != NULL ? m_element->setAttribute(Name.Get(), Value.Value) : E_OUTOFMEMORY;
    return Hr == S_OK ? 1 : 0;
}

int CSafeXmlDomElement::SetText(const WCHAR* text)
{
    if (m_element == NULL)
        return 0;
    LvBstr Text(text != NULL ? text : u"");
    HRESULT Hr = Text.Get() != NULL ? m_element->put_text(Text.Get()) : E_OUTOFMEMORY;
    // The cached text is dropped even when the write failed, so the next GetText asks the element
    // itself.
    m_text.Clear();
    m_haveText = false;
    return Hr == S_OK ? 1 : 0;
}

int CSafeXmlDomElement::SetText(LONG number)
{
    // The longest number, "-2147483648", needs 11 characters and a NUL.
    WCHAR Text[16];
    WString_FormatBuffer(Text, 16, u"%d", number);
    return SetText(Text);
}

int CSafeXmlDomElement::SetText(double number)
{
    // The largest double has 309 digits before the point; with sign, point, six decimals and NUL
    // that makes 318 bytes.
    char Narrow[352];
    snprintf(Narrow, sizeof Narrow, "%f", number);
    std::string Text(Narrow);
    // Zeros are cut only from a text with a point: "2.500000" becomes "2.5", and "3.000000"
    // becomes "3." because the point stops the loop.
    if (Text.find('.') != std::string::npos) {
        while (!Text.empty() && Text.back() == '0')
            Text.pop_back();
    }
    WString Wide;
    Wide.AssignAnsi(Text.c_str());
    return SetText(Wide.GetText());
}

int CSafeXmlDomElement::SetText(const SYSTEMTIME* time)
{
    SYSTEMTIME Zero = {};
    const SYSTEMTIME* T = time != NULL ? time : &Zero;
    WCHAR Text[32];
    // The fields are written as they stand, without conversion, and the 'Z' marks them as UTC, so
    // the caller has to pass UTC.
    WString_FormatBuffer(Text, 32, u"%4d-%2.2d-%2.2dT%2.2d:%2.2d:%2.2dZ", T->wYear, T->wMonth, T->wDay, T->wHour,
                         T->wMinute, T->wSecond);
    return SetText(Text);
}

int CSafeXmlDomElement::AppendChild(IXMLDOMNode* parent)
{
    if (m_node == NULL || parent == NULL)
        return 0;
    // appendChild also returns a reference to the added node, which Added releases.
    LvComPtr<IXMLDOMNode> Added;
    return parent->appendChild(m_node, Added.Put()) == S_OK ? 1 : 0;
}

DOMNodeType CSafeXmlDomElement::GetNodeType()
{
    DOMNodeType Type = NODE_INVALID;
    if (m_element == NULL || FAILED(m_element->get_nodeType(&Type)))
        return NODE_INVALID;
    return Type;
}

IXMLDOMNode* XmlDom_AddRefNode(CSafeXmlDomElement& element)
{
    // The extra reference is for receivers that release the node themselves, as CXmlDomElementEnum
    // does in its destructor.
    IXMLDOMNode* Node = element.Node();
    if (Node != NULL)
        Node->AddRef();
    return Node;
}

CXmlDomElementEnum::CXmlDomElementEnum(IXMLDOMNode* parent) : m_parent(parent)
{
    // The parent's reference passes to the enumerator, which already stands on the first child
    // after this.
    if (m_parent != NULL && m_parent->get_firstChild(m_next.Put()) != S_OK)
        m_next.Reset();
}

CXmlDomElementEnum::~CXmlDomElementEnum()
{
    if (m_parent != NULL)
        m_parent->Release();
}

// The walk goes from sibling to sibling: a child costs one node object and
// no list. A cursor other than the walk's own starts again from the first.
IXMLDOMElement* CXmlDomElementEnum::Next(int* cursor)
{
    // Cursors count from 1: a cursor of 3 that is not the walk's own goes back to the first child
    // and takes two steps.
    if (*cursor != m_position) {
        m_next.Reset();
        m_position = 1;
        if (m_parent != NULL && m_parent->get_firstChild(m_next.Put()) != S_OK)
            m_next.Reset();
        for (; m_next && m_position < *cursor; m_position++) {
            LvComPtr<IXMLDOMNode> Sibling;
            if (m_next->get_nextSibling(Sibling.Put()) != S_OK)
                Sibling.Reset();
            m_next = std::move(Sibling);
        }
    }
    if (*cursor < 1 || !m_next) {
        *cursor = 0;
        return NULL;
    }
    LvComPtr<IXMLDOMElement> Element;
    m_next.As(IID_IXMLDOMElement, &Element);
    LvComPtr<IXMLDOMNode> Sibling;
    // A node that is not an element ends the walk: the result is NULL and the cursor 0, even if
    // elements follow it.
    if (!Element || m_next->get_nextSibling(Sibling.Put()) != S_OK)
        Sibling.Reset();
    m_next = std::move(Sibling);
    *cursor = m_next ? *cursor + 1 : 0;
    m_position = *cursor;
    // The reference passes to the caller.
    return Element.Detach();
}

void CXmlDomHrefElement::Decode()
{
    m_hrefText.Assign(GetText());
    const WCHAR* Text = TextOr(m_hrefText);
    const WCHAR* Slash = wcsrchr(Text, u'/');
    // The handle is parsed from what follows the last '/'; a text without a slash is parsed whole.
    LVXITEM_StringHandleOfCustomClass Handle(Slash != NULL ? Slash + 1 : Text);
    m_itemType = (DWORD)Handle.GetType();
    m_handleNumber = (DWORD)Handle.GetNumber();
}

DWORD CXmlDomHrefElement::HandleNumber()
{
    // 0xFFFFFFFF stands for "not decoded yet". One Decode fills number, type and text together, so
    // the other accessors test the number as well.
    if (m_handleNumber == 0xFFFFFFFF)
        Decode();
    return m_handleNumber;
}

DWORD CXmlDomHrefElement::ItemType()
{
    if (m_handleNumber == 0xFFFFFFFF)
        Decode();
    return m_itemType;
}

const WCHAR* CXmlDomHrefElement::HrefText()
{
    if (m_handleNumber == 0xFFFFFFFF)
        Decode();
    return TextOr(m_hrefText);
}

int CXmlDomStatusElement::GetStatusCode()
{
    const WCHAR* Text = GetText();
    const WCHAR* Http = wcsstr(Text, u"HTTP/");
    if (Http == NULL)
        return 0;
    // In "HTTP/1.1 200 OK" this finds the blank behind the version, and the digits after it build
    // up 2, 20, 200. Without a blank, or without digits there, the result is 0.
    const WCHAR* At = wcschr(Http, u' ');
    if (At == NULL)
        return 0;
    // Control characters such as tabs and line breaks are skipped like blanks, but the terminator
    // stops the loop.
    while (*At == u' ' || (*At != 0 && *At < 0x20))
        At++;
    int Code = 0;
    while (*At >= u'0' && *At <= u'9')
        Code = Code * 10 + (*At++ - u'0');
    return Code;
}
