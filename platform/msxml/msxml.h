// The system XML DOM: a document class created with CoCreateInstance, its
// nodes, node lists and parse errors. Loading never reaches the network,
// loads no DTD and expands no entity a document declares; whitespace-only
// text is dropped on load, so the children of an indented element are its
// elements. A document also reads as a stream of its markup (IStream).
// Interfaces carry only what callers here use.
#pragma once

#include "com/com.h"

typedef enum tagDOMNodeType {
    NODE_INVALID = 0,
    NODE_ELEMENT = 1,
    NODE_ATTRIBUTE = 2,
    NODE_TEXT = 3,
    NODE_CDATA_SECTION = 4,
    NODE_ENTITY_REFERENCE = 5,
    NODE_ENTITY = 6,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_COMMENT = 8,
    NODE_DOCUMENT = 9,
    NODE_DOCUMENT_TYPE = 10,
    NODE_DOCUMENT_FRAGMENT = 11,
    NODE_NOTATION = 12
} DOMNodeType;

// Parse error codes: an end tag that does not match its start tag, the
// input ending inside the document, and every other error.
constexpr LONG XML_E_ENDTAGMISMATCH = (LONG)0xC00CE56D;
constexpr LONG XML_E_UNEXPECTEDEOF = (LONG)0xC00CE558;
constexpr LONG XML_E_SYNTAX = (LONG)0xC00CE502;

struct IXMLDOMNodeList;
struct IXMLDOMElement;
struct IXMLDOMParseError;

extern const CLSID CLSID_DOMDocument;
// The HTML document: a page loaded from a stream and saved as its markup
// through IPersistStreamInit, handed on as IDispatch.
extern const CLSID CLSID_HTMLDocument;
extern const IID IID_IXMLDOMNode;
extern const IID IID_IXMLDOMElement;
extern const IID IID_IXMLDOMDocument;
extern const IID IID_IXMLDOMNodeList;
extern const IID IID_IXMLDOMParseError;

struct IXMLDOMNode : IUnknown {
    virtual HRESULT get_nodeName(BSTR* name) = 0;
    virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
    // S_FALSE and NULL for the document and an element not yet appended.
    virtual HRESULT get_parentNode(IXMLDOMNode** parent) = 0;
    virtual HRESULT get_childNodes(IXMLDOMNodeList** children) = 0;
    virtual HRESULT get_firstChild(IXMLDOMNode** child) = 0;
    virtual HRESULT get_nextSibling(IXMLDOMNode** sibling) = 0;
    // The text and CDATA of the node and its descendants, in document
    // order, without leading and trailing whitespace.
    virtual HRESULT get_text(BSTR* text) = 0;
    // Replaces the children with one text node.
    virtual HRESULT put_text(BSTR text) = 0;
    // The node as markup (the outer XML).
    virtual HRESULT get_xml(BSTR* xml) = 0;
    // Moves the child (a node of the same document) to the end of this
    // node's children; the child again in *added when asked for.
    virtual HRESULT appendChild(IXMLDOMNode* child, IXMLDOMNode** added) = 0;
};

struct IXMLDOMElement : IXMLDOMNode {
    // The qualified name, prefix included.
    virtual HRESULT get_tagName(BSTR* name) = 0;
    // By qualified name: VT_BSTR and S_OK, or VT_NULL and S_FALSE.
    virtual HRESULT getAttribute(BSTR name, VARIANT* value) = 0;
    // The value converted to a string.
    virtual HRESULT setAttribute(BSTR name, VARIANT value) = 0;
};

struct IXMLDOMNodeList : IUnknown {
    // 0-based; S_FALSE and NULL outside the list.
    virtual HRESULT get_item(LONG index, IXMLDOMNode** node) = 0;
    virtual HRESULT get_length(LONG* length) = 0;
    virtual HRESULT nextNode(IXMLDOMNode** node) = 0;
    virtual HRESULT reset() = 0;
};

struct IXMLDOMParseError : IUnknown {
    // 0 when the last load succeeded.
    virtual HRESULT get_errorCode(LONG* code) = 0;
    virtual HRESULT get_reason(BSTR* reason) = 0;
    // The input line of the error.
    virtual HRESULT get_srcText(BSTR* text) = 0;
    // 1-based line and position within it.
    virtual HRESULT get_line(LONG* line) = 0;
    virtual HRESULT get_linepos(LONG* position) = 0;
    // Byte offset into the input.
    virtual HRESULT get_filepos(LONG* position) = 0;
};

struct IXMLDOMDocument : IXMLDOMNode {
    // S_FALSE and NULL for a document without one.
    virtual HRESULT get_documentElement(IXMLDOMElement** element) = 0;
    virtual HRESULT createElement(BSTR tagName, IXMLDOMElement** element) = 0;
    // The error of the last load.
    virtual HRESULT get_parseError(IXMLDOMParseError** error) = 0;
    // Parses the text, ignoring its encoding declaration: S_OK and
    // VARIANT_TRUE, or S_FALSE and VARIANT_FALSE with the parse error kept
    // and an empty document.
    virtual HRESULT loadXML(BSTR text, VARIANT_BOOL* loaded) = 0;
    // Makes an element of this document the document element, in place of
    // the one there.
    virtual HRESULT putref_documentElement(IXMLDOMElement* element) = 0;
    // A processing instruction of this document, to be appended; the target
    // "xml" is the declaration, which saving then writes as it stands.
    virtual HRESULT createProcessingInstruction(BSTR target, BSTR data, IXMLDOMNode** instruction) = 0;
    // A CDATA section of this document holding the text, to be appended.
    virtual HRESULT createCDATASection(BSTR data, IXMLDOMNode** section) = 0;
};
