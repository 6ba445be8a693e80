// The small XML readers of the server-map library: an element with its
// tag name and text read once, the walk over a node's element children,
// and the lookups of a child element and of a path of them.
#pragma once

#include "msxml/msxml.h"

class CSafeXmlDomElement {
public:
    explicit CSafeXmlDomElement(IXMLDOMNode* node);
    virtual ~CSafeXmlDomElement();
    CSafeXmlDomElement(const CSafeXmlDomElement&) = delete;
    CSafeXmlDomElement& operator=(const CSafeXmlDomElement&) = delete;

    // An element whose tag name equals name, case ignored.
    bool IsNamed(const WCHAR* name);
    // The attribute's text when it exists as a string (the element's own).
    bool AttributeText(const WCHAR* name, BSTR* text);
    // The node's text; inside an element other than "body" the content of
    // a CDATA section alone. NULL when it cannot be read.
    const WCHAR* Text();

    IXMLDOMNode* Node;          // referenced
    IXMLDOMElement* Element;    // referenced; NULL for a node that is none
    BSTR TagName = NULL;
    BSTR CachedText = NULL;
};

class CXmlDomElementEnum {
public:
    explicit CXmlDomElementEnum(IXMLDOMNode* parent);
    virtual ~CXmlDomElementEnum();
    CXmlDomElementEnum(const CXmlDomElementEnum&) = delete;
    CXmlDomElementEnum& operator=(const CXmlDomElementEnum&) = delete;

    bool HasElements() const { return Children != NULL && Length >= 1; }
    // The element at the cursor (counting from 1), the cursor moved on; a
    // whitespace text or a comment between elements is stepped over; other
    // text ends the walk.
    // NULL and the cursor 0 at the end.
    IXMLDOMElement* Next(LONG& cursor);

    IXMLDOMNode* Parent;    // referenced
    IXMLDOMNodeList* Children = NULL;
    LONG Length = 0;
};

// The first child element whose tag name equals name (case ignored);
// E_FAIL for none.
HRESULT XmlChildElement(IXMLDOMNode* node, const WCHAR* name, IXMLDOMNode** child);
// Each slash-separated step a child element of that name; the first
// missing step's failure.
HRESULT XmlElementByPath(IXMLDOMNode* root, const WCHAR* path, IXMLDOMNode** element);
