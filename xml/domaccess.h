// Safe access to the system DOM for the readers: every call on a missing
// element gives a neutral value, tag names and texts are cached, CDATA
// that the server escaped is unwrapped, child elements are enumerated by a
// 1-based cursor, and multistatus STATUS and HREF texts are decoded. Every
// tag-name comparison of the library goes through IsNamed (no case).
#pragma once

#include "msxml/msxml.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/wstring.h"

class CSafeXmlDomElement {
public:
    // AddRef false: the wrapper takes over the caller's reference.
    explicit CSafeXmlDomElement(IXMLDOMElement* element = NULL, BOOL addRef = FALSE);
    // A new element of that name in the document.
    CSafeXmlDomElement(IXMLDOMDocument* document, const WCHAR* tagName);
    CSafeXmlDomElement(const CSafeXmlDomElement&) = delete;
    CSafeXmlDomElement& operator=(const CSafeXmlDomElement&) = delete;
    virtual ~CSafeXmlDomElement();

    // Replaces the element (the reference taken over) and forgets the caches.
    void Attach(IXMLDOMElement* element);
    // The other's element, with one more reference.
    void CopyFrom(const CSafeXmlDomElement& other);
    IXMLDOMElement* Element() const { return m_element; }
    IXMLDOMNode* Node() const { return m_node; }

    const WCHAR* GetTagName();
    bool IsNamed(const WCHAR* name);
    const WCHAR* GetText();
    // The texts in new zeroed global blocks with their NUL: 0, or 1 when
    // the block cannot be allocated.
    int CopyTextToGlobal(WCHAR** out);
    int CopyTagNameToGlobal(WCHAR** out);
    int GetAttribute(WString& out, const WCHAR* name);
    // The "handle" attribute when it is a string (out emptied first);
    // false without element or attribute.
    bool GetHandle(WString& out) { return GetAttribute(out, u"handle") != 0; }
    int SetAttribute(const WCHAR* value, const WCHAR* name);
    int SetText(const WCHAR* text);
    int SetText(LONG number);
    int SetText(double number);
    int SetText(const SYSTEMTIME* time);
    // Appends this element to the parent node.
    int AppendChild(IXMLDOMNode* parent);
    DOMNodeType GetNodeType();

private:
    IXMLDOMElement* m_element;
    IXMLDOMNode* m_node;
    // Freed and emptied; held as plain BSTRs, since every element visited
    // makes and drops a wrapper and most never fill both.
    static void Free(BSTR& text);

    BSTR m_tagName = NULL;   // as the DOM gave it, kept for the element's life
    BSTR m_rawText = NULL;   // the DOM's text, unless a section was unwrapped
    WString m_text;     // the text out of its section
    bool m_haveText = false;
};

// The run after "![CDATA[" up to the last "]]", when the text holds such a
// section whose last "]" follows another: true with its start and length.
bool FindCData(const WCHAR* text, const WCHAR** start, int* length);

class CXmlDomElementEnum {
public:
    // Takes over the reference of parent (may be NULL).
    explicit CXmlDomElementEnum(IXMLDOMNode* parent);
    CXmlDomElementEnum(const CXmlDomElementEnum&) = delete;
    CXmlDomElementEnum& operator=(const CXmlDomElementEnum&) = delete;
    virtual ~CXmlDomElementEnum();

    // 1 when there are children: the first cursor position.
    int HasElements() const { return m_next ? 1 : 0; }
    // The element at the cursor (a new reference) and the cursor moved on;
    // a child that is not an element, or the last child, ends the walk
    // (cursor 0).
    IXMLDOMElement* Next(int* cursor);

private:
    IXMLDOMNode* m_parent;
    LvComPtr<IXMLDOMNode> m_next;    // the child at m_position
    int m_position = 1;
};

// The wrapped element's node with one more reference, for an enumerator of
// its children; NULL without an element.
IXMLDOMNode* XmlDom_AddRefNode(CSafeXmlDomElement& element);

// Calls visit(child) for each child element in order, until a child that
// is not an element or until visit returns false.
template <typename Visit> void XmlDom_ForEachChild(CSafeXmlDomElement& element, Visit visit)
{
    CXmlDomElementEnum Children(XmlDom_AddRefNode(element));
    for (int Cursor = Children.HasElements(); Cursor != 0;) {
        CSafeXmlDomElement Child(Children.Next(&Cursor));
        if (Child.Element() == NULL || !visit(Child))
            break;
    }
}

// Calls visit(response) for each RESPONSE element of a MULTISTATUS reply,
// until visit returns false: 10 when the document has no root element, 13
// when the root is no MULTISTATUS, else 0.
template <typename Visit> DWORD XmlDom_ForEachResponse(IXMLDOMDocument* document, Visit visit)
{
    IXMLDOMElement* RootElement = NULL;
    if (document == NULL || FAILED(document->get_documentElement(&RootElement)) || RootElement == NULL)
        return 10;
    CSafeXmlDomElement Root(RootElement);
    if (!Root.IsNamed(u"MULTISTATUS"))
        return 13;
    XmlDom_ForEachChild(Root, [&](CSafeXmlDomElement& Response) {
        return !Response.IsNamed(u"RESPONSE") || visit(Response);
    });
    return 0;
}

class CXmlDomHrefElement : public CSafeXmlDomElement {
public:
    explicit CXmlDomHrefElement(IXMLDOMElement* element) : CSafeXmlDomElement(element) {}

    // Reads the handle at the end of the text.
    void Decode();
    DWORD HandleNumber();
    DWORD ItemType();
    const WCHAR* HrefText();

private:
    DWORD m_handleNumber = 0xFFFFFFFF;
    DWORD m_itemType = 16;
    WString m_hrefText;
};

class CXmlDomStatusElement : public CSafeXmlDomElement {
public:
    explicit CXmlDomStatusElement(IXMLDOMElement* element) : CSafeXmlDomElement(element) {}

    // The number after "HTTP/x.y"; 0 without one.
    int GetStatusCode();
};
